// The attach-time set-up, run for given paths and code pages against a registry of the test's own.
#include "CodePage.h"
#include "LoggingInspection.h"
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "FileLogger.h"
#include "LogMgr.h"
#include "attach.h"

namespace {

// Nothrow allocations (the module's only kind) can be made to fail, and those still alive are
// tracked, so the set-up's handling of a failed allocation shows without any hook in the module.
int nothrowAllocationsBeforeFailure = -1; // -1: never fail
constexpr int trackedCapacity = 64;
void* liveNothrowBlocks[trackedCapacity];

int LiveNothrowAllocations()
{
    int live = 0;
    for (void* block : liveNothrowBlocks)
        live += block != nullptr;
    return live;
}

void Forget(void* block)
{
    for (void*& tracked : liveNothrowBlocks)
        if (block && tracked == block)
            tracked = nullptr;
}

} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (nothrowAllocationsBeforeFailure == 0)
        return nullptr;
    if (nothrowAllocationsBeforeFailure > 0)
        --nothrowAllocationsBeforeFailure;
    void* block = std::malloc(size ? size : 1);
    for (void*& tracked : liveNothrowBlocks)
        if (!tracked) {
            tracked = block;
            break;
        }
    return block;
}

void operator delete(void* block) noexcept
{
    Forget(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    Forget(block);
    std::free(block);
}

namespace {

const FileLogger* OnlyLogger(const LogMgr& registry)
{
    const LoggerNode* node = LoggingInspection::Loggers(registry);
    if (!node || node->next)
        return nullptr;
    return static_cast<const FileLogger*>(node->logger);
}

std::wstring PathOfLength(std::size_t length)
{
    std::wstring path = L"C:\\Tools\\";
    path += std::wstring(length - path.size() - 4, L'a');
    return path + L".exe";
}

TEST(WideLogPath, AppendsTheSuffixAndKeepsTheExtension)
{
    wchar_t logPath[log_path::widePathCapacity];
    ASSERT_TRUE(log_path::MakeWideLogPath(L"C:\\Tools\\host.exe", logPath));
    EXPECT_STREQ(logPath, L"C:\\Tools\\host.exe-VORN.log");
}

TEST(WideLogPath, FitsUpTo251UnitsAndRefusesLongerPaths)
{
    wchar_t logPath[log_path::widePathCapacity];
    ASSERT_TRUE(log_path::MakeWideLogPath(PathOfLength(251).c_str(), logPath));
    EXPECT_EQ(std::wcslen(logPath), 260u);
    EXPECT_EQ(PathOfLength(251) + L"-VORN.log", logPath);

    for (std::size_t length : {252u, 300u, 1000u}) {
        EXPECT_FALSE(log_path::MakeWideLogPath(PathOfLength(length).c_str(), logPath)) << length;
        EXPECT_STREQ(logPath, L"") << length;
    }
}

TEST(CodePage, ConversionsFollowTheThreadsLocale)
{
    // A thread of a Russian locale converts a Cyrillic letter as code page 1251 does (0xC6), while
    // the process's code page (1252 here) has no such letter: the set-up takes the thread's.
    const LCID before = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
    char* converted = log_path::ConvertPath(L"\x416", log_path::ChooseCodePage());
    SetThreadLocale(before);
    ASSERT_NE(converted, nullptr);
    EXPECT_STREQ(converted, "\xc6");
    std::free(converted);
}

TEST(CodePage, OlderSystemsTakeTheLocalesAnsiCodePageOrTheSystems)
{
    EXPECT_EQ(
        log_path::AnsiCodePageOfLocale(MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), SORT_DEFAULT)),
        932u);
    EXPECT_EQ(
        log_path::AnsiCodePageOfLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)),
        1251u);
    // A locale with no ANSI code page of its own (Unicode-only), and one that does not exist.
    EXPECT_EQ(log_path::AnsiCodePageOfLocale(MAKELCID(MAKELANGID(LANG_HINDI, SUBLANG_DEFAULT), SORT_DEFAULT)),
              GetACP());
    EXPECT_EQ(log_path::AnsiCodePageOfLocale(0x7fff), GetACP());
}

