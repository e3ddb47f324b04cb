// The rules in force while the file changes, with the file and the clock in the test's hands: when a
// call looks again, what a read says, and that superseded sets are freed while calls go on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORN_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORN_TEST_SANITIZED 1
#endif
#if defined(_WIN32)
#include <windows.h>
#elif defined(VORN_TEST_SANITIZED)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include "RulesInForce.h"
#include "TraceLines.h"

namespace {

using rules::FileRead;
using rules::FileVersion;
using rules::RulesInForce;

const rules::Function functions[] = {{"BT_Init", false}, {"BT_QueryRadio", false}, {"BT_Exit", true}};
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];
constexpr std::uint32_t interval = RulesInForce::checkInterval;

// The rules file's path as the log writes it: escaped.
constexpr char pathText[] = "C:\\\\h.exe-VORN.rules";

// A rules line as the log's library writes it: the rules of file in force, read first or again.
std::string InForce(bool again, const std::string& file, std::uint32_t ruleCount)
{
    char text[tracelines::textCapacity];
    tracelines::FormatRules(text, sizeof text,
                            tracelines::RulesFacts{again,
                                                   tracelines::RulesState::inForce,
                                                   {pathText, sizeof pathText - 1},
                                                   ruleCount,
                                                   1,
                                                   file.size(),
                                                   tracelines::ContentHash(file.data(), file.size()),
                                                   {nullptr, 0}});
    return text;
}

// No file, or a file not used for why.
std::string NotInForce(bool again, const std::string& why = "")
{
    char text[tracelines::textCapacity];
    tracelines::FormatRules(
        text, sizeof text,
        tracelines::RulesFacts{again,
                               why.empty() ? tracelines::RulesState::noFile : tracelines::RulesState::notUsed,
                               {pathText, sizeof pathText - 1},
                               0,
                               0,
                               0,
                               0,
                               {why.data(), why.size()}});
    return text;
}

// A rules file in memory: each Save is a new version unless the clock is told to stand still.
class FakeFile : public rules::RulesSource {
public:
    FileVersion Look() override
    {
        ++looks;
        return exists ? FileVersion{true, text.size(), written} : FileVersion{false, 0, 0};
    }
    FileRead Read(char* buffer, std::size_t capacity) override
    {
        ++reads;
        if (!exists)
            return FileRead{FileRead::missing, 0, 0};
        if (error)
            return FileRead{FileRead::failed, 0, error};
        const std::size_t size = text.size() < capacity ? text.size() : capacity;
        text.copy(buffer, size);
        return FileRead{FileRead::whole, size, 0};
    }
    void Say(const char* line, bool problem) override
    {
        std::lock_guard<std::mutex> lock(sayings);
        said.push_back((problem ? "problem: " : "") + std::string(line));
    }

    void Save(const std::string& content, bool sameTime = false)
    {
        text = content;
        exists = true;
        written += sameTime ? 0 : 1;
    }
    std::vector<std::string> Said()
    {
        std::lock_guard<std::mutex> lock(sayings);
        std::vector<std::string> lines;
        lines.swap(said);
        return lines;
    }

    std::string text;
    bool exists = false;
    std::uint32_t error = 0;
    std::uint64_t written = 1;
    int looks = 0;
    int reads = 0;

private:
    std::mutex sayings;
    std::vector<std::string> said;
};

struct Fixture {
    FakeFile file;
    std::unique_ptr<RulesInForce> rules = std::make_unique<RulesInForce>();
    std::uint32_t now = 1000;

    void Load() { rules->Load(file, functions, functionCount, pathText, now); }
    // One call at now + elapsed: looks at the file when due, reads it then as the library's reader does.
    bool CallAfter(std::uint32_t elapsed)
    {
        now += elapsed;
        const bool due = rules->Look(now) != RulesInForce::Due::no;
        if (due)
            rules->ReadAgain();
        return due;
    }
    std::string Answer(std::size_t function = 0)
    {
        const RulesInForce::Decided decided = rules->Decide(function);
        return decided.byRule ? std::to_string(decided.rule.answer) : "product";
    }
    ~Fixture() { rules->FreeAll(); }
};

