#include "log_path.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace log_path {

bool MakeWideLogPath(const wchar_t* executablePath, wchar_t (&logPath)[widePathCapacity])
{
    constexpr std::size_t suffixLength = sizeof logSuffix / sizeof logSuffix[0] - 1;
    const std::size_t length = std::wcslen(executablePath);
    logPath[0] = L'\0';
    if (length + suffixLength >= widePathCapacity)
        return false;
    std::wmemcpy(logPath, executablePath, length);
    std::wmemcpy(logPath + length, logSuffix, suffixLength + 1);
    return true;
}

UINT ChooseCodePage()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const bool known = GetVersionExA(&version) != 0;
#pragma GCC diagnostic pop
    if (known && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5)
        return CP_THREAD_ACP;

    // Older systems know no thread code page.
    return AnsiCodePageOfLocale(GetThreadLocale());
}

UINT AnsiCodePageOfLocale(LCID locale)
{
    char digits[7] = {};
    UINT codePage = 0;
    if (GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof digits) != 0) {
        for (const char* digit = digits; *digit >= '0' && *digit <= '9'; ++digit)
            codePage = codePage * 10 + static_cast<UINT>(*digit - '0');
    }
    return codePage != 0 ? codePage : GetACP();
}

char* ConvertPath(const wchar_t* widePath, UINT codePage, std::size_t bytesPerUnit)
{
    const std::size_t units = std::wcslen(widePath) + 1;
    // An output size of 0 would ask for the size instead of converting.
    int size = static_cast<int>(units * (bytesPerUnit > 0 ? bytesPerUnit : 1));
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer)
        return nullptr;
    if (WideCharToMultiByte(codePage, 0, widePath, -1, buffer, size, nullptr, nullptr) != 0)
        return buffer;
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        size = WideCharToMultiByte(codePage, 0, widePath, -1, nullptr, 0, nullptr, nullptr);
        char* grown = size > 0 ? static_cast<char*>(std::realloc(buffer, size)) : nullptr;
        if (grown) {
            buffer = grown;
            if (WideCharToMultiByte(codePage, 0, widePath, -1, buffer, size, nullptr, nullptr) != 0)
                return buffer;
        }
    }
    std::free(buffer);
    return nullptr;
}

bool ReadsBackAs(const char* ansiPath, const wchar_t* widePath, UINT codePage)
{
    // Comparing the path read back with the original catches every substitute, best fit or default
    // character, for every code page (single-byte, double-byte, UTF-8), which flags such as
    // WC_NO_BEST_FIT_CHARS cannot: some code pages refuse them, and Wine ignores them.
    const std::size_t units = std::wcslen(widePath) + 1;
    wchar_t readBack[widePathCapacity];
    if (units > widePathCapacity)
        return false;
    // A path that reads back longer than the original does not fit, and fails here.
    const int length = MultiByteToWideChar(codePage, 0, ansiPath, -1, readBack, static_cast<int>(units));
    return length == static_cast<int>(units) && std::wmemcmp(readBack, widePath, units) == 0;
}

UINT FileNameCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

PathCheck CheckConvertedPath(const char* ansiPath, const wchar_t* widePath, UINT codePage)
{
    if (!ReadsBackAs(ansiPath, widePath, codePage))
        return PathCheck::inexact;
    // The thread's code page may differ from the one in which the logger's stream opens the file.
    if (!ReadsBackAs(ansiPath, widePath, FileNameCodePage()))
        return PathCheck::inexactForFiles;
    // A path too long for the logger would only give a logger that can never open its file.
    if (std::strlen(ansiPath) >= ansiPathCapacity)
        return PathCheck::tooLong;
    return PathCheck::usable;
}

LogPath::~LogPath() { std::free(ansi); }

void DeriveLogPath(const wchar_t* executablePath, UINT codePage, LogPath& logPath)
{
    std::free(logPath.ansi);
    logPath.ansi = nullptr;
    logPath.codePage = codePage;
    if (!MakeWideLogPath(executablePath, logPath.wide)) {
        logPath.check = PathCheck::wideTooLong;
        return;
    }
    logPath.ansi = ConvertPath(logPath.wide, codePage);
    logPath.check =
        logPath.ansi ? CheckConvertedPath(logPath.ansi, logPath.wide, codePage) : PathCheck::notConverted;
}

} // namespace log_path
