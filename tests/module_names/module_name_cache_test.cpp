// The cache of module names: a name is found whole or not at all, whatever other threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ModuleNameCache.h"

namespace {

using Cache = ModuleNameCache<4, 16>;

struct Collected {
    std::string text;
    void Append(const char* piece, std::size_t length) { text.append(piece, length); }
};

// The name found for address; "-" for none.
std::string Found(const Cache& cache, std::uintptr_t address, std::uintptr_t* base = nullptr)
{
    Collected collected;
    std::uintptr_t start = 0;
    if (!cache.Find(address, start, collected))
        return "-";
    if (base)
        *base = start;
    return collected.text;
}

TEST(ModuleNameCache, KeepsANameThatFitsWholeAndNoneLonger)
{
    static Cache cache;
    cache.Clear();
    const std::string longest(Cache::longestName, 'n');
    EXPECT_TRUE(cache.Keep(0x1000, 0x2000, longest.data(), longest.size()));
    EXPECT_FALSE(cache.Keep(0x3000, 0x4000, (longest + "x").data(), longest.size() + 1));
    EXPECT_EQ(Found(cache, 0x1800), longest);
    EXPECT_EQ(Found(cache, 0x3800), "-") << "a name that does not fit was kept cut";
}

TEST(ModuleNameCache, FindsTheRangeHoldingAnAddressUntilItIsForgotten)
{
    static Cache cache;
    cache.Clear();
    ASSERT_TRUE(cache.Keep(0x10000, 0x18000, "a.dll", 5));
    ASSERT_TRUE(cache.Keep(0x20000, 0x21000, "b.dll", 5));
    struct Look {
        std::uintptr_t address;
        const char* name;
    };
    for (const Look& look : {Look{0xffff, "-"}, Look{0x10000, "a.dll"}, Look{0x17fff, "a.dll"}, Look{0x18000, "-"},
                             Look{0x20abc, "b.dll"}}) {
        std::uintptr_t base = 0;
        EXPECT_EQ(Found(cache, look.address, &base), look.name) << std::hex << look.address;
        if (std::string(look.name) != "-") {
            EXPECT_EQ(base, look.address & ~std::uintptr_t{0xffff});
        }
    }
    cache.Forget(0x10000, [] {});
    EXPECT_EQ(Found(cache, 0x10000), "-");
    EXPECT_EQ(Found(cache, 0x20abc), "b.dll");
    // A module loaded later at the freed place has its own name.
    ASSERT_TRUE(cache.Keep(0x10000, 0x12000, "c.dll", 5));
    EXPECT_EQ(Found(cache, 0x10000), "c.dll");
}

TEST(ModuleNameCache, AFullCacheGivesASlotToANewName)
{
    static Cache cache;
    cache.Clear();
    const char* names[] = {"m0", "m1", "m2", "m3", "m4"};
    for (std::uintptr_t i = 0; i < 5; ++i)
        ASSERT_TRUE(cache.Keep((i + 1) << 16, ((i + 1) << 16) + 0x1000, names[i], 2));
    EXPECT_EQ(Found(cache, 5 << 16), "m4");
    int kept = 0;
    for (std::uintptr_t i = 0; i < 4; ++i)
        kept += Found(cache, (i + 1) << 16) != "-";
    EXPECT_EQ(kept, 3) << "one older name gives way";
}

TEST(ModuleNameCache, ReadersSeeWholeNamesWhileOthersKeepAndForgetTheSameRange)
{
    // Two names of one length for one range, swapped without end: a reader that kept a copy made
    // while a writer was at work would find a mix of the two.
    static ModuleNameCache<2, 64> cache;
    cache.Clear();
    const std::string first(40, 'a');
    const std::string second(40, 'b');
    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::atomic<long> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                Collected collected;
                std::uintptr_t base = 0;
                if (cache.Find(0x10010, base, collected)) {
                    ++found;
                    if (collected.text != first && collected.text != second)
                        ++torn;
                }
            }
        });
    // Until the readers have looked often enough, however slowly they are scheduled.
    for (long round = 0; (round < 200000 || found.load() < 1000) && torn.load() == 0; ++round) {
        const std::string& name = round % 2 ? second : first;
        cache.Keep(0x10000, 0x20000, name.data(), name.size());
        cache.Forget(0x10000, [] { std::this_thread::yield(); });
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << found.load() << " names found";
    EXPECT_GT(found.load(), 0);
}

} // namespace
