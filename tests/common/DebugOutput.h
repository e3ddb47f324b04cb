#pragma once
// What a process says with OutputDebugString, caught without debugging it. With no debugger attached,
// OutputDebugString hands its text to a watching program through the DBWIN_BUFFER protocol, on Windows
// and in Wine alike (also under qemu, where Wine cannot start a debuggee): the writer takes DBWinMutex,
// waits for DBWIN_BUFFER_READY, puts its process id and text into the shared section DBWIN_BUFFER and
// sets DBWIN_DATA_READY. The names are machine-wide, so one watch at a time: test programs running side
// by side take turns through a lock of their own, and each watch keeps only one process's texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace debugoutput {

class DebugOutputWatch {
public:
    // Watches from now on; a test program that cannot have the watch within lockLimitMilliseconds
    // fails instead of waiting for ever.
    explicit DebugOutputWatch(DWORD lockLimitMilliseconds = 10 * 60 * 1000)
    {
        lock = CreateMutexW(nullptr, FALSE, L"vorn-test-debug-output-watch");
        const DWORD taken = lock ? WaitForSingleObject(lock, lockLimitMilliseconds) : WAIT_FAILED;
        // An abandoned lock only means another test program died while watching.
        if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
            ADD_FAILURE() << "no debug output watch: another test program kept it (wait " << taken << ")";
            return;
        }
        locked = true;
        // The objects may outlive an earlier watch while a writer still holds them: a text left
        // there carries its writer's process id, so taking them over is safe.
        bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        buffer =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bufferSize, L"DBWIN_BUFFER");
        view = buffer ? static_cast<const char*>(MapViewOfFile(buffer, FILE_MAP_READ, 0, 0, bufferSize))
                      : nullptr;
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!bufferReady || !dataReady || !view || !stop) {
            ADD_FAILURE() << "no debug output watch: error " << GetLastError();
            return;
        }
        thread = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
        EXPECT_NE(thread, nullptr) << GetLastError();
    }

    DebugOutputWatch(const DebugOutputWatch&) = delete;
    DebugOutputWatch& operator=(const DebugOutputWatch&) = delete;

    ~DebugOutputWatch()
    {
        Stop();
        if (view)
            UnmapViewOfFile(view);
        for (HANDLE handle : {buffer, dataReady, bufferReady, stop})
            if (handle)
                CloseHandle(handle);
        if (locked)
            ReleaseMutex(lock);
        if (lock)
            CloseHandle(lock);
    }

    // Ends the watch and gives what the process with this id said, in order, each text without its
    // closing line break. Call it once the process has ended: OutputDebugString returns only after
    // its text is handed over, so nothing it said can still be on its way.
    std::vector<std::string> TextsOf(DWORD processId)
    {
        Stop();
        std::vector<std::string> texts;
        for (const auto& said : heard)
            if (said.first == processId)
                texts.push_back(said.second);
        return texts;
    }

private:
    static constexpr DWORD bufferSize = 4096; // a process id, then the text, ended with a zero

    static DWORD WINAPI Watch(void* self)
    {
        DebugOutputWatch& watch = *static_cast<DebugOutputWatch*>(self);
        // A writer waits for the buffer up to 10 s and then drops its text: answer at once.
        SetEvent(watch.bufferReady);
        // A text that is ready wins over the stop: the first signalled handle is the one reported.
        const HANDLE events[] = {watch.dataReady, watch.stop};
        while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
            DWORD processId;
            CopyMemory(&processId, watch.view, sizeof processId);
            const char* text = watch.view + sizeof processId;
            std::size_t length = 0;
            while (length < bufferSize - sizeof processId && text[length])
                ++length;
            while (length && text[length - 1] == '\n')
                --length;
            watch.heard.emplace_back(processId, std::string(text, length));
            SetEvent(watch.bufferReady);
        }
        return 0;
    }

    void Stop()
    {
        if (!thread)
            return;
        SetEvent(stop);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = nullptr;
    }

    HANDLE lock = nullptr;
    bool locked = false;
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE buffer = nullptr;
    const char* view = nullptr;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    std::vector<std::pair<DWORD, std::string>> heard; // written by the watching thread until it ends
};

} // namespace debugoutput
