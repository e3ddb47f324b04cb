#include "attach.h"

#include "LogMgr.h"
#include "host_logger.h"

log_path::PathCheck RegisterLoggerIfPathUsable(LogMgr& registry, const wchar_t* executablePath, UINT codePage)
{
    log_path::LogPath logPath;
    log_path::DeriveLogPath(executablePath, codePage, logPath);
    if (logPath.check == log_path::PathCheck::usable)
        MakeHostLogger(registry, logPath.ansi);
    return logPath.check;
}

void SetUpHostLog()
{
    wchar_t executablePath[log_path::widePathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, executablePath, log_path::widePathCapacity);
    // Zero is a failed query; a full buffer is a truncated path, which must not name a log file.
    if (length == 0 || length >= log_path::widePathCapacity)
        return;
    executablePath[length] = L'\0';
    RegisterLoggerIfPathUsable(logMgr, executablePath, log_path::ChooseCodePage());
}
