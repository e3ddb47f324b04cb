#include "attach.h"

#include "LogMgr.h"
#include "host_logger.h"

namespace hostlog {

PathCheck RegisterLoggerIfPathUsable(LogMgr& registry, const wchar_t* executablePath, UINT codePage)
{
    LogPath logPath;
    DeriveLogPath(executablePath, codePage, logPath);
    if (logPath.check == PathCheck::usable)
        MakeHostLogger(registry, logPath.ansi);
    return logPath.check;
}

} // namespace hostlog

void SetUpHostLog()
{
    wchar_t executablePath[hostlog::widePathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, executablePath, hostlog::widePathCapacity);
    // Zero is a failed query; a full buffer is a truncated path, which must not name a log file.
    if (length == 0 || length >= hostlog::widePathCapacity)
        return;
    executablePath[length] = L'\0';
    hostlog::RegisterLoggerIfPathUsable(logMgr, executablePath, hostlog::ChooseCodePage());
}
