#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A folder of its own under %TEMP%, vorn-probe-<the probe's process id>-<n>, holding a copy of the
// probe, the host the child runs as, a copy of the adapter, which the child loads and runs beside, and
// of a rules file beside the probe (which a trace build reads as its host's, as it would at the probe's
// place): whatever the adapter writes beside itself, beside its host or by a relative name lands there,
// and the folders of the probe and of the adapter stay as they are. path is empty when the copies could
// not be made. Such folders of earlier runs whose probe no longer runs (it was killed, or kept files the
// adapter left) are removed first, with all they hold.
class HostCopy {
public:
    explicit HostCopy(const std::wstring& adapter);
    // Makes again a copy the adapter removed or renamed; false when one cannot be made.
    bool Restore();
    // Removes the copies; returns the files the adapter left beside them, and removes the folder when
    // there are none (removed says whether that worked).
    std::vector<std::wstring> Finish();

    std::wstring folder;
    std::wstring path;    // the probe's copy
    std::wstring adapter; // the adapter's copy
    std::wstring
        rules; // the copy of the rules file beside the probe, which a trace build reads as its host's
    bool removed = false;

private:
    std::wstring probeSource, adapterSource;
};

// A span of time counted from a moment the parent chose: only the parent's bookkeeping starts one.
struct Timer {
    DWORD start;
    DWORD limit; // milliseconds
    bool Expired() const { return GetTickCount() - start > limit; }
};

// A child process running the host copy in child mode (ChildMode.h) on the adapter's copy, calls from
// index `first` on, in the host's folder as its working folder, and what it has said so far. The
// child's standard handles lead nowhere: what the adapter prints cannot pass for a finding. Ended by
// force when destroyed early. It runs in a job object that ends it, and every process it started, when
// the job's last handle closes: when this object is destroyed, and when the probe ends in any way,
// killed included.
class ChildProcess {
public:
    // The longest line the parent takes from the child; the rest of a longer one is dropped.
    static constexpr std::string::size_type maxLine = 16384;

    ChildProcess(const HostCopy& host, unsigned first, bool lookups, const std::wstring& original);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return process != nullptr; }
    DWORD StartError() const { return startError; }

    // The next line the child wrote; false when it has ended (exitCode set) or when `step` or `run`
    // expired (timedOut set, the child ended by force) and what it wrote before is read. The timers are
    // checked between any two reads, however fast lines arrive. With `awaitEnd` nothing but the child's
    // end is waited for, and what it wrote is read after it.
    bool NextLine(std::string& line, const Timer& step, const Timer& run, bool awaitEnd);

    DWORD exitCode = 0;
    bool timedOut = false;

private:
    bool TakeLine(std::string& line);
    void Append(const char* data, DWORD size);
    DWORD ReadAvailable();

    HANDLE read = nullptr;
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD startError = 0;
    std::string pending;
    std::string::size_type lineStart = 0; // where the unfinished line in `pending` begins
    bool dropping = false;                // inside the dropped rest of an overlong line
    DWORD drained = 0;                    // bytes read after the child's end
    static constexpr DWORD maxDrained = 1u << 20;
};
