// The trace log's write turn (trace/WriteTurn.h) on its own, with waits the test controls: a thread
// can be held at a named point of the protocol until the test lets it go, so that each interleaving
// that matters is run as written, every time. A thread asleep for the turn sleeps on a semaphore that
// knows whether a wake is owed to it: once the writer has returned, a sleeper with no wake owed is one
// nobody will ever wake. Its wait is bounded all the same, so that such a test ends, red.

#include "WriteTurn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough never to end a wait that the protocol ends; it only keeps a broken one from hanging.
constexpr auto bound = 20s;

// The points at which the test can hold a thread.
enum class Point {
    writing,        // in the writer's call that writes a list of lines
    afterLook,      // a waiting thread has just read the turn, to decide whether to sleep
    beforeGivingUp, // the writer is about to set the turn free
    count
};

struct Line {
    std::string name;
    Line* next = nullptr;
    std::atomic<bool> written{false};
};

// What the write turn is given to wait with. Yield and switch return at once; naps are counted, and
// the test may act at one; the semaphore and the points are watched under one lock.
class ControlledWaits {
public:
    void Spin() { std::this_thread::yield(); }
    void SwitchThread() { std::this_thread::yield(); }
    void Nap()
    {
        const int nap = ++naps;
        Tell();
        if (onNap)
            onNap(nap);
    }

    bool CanSleep() const { return true; }
    void Sleep()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++asleep;
        changed.notify_all();
        if (changed.wait_for(lock, bound, [this] { return owed > 0; }))
            --owed;
        else
            ++neverWoken;
        --asleep;
        changed.notify_all();
    }
    void Wake(long count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        owed += count;
        changed.notify_all();
    }

    bool ReadTurn(const std::atomic<bool>& turn)
    {
        const bool taken = turn.load(std::memory_order_seq_cst);
        Pass(Point::afterLook);
        return taken;
    }
    void GiveUpTurn(std::atomic<bool>& turn)
    {
        Pass(Point::beforeGivingUp);
        turn.store(false, std::memory_order_seq_cst);
    }

    // The next thread to reach point is held there until Release.
    void Arm(Point point)
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed[Index(point)] = true;
    }
    void Release(Point point)
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed[Index(point)] = held[Index(point)] = false;
        changed.notify_all();
    }
    // Where a thread comes by point: held there when it is armed.
    void Pass(Point point)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!armed[Index(point)])
            return;
        armed[Index(point)] = false;
        held[Index(point)] = true;
        changed.notify_all();
        changed.wait_for(lock, bound, [&] { return !held[Index(point)]; });
    }
    bool Held(Point point) const { return held[Index(point)]; }

    // Waits until done(*this) holds, under the lock; false when the bound passes first.
    bool WaitUntil(const std::function<bool(const ControlledWaits&)>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [&] { return done(*this); });
    }
    // For a change the test's own threads make.
    void Tell()
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }

    // A thread asleep with no wake owed to it.
    bool LeftAsleep() const { return asleep > 0 && owed == 0; }
    int Asleep() const { return asleep; }

    std::atomic<int> naps{0};
    std::function<void(int)> onNap;
    int neverWoken = 0; // sleeps ended by the bound

private:
    static std::size_t Index(Point point) { return static_cast<std::size_t>(point); }

    std::mutex mutex;
    std::condition_variable changed;
    long owed = 0;
    int asleep = 0;
    bool armed[static_cast<std::size_t>(Point::count)] = {};
    bool held[static_cast<std::size_t>(Point::count)] = {};
};

using Turn = trace::WriteTurn<Line, ControlledWaits>;

// The file, as the lines reach it: written only while holding the turn, which a second writer at
// once would show.
class Written {
public:
    explicit Written(ControlledWaits& waits) : waits(waits) {}

    void operator()(Line* oldestFirst)
    {
        if (writers.fetch_add(1) != 0)
            overlapped = true;
        waits.Pass(Point::writing);
        for (Line* line = oldestFirst; line; line = line->next)
            names.push_back(line->name);
        writers.fetch_sub(1);
    }

    std::vector<std::string> names;
    std::atomic<bool> overlapped{false};

private:
    ControlledWaits& waits;
    std::atomic<int> writers{0};
};

// A thread that writes one line and says when it is back.
class Writer {
public:
    Writer(Turn& turn, Written& written, const char* name) : turn(turn)
    {
        line.name = name;
        thread = std::thread([this, &written] {
            this->turn.Write(line, written);
            returned = true;
            this->turn.waits().Tell();
        });
    }
    ~Writer() { Join(); }
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }
    bool Returned() const { return returned; }

private:
    Turn& turn;
    Line line;
    std::atomic<bool> returned{false};
    std::thread thread;
};

