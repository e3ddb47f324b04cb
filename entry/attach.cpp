#include "attach.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "FileLogger.h"
#include "LogMgr.h"
#include "host_logger.h"

namespace hostlog {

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

void RegisterLogger(LogMgr& registry, const wchar_t* wideLogPath, UINT codePage, std::size_t bytesPerUnit)
{
    char* path = ConvertPath(wideLogPath, codePage, bytesPerUnit);
    if (!path)
        return;
    // A path too long for the logger would only give a logger that can never open its file.
    if (std::strlen(path) < FileLogger::pathSize)
        RegisterHostLogger(registry, path);
    std::free(path);
}

}  // namespace hostlog

void SetUpHostLog()
{
    wchar_t executablePath[hostlog::widePathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, executablePath, hostlog::widePathCapacity);
    // Zero is a failed query; a full buffer is a truncated path, which must not name a log file.
    if (length == 0 || length >= hostlog::widePathCapacity)
        return;
    executablePath[length] = L'\0';

    wchar_t logPath[hostlog::widePathCapacity];
    if (!hostlog::MakeWideLogPath(executablePath, logPath))
        return;
    hostlog::RegisterLogger(logMgr, logPath, hostlog::ChooseCodePage());
}
