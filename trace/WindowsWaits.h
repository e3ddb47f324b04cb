#pragma once

#include <windows.h>

#include <atomic>
#include <climits>

// How the trace log's writers wait for the write turn (WriteTurn.h) on Windows: the processor's
// pause, the scheduler, and a semaphore the thread giving up the turn releases for its sleepers.
namespace trace {

class WindowsWaits {
public:
    void Spin() { YieldProcessor(); }
    void SwitchThread() { SwitchToThread(); }
    void Nap() { ::Sleep(1); }

    // The semaphore lives from the log's opening to its closing; without it a waiting thread keeps
    // giving the processor away instead.
    void Open() { wakeUp = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr); }
    void Close()
    {
        CloseHandle(wakeUp);
        wakeUp = nullptr;
    }
    bool CanSleep() const { return wakeUp != nullptr; }
    void Sleep() { WaitForSingleObject(wakeUp, INFINITE); }
    void Wake(long count) { ReleaseSemaphore(wakeUp, count, nullptr); }

    bool ReadTurn(const std::atomic<bool>& turn) { return turn.load(std::memory_order_seq_cst); }
    void GiveUpTurn(std::atomic<bool>& turn) { turn.store(false, std::memory_order_seq_cst); }

private:
    HANDLE wakeUp = nullptr;
};

} // namespace trace
