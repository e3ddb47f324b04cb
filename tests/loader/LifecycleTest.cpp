/*
 * Checks the module through its life in the process. The entry callback must answer TRUE to thread
 * attach and to unknown notifications. BT_Init and BT_Exit, in any order, must leave the writable
 * sections unchanged and every answering export still returning 1. The module must leave the
 * process only when every LoadedModule holding it has released it, and must then load again.
 */
#include "GuardedCallCheck.h"
#include "ModuleFixture.h"

#include <string>

namespace {

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// The entry callback the loader calls, found from the loaded image's own header.
EntryPoint EntryPointOf(HMODULE module)
{
    // e_lfanew in the DOS header gives the offset of the NT headers, and AddressOfEntryPoint is an
    // offset from the image base, so the loaded image alone locates the callback.
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return As<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

void ExpectEveryExportAnswers(const LoadedModule& module)
{
    // Only rows marked as answering one are called, each with no argument words, and each must
    // both keep the contract and return 1.
    for (const ExportRow& row : AnsweringExports()) {
        const CallObservation seen = CallGuarded(module.Find(row.name), {});
        EXPECT_TRUE(KeptTheCdeclContract(seen)) << row.label;
        EXPECT_EQ(seen.eax, 1u) << row.label;
    }
}

} // namespace

// The loader ignores what the callback answers to thread notifications, so the answer is asked for
// directly, as the loader asks it. Thread detach is left out: MinGW's run-time entry answers it itself,
// whatever DllMain says.
class EntryCallback : public WithLoadedModule<testing::TestWithParam<DWORD>> {};

TEST_P(EntryCallback, AnswersTrue)
{
    // The notification reason comes from the test parameter; the reserved argument is passed as
    // null.
    EXPECT_EQ(EntryPointOf(module.handle)(module.handle, GetParam(), nullptr), TRUE);
}

INSTANTIATE_TEST_SUITE_P(ThreadAttachAndUnknownNotifications, EntryCallback,
                         testing::Values(DWORD{DLL_THREAD_ATTACH}, DWORD{4}, DWORD{0x7F}));

struct CallSequence {
    const char* label;
    std::vector<const char*> calls;
};

// Lets gtest print a parameter by its label instead of its bytes.
void PrintTo(const CallSequence& sequence, std::ostream* out) { *out << sequence.label; }

class ExitAndInit : public WithLoadedModule<testing::TestWithParam<CallSequence>> {};

// BT_Init sets nothing up and BT_Exit tears nothing down, whatever the order.
TEST_P(ExitAndInit, ChangeNothing)
{
    // The snapshot is taken before the first call, so even the first BT_Init must leave no trace.
    const std::vector<uint8_t> moduleState = WritableState(module.handle);
    for (const char* name : GetParam().calls) {
        const void* function = module.Find(name);
        ASSERT_NE(function, nullptr) << name;
        EXPECT_TRUE(KeptTheCdeclContract(CallGuarded(function, {}))) << name;
    }

    EXPECT_TRUE(WritableState(module.handle) == moduleState) << "the calls changed the module's data";
    EXPECT_EQ(ModuleInProcess(), module.handle);
    ExpectEveryExportAnswers(module);
    // The test expects the fixture's reference to be the last one, so after Release succeeds the
    // module must be gone.
    EXPECT_TRUE(module.Release());
    EXPECT_EQ(ModuleInProcess(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, ExitAndInit,
                         testing::Values(CallSequence{"ExitBeforeInit", {"BT_Exit", "BT_Init"}},
                                         CallSequence{"ExitTwice", {"BT_Init", "BT_Exit", "BT_Exit"}},
                                         CallSequence{"ExitNever", {"BT_Init"}},
                                         CallSequence{"NeitherCalled", {}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Unloading, TheModuleLeavesWhenEveryLoadIsFreed)
{
    // This test runs without the fixture so that it holds every reference itself; a module left
    // loaded would keep ModuleInProcess non-null and spoil the checks.
    ASSERT_EQ(ModuleInProcess(), nullptr) << "an earlier test left the module loaded";
    LoadedModule first, second;
    ASSERT_NE(first.handle, nullptr);
    // A second LoadLibrary of a module already loaded returns the same handle and only raises its
    // reference count.
    EXPECT_EQ(second.handle, first.handle);

    EXPECT_TRUE(second.Release());
    // After one of the two releases the module must stay, and its exports must still answer.
    EXPECT_EQ(ModuleInProcess(), first.handle);
    ExpectEveryExportAnswers(first);

    EXPECT_TRUE(first.Release());
    EXPECT_EQ(ModuleInProcess(), nullptr);
}

TEST(Unloading, TheModuleLoadsAgainAfterLeaving)
{
    {
        // The scope ends before the check, so the destructor's Release has already run.
        LoadedModule once;
        ASSERT_NE(once.handle, nullptr);
    }
    ASSERT_EQ(ModuleInProcess(), nullptr);
    LoadedModule again;
    ASSERT_NE(again.handle, nullptr);
    ExpectEveryExportAnswers(again);
}
