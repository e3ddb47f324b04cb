/*
 * Calls each of the module's exports through the guarded cdecl thunk. The argument words are plain
 * integers, null pointers, pointers into a readable page and pointers into a page that faults on
 * any access. Each call must return, keep the cdecl contract, answer 1 where the table says so,
 * and leave both the readable page and the module's writable sections as they were. ProbePages
 * supplies the two pages and WithProbePages adds them to the loaded-module fixture. A last test
 * calls every export from sixteen threads at once.
 */
#include "GuardedCallCheck.h"
#include "ModuleFixture.h"
#include "VORN.h"

#include <atomic>
#include <thread>

namespace {

// One readable page filled with a known pattern, followed by one page on which any access faults.
class ProbePages {
public:
    // The two pages come from one allocation of 2 * pageSize, so the faulting half starts right
    // where the readable half ends, and a read running off the end of the readable page lands in
    // it.
    static constexpr size_t pageSize = 4096;

    ProbePages()
        : base(static_cast<uint8_t*>(
              VirtualAlloc(nullptr, 2 * pageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
        // The readable page is filled before any test runs, so ReadableUnchanged can later spot a
        // single byte a callee wrote.
        for (size_t i = 0; i < pageSize; ++i)
            base[i] = Pattern(i);
        DWORD previous;
        // Only the upper half is protected; PAGE_NOACCESS makes reads as well as writes fault,
        // which the fixture's SetUp checks.
        VirtualProtect(base + pageSize, pageSize, PAGE_NOACCESS, &previous);
    }
    ~ProbePages() { VirtualFree(base, 0, MEM_RELEASE); }
    ProbePages(const ProbePages&) = delete;
    ProbePages& operator=(const ProbePages&) = delete;

    uint8_t* Readable(size_t offset) const { return base + offset; }
    uint8_t* Inaccessible(size_t offset) const { return base + pageSize + offset; }

    bool ReadableUnchanged() const
    {
        for (size_t i = 0; i < pageSize; ++i)
            if (base[i] != Pattern(i))
                return false;
        return true;
    }

private:
    // The byte varies with the offset, e.g. offset 7 gives 7 * 37 + 11 = 270, kept as 14, so a
    // stray zero or a repeated byte shows.
    static uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 37 + 11); }

    uint8_t* base;
};

struct ArgumentSet {
    const char* label;
    std::vector<uint32_t> words;
};

// Every non-empty set holds eight words. In the pointer sets, 0xFFC is the last word inside the
// guard page and 0xFF0 lies near the end of the readable one.
std::vector<ArgumentSet> ArgumentSets(const ProbePages& pages)
{
    return {
        {"no arguments", {}},
        {"integers", {1, 0xFFFFFFFF, 0x80000000, 0, 42, 7, 0x7FFFFFFF, 3}},
        {"null pointers", std::vector<uint32_t>(8, 0)},
        {"pointers to inaccessible memory",
         {Word(pages.Inaccessible(0)), Word(pages.Inaccessible(4)), Word(pages.Inaccessible(0x100)),
          Word(pages.Inaccessible(0x800)), Word(pages.Inaccessible(0xFFC)), Word(pages.Inaccessible(8)),
          Word(pages.Inaccessible(16)), Word(pages.Inaccessible(32))}},
        {"pointers to readable memory",
         {Word(pages.Readable(0)), Word(pages.Readable(0x10)), Word(pages.Readable(0x20)),
          Word(pages.Readable(0x100)), Word(pages.Readable(0x800)), Word(pages.Readable(0xFF0)),
          Word(pages.Readable(0x30)), Word(pages.Readable(0x40))}},
    };
}

template <typename Base> class WithProbePages : public WithLoadedModule<Base> {
protected:
    void SetUp() override
    {
        // The base SetUp's check that the module loaded runs first; the pages already exist here,
        // built with the fixture.
        WithLoadedModule<Base>::SetUp();
        // Proves the guard page faults here, so a call that survives it really did not touch it.
        ASSERT_TRUE(IsBadReadPtr(pages.Inaccessible(0), 1));
        ASSERT_TRUE(IsBadWritePtr(pages.Inaccessible(0), 1));
    }

    ProbePages pages;
};

} // namespace

class ExportCall : public WithProbePages<testing::TestWithParam<ExportRow>> {};

TEST_P(ExportCall, AnswersLeavingStackRegistersMemoryAndModuleStateAlone)
{
    const ExportRow& row = GetParam();
    const void* function = module.Find(row.name);
    ASSERT_NE(function, nullptr);
    const std::vector<uint8_t> moduleState = WritableState(module.handle);

    for (const ArgumentSet& arguments : ArgumentSets(pages)) {
        SCOPED_TRACE(arguments.label);
        // A fault comes back in seen instead of ending the program, so the remaining sets still
        // run; KeptTheCdeclContract then reports it.
        const CallObservation seen = CallGuarded(function, arguments.words);
        EXPECT_TRUE(KeptTheCdeclContract(seen));
        // EAX is checked only for rows marked as answering one and only when the call returned,
        // since a faulted call has already failed the line above.
        if (row.answersOne && !seen.faulted) {
            EXPECT_EQ(seen.eax, 1u);
        }
    }
    // Both checks come after all five sets, so they catch a write by any of them but cannot name
    // which one.
    EXPECT_TRUE(pages.ReadableUnchanged());
    EXPECT_TRUE(WritableState(module.handle) == moduleState) << "the call changed the module's data";
}

