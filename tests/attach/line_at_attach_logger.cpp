// The host logger of the test build that writes one line at attach. The line stays in the stream's
// buffer until the stream is closed; when the logger is destroyed it appends a marker through the
// system itself, so a test can tell the logger's destruction from the C runtime writing out its
// streams at process exit.
#include "host_logger.h"

#include <windows.h>

#include <new>

#include "FileLogger.h"
#include "LogMgr.h"

namespace {

class MarkingFileLogger : public FileLogger {
public:
    using FileLogger::FileLogger;
    ~MarkingFileLogger() override
    {
        Close();
        HANDLE file = CreateFileA(Path(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, "destroyed\r\n", 11, &written, nullptr);
            CloseHandle(file);
        }
    }
};

} // namespace

void RegisterHostLogger(LogMgr& registry, const char* path)
{
    FileLogger* logger = new (std::nothrow) MarkingFileLogger(path);
    if (!logger)
        return;
    if (!registry.AddLogger(logger)) {
        delete logger;
        return;
    }
    logger->Write(logger->FormatLine(2, "attach", "test line"));
}