class RegisterLoggerIfPathUsable : public ::testing::Test {
protected:
    void SetUp() override { nothrowAllocationsBeforeFailure = -1; }
};

TEST_F(RegisterLoggerIfPathUsable, RegistersOneClosedLoggerWithCountOneThatTheRegistryDestroys)
{
    {
        LogMgr registry;
        EXPECT_EQ(::RegisterLoggerIfPathUsable(registry, L"C:\\Tools\\host.exe", 1252),
                  log_path::PathCheck::usable);
        const FileLogger* logger = OnlyLogger(registry);
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(LoggingInspection::ReferenceCount(*logger), 1);
        EXPECT_STREQ(LoggingInspection::Path(*logger), "C:\\Tools\\host.exe-VORN.log");
        EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::closed);
        EXPECT_EQ(GetFileAttributesA(LoggingInspection::Path(*logger)), INVALID_FILE_ATTRIBUTES)
            << "the set-up created the file";
        EXPECT_EQ(LiveNothrowAllocations(), 2); // the logger and its registration
    }
    EXPECT_EQ(LiveNothrowAllocations(), 0);
}

TEST_F(RegisterLoggerIfPathUsable, APathOf255BytesFitsAndOneOf256GetsNoLogger)
{
    LogMgr fits;
    EXPECT_EQ(::RegisterLoggerIfPathUsable(fits, PathOfLength(246).c_str(), 1252),
              log_path::PathCheck::usable);
    ASSERT_NE(OnlyLogger(fits), nullptr);
    EXPECT_EQ(std::strlen(LoggingInspection::Path(*OnlyLogger(fits))), 255u);

    LogMgr tooLong;
    EXPECT_EQ(::RegisterLoggerIfPathUsable(tooLong, PathOfLength(247).c_str(), 1252),
              log_path::PathCheck::tooLong);
    EXPECT_EQ(LoggingInspection::Loggers(tooLong), nullptr);

    // Too long already before the conversion: the wide path and the suffix take more than 260 units.
    LogMgr tooLongWide;
    EXPECT_EQ(::RegisterLoggerIfPathUsable(tooLongWide, PathOfLength(252).c_str(), 1252),
              log_path::PathCheck::wideTooLong);
    EXPECT_EQ(LoggingInspection::Loggers(tooLongWide), nullptr);
}

struct Conversion {
    const wchar_t* wide;
    UINT codePage;
    std::size_t bytesPerUnit;
    const char* expected;
};

TEST(ConvertPath, ConvertsToTheCodePageGrowingTheBufferWhenItIsTooSmall)
{
    const Conversion cases[] = {
        {L"C:\\T\\caf\xe9.exe-VORN.log", 1252, log_path::defaultBytesPerUnit, "C:\\T\\caf\xe9.exe-VORN.log"},
        // Characters the code page lacks come out as the platform's substitutes.
        {L"C:\\T\\\x4e2d\x6587.exe-VORN.log", 1252, log_path::defaultBytesPerUnit, "C:\\T\\??.exe-VORN.log"},
        // A first buffer too small for the converted path: the set-up asks for the size and converts again.
        {L"C:\\T\\\x4e2d\x6587.exe-VORN.log", CP_UTF8, 1, "C:\\T\\\xe4\xb8\xad\xe6\x96\x87.exe-VORN.log"},
        {L"C:\\T\\\x4e2d.exe-VORN.log", 936, 1, "C:\\T\\\xd6\xd0.exe-VORN.log"},
    };
    for (const Conversion& conversion : cases) {
        char* path = log_path::ConvertPath(conversion.wide, conversion.codePage, conversion.bytesPerUnit);
        ASSERT_NE(path, nullptr) << conversion.expected;
        EXPECT_STREQ(path, conversion.expected);
        std::free(path);
    }
}

