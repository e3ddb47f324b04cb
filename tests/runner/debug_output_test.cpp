// The tests' debug output watch (common/DebugOutput.h): it hears a process without debugging it, and
// keeps every text of that process, in order, while other processes and threads write at the same time.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DebugOutput.h"
#include "HostFolder.h"

namespace {

using debugoutput::DebugOutputWatch;

// Starts debug_writer with a name and a count. Its handles are closed only in the destructor, so
// Finish can be called while the Writer lives.
struct Writer {
    PROCESS_INFORMATION process{};

    Writer(const std::string& name, int count)
    {
        // The quotes keep a space in the build path from splitting the command. The name is
        // widened byte by byte, so only ASCII names pass through unchanged.
        std::wstring command = L"\"" + hostfolder::FromBuild(VORN_TEST_DEBUG_WRITER) + L"\" " +
                               std::wstring(name.begin(), name.end()) + L" " + std::to_wstring(count);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        EXPECT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process))
            << GetLastError();
    }
    ~Writer()
    {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    DWORD Finish() const
    {
        DWORD exitCode = ~0u;
        // Waits with no time limit, so a writer that never exits hangs the test.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &exitCode);
        return exitCode;
    }
};

// Builds the texts a writer says, e.g. ("other", 2) gives "other 0", "other 1".
std::vector<std::string> Numbered(const std::string& name, int count)
{
    std::vector<std::string> texts;
    for (int n = 0; n < count; ++n)
        texts.push_back(name + " " + std::to_string(n));
    return texts;
}

TEST(DebugOutputWatch, KeepsEveryTextOfOneProcessInOrderWhileOthersWrite)
{
    // The watch is made before any writer starts, so it is already listening when their first text
    // is said.
    DebugOutputWatch watch;
    std::atomic<bool> done{false};
    // The test process itself keeps writing all along, so the watch must keep its texts apart from
    // the writers' texts.
    std::thread own([&] {
        while (!done)
            OutputDebugStringA("the test program itself");
    });
    const Writer other("other", 300);
    const Writer watched("watched", 200);
    EXPECT_EQ(watched.Finish(), 0u);
    EXPECT_EQ(other.Finish(), 0u);
    // This thread is stopped only after both writers have exited, so it writes for their whole
    // run.
    done = true;
    own.join();
    // The writer ends each text with "\n" but the expected texts have none, so TextsOf must give
    // them without it.
    EXPECT_EQ(watch.TextsOf(watched.process.dwProcessId), Numbered("watched", 200));
    EXPECT_EQ(watch.TextsOf(other.process.dwProcessId), Numbered("other", 300));
}

} // namespace