TEST(WriteTurn, AThreadAsleepForTheTurnIsWokenWhenTheWriterGivesItUp)
{
    // The writer is held while it holds the turn; a second thread comes to sleep for it (held just
    // after its look at the turn, or reaching its sleep); then the writer gives the turn up and
    // returns. Whatever the order of the sleeper's count, its look and the writer's giving up, the
    // sleeper must be owed a wake by then: none else will come.
    struct Case {
        const char* what;
        Point writerHeldAt;
        bool sleeperHeldAfterLook; // else the sleeper goes on to its sleep before the writer is let go
    };
    const Case cases[] = {
        {"the sleeper looks at the turn, then the writer gives it up", Point::writing, true},
        {"the sleeper falls asleep while the writer is about to give the turn up", Point::beforeGivingUp,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Turn turn;
        ControlledWaits& waits = turn.waits();
        Written written(waits);

        waits.Arm(c.writerHeldAt);
        Writer writer(turn, written, "writer");
        ASSERT_TRUE(waits.WaitUntil([&](const ControlledWaits& w) { return w.Held(c.writerHeldAt); }));
        if (c.sleeperHeldAfterLook)
            waits.Arm(Point::afterLook);
        Writer sleeper(turn, written, "sleeper");
        ASSERT_TRUE(waits.WaitUntil([&](const ControlledWaits& w) {
            return c.sleeperHeldAfterLook ? w.Held(Point::afterLook) : w.Asleep() == 1;
        }));

        waits.Release(c.writerHeldAt);
        writer.Join();
        ASSERT_TRUE(writer.Returned());
        waits.Release(Point::afterLook);
        ASSERT_TRUE(
            waits.WaitUntil([&](const ControlledWaits& w) { return sleeper.Returned() || w.LeftAsleep(); }));
        bool leftAsleep = false;
        waits.WaitUntil([&](const ControlledWaits& w) {
            leftAsleep = w.LeftAsleep();
            return true;
        });
        EXPECT_FALSE(leftAsleep)
            << "a sleeper no one will wake: the writer gave the turn up without waking it";
        if (leftAsleep)
            waits.Wake(1); // lets the test end
        sleeper.Join();
        EXPECT_EQ(waits.neverWoken, 0);
        EXPECT_FALSE(written.overlapped);
        EXPECT_EQ(written.names, (std::vector<std::string>{"writer", "sleeper"}));
    }
}

TEST(WriteTurn, TheExitLineWaitsForTheThreadWritingUpToItsBoundAndComesAfterItsLines)
{
    // A thread holds the turn, in its write, when the exit line comes. It is let go at a given nap of
    // the exit line's wait, or never (a thread the exit has ended never gives the turn back).
    constexpr int never = 0;
    struct Case {
        const char* what;
        int writerDoneAtNap;
        bool taken;
        int naps;
        std::vector<std::string> file;
    };
    const Case cases[] = {
        {"the writer is done after the first nap", 1, true, 1, {"writer", "exit"}},
        {"the writer is done at the last nap", Turn::exitNaps, true, Turn::exitNaps, {"writer", "exit"}},
        {"the writer never gives the turn back", never, false, Turn::exitNaps, {"exit", "writer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Turn turn;
        ControlledWaits& waits = turn.waits();
        Written written(waits);
        waits.Arm(Point::writing);
        Writer writer(turn, written, "writer");
        ASSERT_TRUE(waits.WaitUntil([](const ControlledWaits& w) { return w.Held(Point::writing); }));
        waits.onNap = [&](int nap) {
            // Past the bound the writer is let go all the same, so that a wait without end shows as a
            // wrong count of naps, not as a hang.
            if (nap == c.writerDoneAtNap || nap > Turn::exitNaps) {
                waits.Release(Point::writing);
                writer.Join();
            }
        };

        const bool taken = turn.TakeAtExit();
        written.names.push_back("exit");
        waits.Release(Point::writing);
        writer.Join();

        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(waits.naps, c.naps);
        EXPECT_EQ(written.names, c.file);
    }
}

TEST(WriteTurn, ClosingWaitsForTheThreadWritingWithoutABound)
{
    // FreeLibrary's close: the other threads live on, so it waits for the writer however long.
    Turn turn;
    ControlledWaits& waits = turn.waits();
    Written written(waits);
    waits.Arm(Point::writing);
    Writer writer(turn, written, "writer");
    ASSERT_TRUE(waits.WaitUntil([](const ControlledWaits& w) { return w.Held(Point::writing); }));
    std::atomic<bool> closed{false};
    std::thread closing([&] {
        turn.TakeAndWritePending(written);
        closed = true;
        waits.Tell();
    });
    // Well past the exit line's bound of naps.
    ASSERT_TRUE(
        waits.WaitUntil([&](const ControlledWaits& w) { return closed || w.naps > 2 * Turn::exitNaps; }));
    EXPECT_FALSE(closed) << "the close went ahead while a thread held the turn";
    waits.Release(Point::writing);
    closing.join();
    turn.GiveUp();
    writer.Join();
    EXPECT_FALSE(written.overlapped);
    EXPECT_EQ(written.names, std::vector<std::string>{"writer"});
}

TEST(WriteTurn, NoWriterHoldingTheTurnLetsTheExitLineGoAtOnce)
{
    Turn turn;
    EXPECT_TRUE(turn.TakeAtExit());
    EXPECT_EQ(turn.waits().naps, 0);
}

TEST(WriteTurn, ManyThreadsEachLineWrittenOnceInItsThreadsOrderOneWriterAtATime)
{
    constexpr int threadCount = 8;
    constexpr int linesEach = 2000;
    Turn turn;
    ControlledWaits& waits = turn.waits();
    Written written(waits);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < linesEach; ++i) {
                Line line;
                line.name = std::to_string(t) + ":" + std::to_string(i);
                turn.Write(line, written);
                // Written by the time Write returns.
                ASSERT_TRUE(line.written.load());
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(written.overlapped);
    EXPECT_EQ(waits.neverWoken, 0);
    ASSERT_EQ(written.names.size(), std::size_t{threadCount * linesEach});
    std::vector<int> next(threadCount, 0);
    for (const std::string& name : written.names) {
        const std::size_t colon = name.find(':');
        const int t = std::stoi(name.substr(0, colon));
        ASSERT_EQ(std::stoi(name.substr(colon + 1)), next[t]++) << name;
    }
}

} // namespace
