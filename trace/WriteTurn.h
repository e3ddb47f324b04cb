#pragma once

#include <atomic>

// The trace log's write turn: one thread writes at a time, every line it finds pending, oldest
// first, so the order it writes them in is the order it numbers and times them in. A thread adds its
// line to the pending list and either takes the turn and writes, or waits until the thread holding
// the turn has written its line. Two appends at once are whole on Windows but can overlap under
// Wine, and a lock for each line would hand it from thread to thread, which costs more than the
// write.
//
// Line is the caller's, on its stack until marked written: it has `Line* next` and
// `std::atomic<bool> written`. Waits is how a thread waits (the product's are the system's,
// WindowsWaits.h; a test's can stop a thread at each of them):
//   void Spin();                   a moment on the processor
//   void SwitchThread();           gives the processor to another thread
//   void Nap();                    sleeps a millisecond
//   bool CanSleep();               whether Sleep and Wake can be used now
//   void Sleep();                  sleeps until woken by Wake (or, if it must, returns early)
//   void Wake(long count);         wakes count sleepers, now or when they come to Sleep
//   bool ReadTurn(const std::atomic<bool>& turn);  reads the turn, seq_cst
//   void GiveUpTurn(std::atomic<bool>& turn);      sets it free, seq_cst
namespace trace {

// On cache lines of its own: the exchanges of the threads waiting for the turn would otherwise take
// the line of whatever lies beside it, such as the state of the thread writing, at every round.
template <typename Line, typename Waits> class alignas(64) WriteTurn {
public:
    Waits& waits() { return waits_; }

    // Returns once line is written: by this thread, holding the turn and passing every pending line
    // to writeOut (oldest first, linked by next), or by the thread holding the turn now.
    template <typename WriteOut> void Write(Line& line, WriteOut&& writeOut)
    {
        Line* newest = pending_.load(std::memory_order_relaxed);
        do
            line.next = newest;
        while (!pending_.compare_exchange_weak(newest, &line, std::memory_order_release,
                                               std::memory_order_relaxed));
        unsigned round = 0;
        while (!line.written.load(std::memory_order_acquire)) {
            if (!writing_.exchange(true, std::memory_order_acquire)) {
                WritePending(writeOut);
                GiveUp();
            } else {
                WaitForWriter(round, line.written);
            }
        }
    }

    // Takes the turn, waiting as long as the thread holding it needs, and writes what is pending;
    // the turn stays taken until GiveUp.
    template <typename WriteOut> void TakeAndWritePending(WriteOut&& writeOut)
    {
        unsigned round = 0;
        while (writing_.exchange(true, std::memory_order_acquire))
            WaitARound(round);
        WritePending(writeOut);
    }

    // At the process exit, where a thread holding the turn may have been ended and never gives it
    // back: waits for it a nap at a time, exitNaps at most. True when the turn is taken; it is never
    // given back.
    bool TakeAtExit()
    {
        for (int nap = 0;; ++nap) {
            if (!writing_.exchange(true, std::memory_order_acquire))
                return true;
            if (nap == exitNaps)
                return false;
            waits_.Nap();
        }
    }

    // Gives the turn up and wakes the threads asleep for it.
    void GiveUp()
    {
        // Given up before the sleepers are counted: a thread counted later looks at the turn after
        // counting, sees it free and does not sleep.
        waits_.GiveUpTurn(writing_);
        if (const long sleeping = sleepers_.load(std::memory_order_seq_cst))
            waits_.Wake(sleeping);
    }

    // How many naps the exit line waits for a thread still writing.
    static constexpr int exitNaps = 50;

private:
    // Every pending line, list by list, while holding the turn; each line marked written once
    // writeOut has written its list.
    template <typename WriteOut> void WritePending(WriteOut& writeOut)
    {
        while (Line* newestFirst = pending_.exchange(nullptr, std::memory_order_acquire)) {
            Line* oldestFirst = nullptr;
            while (newestFirst) {
                Line* next = newestFirst->next;
                newestFirst->next = oldestFirst;
                oldestFirst = newestFirst;
                newestFirst = next;
            }
            writeOut(oldestFirst);
            // Its thread may return, and its stack be reused, as soon as a line is marked.
            for (Line* line = oldestFirst; line;) {
                Line* next = line->next;
                line->written.store(true, std::memory_order_release);
                line = next;
            }
        }
    }

    // Waits a moment for another thread: first on the processor, then giving it to others; napping
    // only when the other thread has long not finished.
    void WaitARound(unsigned& round)
    {
        if (++round < 16)
            waits_.Spin();
        else if (round < 4096)
            waits_.SwitchThread();
        else
            waits_.Nap();
    }

    // Waits for the thread holding the turn, asleep once it has taken long, rather than take the
    // processor from it.
    void WaitForWriter(unsigned& round, const std::atomic<bool>& written)
    {
        if (++round < 16) {
            waits_.Spin();
        } else if (round < 64 || !waits_.CanSleep()) {
            waits_.SwitchThread();
        } else {
            // Counted before looking: a writer done after the look sees the count and wakes this thread.
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            if (!written.load(std::memory_order_seq_cst) && waits_.ReadTurn(writing_))
                waits_.Sleep();
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            round = 0;
        }
    }

    std::atomic<Line*> pending_{nullptr};
    std::atomic<bool> writing_{false};
    std::atomic<long> sleepers_{0};
    Waits waits_{};
};

} // namespace trace