struct PathCase {
    const wchar_t* wide;
    UINT codePage;
    log_path::PathCheck expected;
};

TEST(CheckConvertedPath, OnlyAPathThatNamesExactlyTheSameFileIsUsable)
{
    ASSERT_TRUE(RunsUnderCodePage1252());
    using log_path::PathCheck;
    // Full-width reverse solidi, and full-width letters.
    const wchar_t* const traversal = L"C:\\wf\\x\xff3c..\xff3c..\xff3c"
                                     L"escaped.exe-VORN.log";
    const wchar_t* const fullWidth = L"C:\\wf\\\xff48\xff4f\xff53\xff54.exe-VORN.log";
    const wchar_t* const latin = L"C:\\caf\xe9\\host.exe-VORN.log";
    const wchar_t* const chinese = L"C:\\\x4e2d\x6587\\host.exe-VORN.log";
    const wchar_t* const cyrillic = L"C:\\\x434\\host.exe-VORN.log";
    const PathCase cases[] = {
        {L"C:\\Tools\\host.exe-VORN.log", 1252, PathCheck::usable},
        {latin, 1252, PathCheck::usable},
        {latin, CP_THREAD_ACP, PathCheck::usable},
        {latin, CP_ACP, PathCheck::usable},
        // Best fit: the path converts, to another path.
        {traversal, 1252, PathCheck::inexact},
        {traversal, CP_THREAD_ACP, PathCheck::inexact},
        {fullWidth, 1252, PathCheck::inexact},
        {fullWidth, 1251, PathCheck::inexact},
        {latin, 1251, PathCheck::inexact},
        {latin, 932, PathCheck::inexact},
        {latin, 20127, PathCheck::inexact}, // US-ASCII
        // The code page's default character.
        {chinese, 1252, PathCheck::inexact},
        {cyrillic, 1252, PathCheck::inexact},
        // Exact in the code page, but this process's file functions read the bytes as other letters.
        {traversal, 932, PathCheck::inexactForFiles},
        {chinese, 936, PathCheck::inexactForFiles},
        {cyrillic, 1251, PathCheck::inexactForFiles},
        {latin, CP_UTF8, PathCheck::inexactForFiles},
        {traversal, CP_UTF8, PathCheck::inexactForFiles},
        {chinese, CP_UTF7, PathCheck::inexactForFiles},
    };
    for (const PathCase& path : cases) {
        char* ansiPath = log_path::ConvertPath(path.wide, path.codePage);
        ASSERT_NE(ansiPath, nullptr) << path.codePage;
        EXPECT_EQ(log_path::CheckConvertedPath(ansiPath, path.wide, path.codePage), path.expected)
            << "code page " << path.codePage << ": " << ansiPath;
        std::free(ansiPath);
    }
}

TEST(CheckConvertedPath, ReadsThePathBackInTheCodePageOfTheFileFunctions)
{
    ASSERT_TRUE(RunsUnderCodePage1252());
    const wchar_t* const latin = L"C:\\caf\xe9\\host.exe-VORN.log";
    char* ansiPath = log_path::ConvertPath(latin, 1252);
    ASSERT_NE(ansiPath, nullptr);
    // Exact in code page 1252, but where the file functions take OEM names (code page 437 here) the
    // byte 0xE9 is another letter.
    SetFileApisToOEM();
    const log_path::PathCheck underOem = log_path::CheckConvertedPath(ansiPath, latin, 1252);
    SetFileApisToANSI();
    EXPECT_EQ(underOem, log_path::PathCheck::inexactForFiles);
    EXPECT_EQ(log_path::CheckConvertedPath(ansiPath, latin, 1252), log_path::PathCheck::usable);
    std::free(ansiPath);
}