TEST(RulesInForce, ACallLooksAtTheFileAtMostTwiceASecondSoAChangeTakesEffectWithinASecond)
{
    struct Case {
        const char* name;
        std::uint32_t loadedAt;
        std::uint32_t elapsed; // from the last look to the call
        bool reads;
    };
    const Case cases[] = {
        {"within half a second", 1000, 499, false},
        {"within a second", 1000, 999, true},
        {"long after", 1000, 60000, true},
        {"across the tick count's wrap, within half a second", 0xFFFFFF00u, 499, false},
        {"across the tick count's wrap, within a second", 0xFFFFFF00u, 999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.now = c.loadedAt;
        f.file.Save("BT_Init 3\n");
        f.Load();
        f.file.Save("BT_Init 4\n");
        EXPECT_EQ(f.CallAfter(c.elapsed), c.reads);
        EXPECT_EQ(f.file.reads, c.reads ? 2 : 1);
        EXPECT_EQ(f.Answer(), c.reads ? "4" : "3");
    }
}

TEST(RulesInForce, TheCallThatFindsAChangeReadsASmallFileItselfAndLeavesALargeOneToAReader)
{
    struct Case {
        const char* name;
        std::size_t size; // 0: deleted
        RulesInForce::Due due;
    };
    const std::size_t limit = RulesInForce::readByCallBytes;
    const Case cases[] = {{"deleted", 0, RulesInForce::Due::readHere},
                          {"at the limit", limit, RulesInForce::Due::readHere},
                          {"a byte more", limit + 1, RulesInForce::Due::readElsewhere}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.file.Save("BT_Init 3\n");
        f.Load();
        if (c.size)
            f.file.Save("BT_Init 4\n" + std::string(c.size - 10, '\n'));
        else
            f.file.exists = false;
        EXPECT_EQ(f.rules->Look(f.now + interval), c.due);
        f.rules->ReadAgain();
        EXPECT_EQ(f.Answer(), c.size ? "4" : "product");
    }
}

TEST(RulesInForce, WhileOneReadIsUnderWayNoOtherCallStartsAnother)
{
    Fixture f;
    f.file.Save("BT_Init 3\n");
    f.Load();
    f.file.Save("BT_Init 4\n");
    f.now += interval;
    ASSERT_EQ(f.rules->Look(f.now), RulesInForce::Due::readHere); // this call's read has not run yet
    f.file.Save("BT_Init 5\n");
    const int looks = f.file.looks;
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(f.rules->Look(f.now + i * interval), RulesInForce::Due::no);
    EXPECT_EQ(f.file.looks, looks);
    f.rules->ReadAgain();
    EXPECT_EQ(f.Answer(), "5");

    // A read that could not be started leaves the next look to try again.
    f.now += 5 * interval;
    f.file.Save("BT_Init 6\n");
    ASSERT_EQ(f.rules->Look(f.now), RulesInForce::Due::readHere);
    f.rules->Abandon();
    EXPECT_EQ(f.Answer(), "5");
    EXPECT_TRUE(f.CallAfter(interval));
    EXPECT_EQ(f.Answer(), "6");
}

TEST(RulesInForce, AFileDeletedOrUnreadableIsSaidOnceAndReadAgainWhenItChanges)
{
    struct Case {
        const char* name;
        std::uint32_t error; // 0: the file is deleted
        std::string line;
    };
    const Case cases[] = {
        {"deleted", 0, NotInForce(true)},
        {"unreadable", 5, "problem: " + NotInForce(true, "it cannot be read (error 5)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.file.Save("BT_Init 3\n");
        f.Load();
        EXPECT_EQ(f.file.Said(), std::vector<std::string>{InForce(false, "BT_Init 3\n", 1)});
        if (c.error) {
            f.file.error = c.error;
            f.file.written += 1;
        } else {
            f.file.exists = false;
        }
        for (int i = 0; i < 20; ++i)
            f.CallAfter(interval);
        EXPECT_EQ(f.file.Said(), std::vector<std::string>{c.line});
        EXPECT_EQ(f.file.reads, 2);
        EXPECT_EQ(f.Answer(), "product");

        f.file.error = 0;
        f.file.Save("BT_Init 7\n");
        EXPECT_TRUE(f.CallAfter(interval));
        EXPECT_EQ(f.Answer(), "7");
    }
}

TEST(RulesInForce, AChangeTheFilesTimeDoesNotShowIsReadAtTheNextLookAndOnlyThen)
{
    // Two saves within one tick of a coarse clock, of the same size: the version looks the same.
    Fixture f;
    f.file.Save("BT_Init 3\n");
    f.Load();
    f.file.Save("BT_Init 4\n");
    EXPECT_TRUE(f.CallAfter(interval));
    f.file.Save("BT_Init 5\n", true);
    EXPECT_TRUE(f.CallAfter(interval));
    EXPECT_EQ(f.Answer(), "5");
    // The next look finds the same bytes: it says nothing and stops looking inside the file.
    EXPECT_TRUE(f.CallAfter(interval));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(f.CallAfter(interval));
    EXPECT_EQ(f.file.Said(),
              (std::vector<std::string>{InForce(false, "BT_Init 3\n", 1), InForce(true, "BT_Init 4\n", 1),
                                        InForce(true, "BT_Init 5\n", 1)}));

    // Saved again unchanged, the file starts its counts afresh, as any saved change does.
    Fixture again;
    again.file.Save("BT_Init 0 times=1\n");
    again.Load();
    EXPECT_EQ(again.Answer(), "0");
    EXPECT_EQ(again.Answer(), "product");
    again.file.Save("BT_Init 0 times=1\n");
    EXPECT_TRUE(again.CallAfter(interval));
    EXPECT_EQ(again.Answer(), "0");
}

// Bytes the process has allocated and not freed.
std::size_t AllocatedBytes()
{
#if defined(_WIN32)
    std::size_t busy = 0;
    HANDLE heaps[64];
    const DWORD heapCount = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < heapCount && i < 64; ++i) {
        HeapLock(heaps[i]);
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                busy += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
#elif defined(VORN_TEST_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A rules file of 64 KiB whose rule for BT_Init answers version.
std::string LargeFile(int version)
{
    std::string text = "BT_Init " + std::to_string(version) + "\n";
    while (text.size() < rules::maxFileBytes - 100)
        text += "BT_Exit - after=4000000000 # one of many rules no call reaches\n";
    return text;
}

TEST(RulesInForce, MemoryStaysFlatThroughHundredsOfVersions)
{
    Fixture f;
    f.file.Save(LargeFile(0));
    f.Load();
    std::size_t afterFirst = 0;
    for (int version = 1; version <= 300; ++version) {
        f.file.Save(LargeFile(version));
        ASSERT_TRUE(f.CallAfter(interval));
        ASSERT_EQ(f.Answer(), std::to_string(version));
        if (version == 10)
            afterFirst = AllocatedBytes();
    }
    // One set of about a thousand rules takes over 100 KB: keeping each would add 30 MB.
    EXPECT_LT(AllocatedBytes(), afterFirst + 100000);
}

TEST(RulesInForce, CallsOnEightThreadsWhileVersionsChangeSeeEachVersionInOrderAndTheLast)
{
    Fixture f;
    f.file.Save(LargeFile(0));
    f.Load();
    constexpr int versions = 100;
    std::atomic<bool> done{false};
    std::atomic<int> outOfOrder{0};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            int seen = 0;
            while (!done.load()) {
                const RulesInForce::Decided decided = f.rules->Decide(0);
                outOfOrder += !decided.byRule || decided.rule.answer < seen;
                seen = decided.rule.answer;
                ++calls;
            }
        });
    // The reader on a thread of its own, as in the library; the test's thread is the calls' clock.
    for (int version = 1; version <= versions; ++version) {
        f.file.Save(LargeFile(version));
        f.now += interval;
        ASSERT_EQ(f.rules->Look(f.now), RulesInForce::Due::readElsewhere);
        std::thread reader([&] { f.rules->ReadAgain(); });
        reader.join();
    }
    const long before = calls.load();
    while (calls.load() < before + 1000)
        std::this_thread::yield();
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(f.Answer(), std::to_string(versions));
}

} // namespace