INSTANTIATE_TEST_SUITE_P(EveryExport, ExportCall, testing::ValuesIn(exportTable), LabelOf);

using DecoratedCall = WithProbePages<testing::Test>;

// The three C++ functions called through the header's own signatures, as an MSVC-built host calls
// them: the compiler lays out the arguments (the GUID by value among them) from the declared types.
TEST_F(DecoratedCall, AnswerOneWhateverThePointersPointAt)
{
    // These rely on the first three rows of exportTable being the decorated C++ functions; As
    // gives each address the header's declared type, so the compiler lays out the arguments
    // itself.
    const auto listDevices = As<decltype(&BT_ListDevices)>(module.Find(exportTable[0].name));
    const auto listServices = As<decltype(&BT_ListServices)>(module.Find(exportTable[1].name));
    const auto recvData = As<decltype(&BT_SPP_RecvData)>(module.Find(exportTable[2].name));
    ASSERT_TRUE(listDevices && listServices && recvData);
    const GUID service = {0x6A1F02C4, 0x39B7, 0x4E10, {0x9D, 0x2A, 0x51, 0x0C, 0x7E, 0x88, 0x13, 0xF6}};

    const struct {
        const char* label;
        uint8_t* base;
    } targets[] = {
        {"null", nullptr}, {"inaccessible", pages.Inaccessible(0)}, {"readable", pages.Readable(0)}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.label);
        // With a null base every pointer is null; otherwise each parameter gets its own offset,
        // from 0x10 to 0x80, within the same page.
        const auto at = [&](size_t offset) -> void* { return target.base ? target.base + offset : nullptr; };
        EXPECT_EQ(listDevices(3, 0xFFFFFFFF, 0, static_cast<BT_DEVICE_INFO**>(at(0x10)),
                              static_cast<unsigned long*>(at(0x20))),
                  1);
        EXPECT_EQ(listServices(static_cast<const unsigned char*>(at(0x30)), service,
                               static_cast<BT_SERVICE_INFO**>(at(0x40)),
                               static_cast<unsigned long*>(at(0x50))),
                  1);
        EXPECT_EQ(recvData(at(0x60), static_cast<const unsigned char*>(at(0x70)),
                           static_cast<unsigned long*>(at(0x80))),
                  1);
    }
    EXPECT_TRUE(pages.ReadableUnchanged());
}

using ConcurrentCalls = WithLoadedModule<>;

// Threads started while the module is loaded also bring it thread attach and detach notifications.
TEST_F(ConcurrentCalls, ManyThreadsCallingAtOnceAllGetTheirAnswer)
{
    // Addresses are looked up once, before any thread starts, so the threads only make calls.
    std::vector<std::pair<const void*, bool>> functions;
    for (const ExportRow& row : exportTable) {
        functions.emplace_back(module.Find(row.name), row.answersOne);
        ASSERT_NE(functions.back().first, nullptr) << row.label;
    }
    constexpr int threadCount = 16;
    constexpr long rounds = 200;
    std::atomic<int> waiting{threadCount};
    std::atomic<long> asExpected{0}, otherwise{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            // Each thread passes its own index as the first word, so the overlapping calls differ
            // in their arguments.
            const std::vector<uint32_t> arguments = {static_cast<uint32_t>(t), 0, 0xFFFFFFFF};
            // Start together, so the calls overlap.
            for (--waiting; waiting > 0;)
                std::this_thread::yield();
            // Tallies stay local and are added once at the end, so the threads meet on the atomics
            // only after all their calls.
            long good = 0, bad = 0;
            for (long round = 0; round < rounds; ++round)
                for (const auto& [function, answersOne] : functions) {
                    const CallObservation seen = CallGuarded(function, arguments);
                    // A call counts as good when it kept the contract and, for exports that answer
                    // one, returned 1.
                    if (KeptTheCdeclContract(seen) && (!answersOne || seen.eax == 1))
                        ++good;
                    else
                        ++bad;
                }
            asExpected += good;
            otherwise += bad;
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(otherwise, 0);
    // The total assumes fifteen rows in exportTable: 16 threads × 200 rounds × 15 exports = 48000
    // good calls.
    EXPECT_EQ(asExpected, threadCount * rounds * 15);
    // The module must still be the same loaded image after all the thread attach and detach
    // notifications.
    EXPECT_EQ(ModuleInProcess(), module.handle);
}