TEST(CheckConvertedPath, APathThatReadsBackLongerOrShorterIsNotTheSame)
{
    // A prefix of the path, and the path with more after it.
    EXPECT_FALSE(log_path::ReadsBackAs("C:\\T\\host.exe", L"C:\\T\\host.exe-VORN.log", 1252));
    EXPECT_FALSE(log_path::ReadsBackAs("C:\\T\\host.exe-VORN.log", L"C:\\T\\host.exe", 1252));
    EXPECT_TRUE(log_path::ReadsBackAs("C:\\T\\host.exe", L"C:\\T\\host.exe", 1252));
}

TEST_F(RegisterLoggerIfPathUsable, RegistersOnlyForAPathThatConvertsExactly)
{
    ASSERT_TRUE(RunsUnderCodePage1252());
    struct Case {
        const wchar_t* executable;
        const char* expected; // the logger's path, or null for no logger
    };
    const Case cases[] = {
        {L"C:\\caf\xe9\\host.exe", "C:\\caf\xe9\\host.exe-VORN.log"},
        {L"C:\\wf\\x\xff3c..\xff3c..\xff3c"
         L"escaped.exe",
         nullptr},
        {L"C:\\wf\\\xff48\xff4f\xff53\xff54.exe", nullptr},
        {L"C:\\\x4e2d\x6587\\host.exe", nullptr},
    };
    for (const Case& path : cases) {
        for (UINT codePage : {static_cast<UINT>(CP_THREAD_ACP), 1252u}) {
            LogMgr registry;
            EXPECT_EQ(::RegisterLoggerIfPathUsable(registry, path.executable, codePage),
                      path.expected ? log_path::PathCheck::usable : log_path::PathCheck::inexact);
            if (path.expected) {
                ASSERT_NE(OnlyLogger(registry), nullptr) << path.expected;
                EXPECT_STREQ(LoggingInspection::Path(*OnlyLogger(registry)), path.expected);
            } else {
                EXPECT_EQ(LoggingInspection::Loggers(registry), nullptr) << codePage;
            }
            EXPECT_EQ(LiveNothrowAllocations(), path.expected ? 2 : 0);
        }
    }
}

TEST_F(RegisterLoggerIfPathUsable, AFailedConversionCreatesNoLogger)
{
    LogMgr registry;
    EXPECT_EQ(::RegisterLoggerIfPathUsable(registry, L"C:\\Tools\\host.exe", 12345 /* no such code page */),
              log_path::PathCheck::notConverted);
    EXPECT_EQ(LoggingInspection::Loggers(registry), nullptr);
    EXPECT_EQ(LiveNothrowAllocations(), 0);
}

TEST_F(RegisterLoggerIfPathUsable, ARegistrationThatCannotBeAllocatedLeavesTheCountAlone)
{
    LogMgr registry;
    FileLogger logger("C:\\Tools\\host.exe-VORN.log");
    nothrowAllocationsBeforeFailure = 0;
    EXPECT_FALSE(registry.AddLogger(&logger));
    nothrowAllocationsBeforeFailure = -1;
    EXPECT_EQ(LoggingInspection::ReferenceCount(logger), 0);
    EXPECT_EQ(LoggingInspection::Loggers(registry), nullptr);
}

TEST_F(RegisterLoggerIfPathUsable, AFailedAllocationRegistersNothingAndLeaksNothing)
{
    for (int allocationsBeforeFailure : {0 /* the logger */, 1 /* its registration */}) {
        LogMgr registry;
        nothrowAllocationsBeforeFailure = allocationsBeforeFailure;
        ::RegisterLoggerIfPathUsable(registry, L"C:\\Tools\\host.exe", 1252);
        nothrowAllocationsBeforeFailure = -1;
        EXPECT_EQ(LoggingInspection::Loggers(registry), nullptr) << allocationsBeforeFailure;
        EXPECT_EQ(LiveNothrowAllocations(), 0) << allocationsBeforeFailure;
    }
}

} // namespace
