// The host logger of the test build that writes one line at attach. The line stays in the stream's
// buffer until the stream is closed; when the logger is destroyed it appends a marker through the
// system itself, so a test can tell the logger's destruction from the C runtime writing out its
// streams at process exit. Each registered logger also announces itself on the host's standard output
// as "logger: <ANSI path>", so a test tells "no logger" from "a logger whose file cannot be opened"
// and sees the exact bytes of the path the set-up converted.
#include "host_logger.h"

#include <windows.h>

#include "FileLogger.h"
#include "LogMgr.h"

namespace {

class MarkingFileLogger : public FileLogger {
public:
    // Keeps the path as the logger does: whole, or not at all.
    explicit MarkingFileLogger(const char* path) : FileLogger(path)
    {
        markerPath[0] = '\0';
        if (lstrlenA(path) < static_cast<int>(sizeof markerPath))
            lstrcpyA(markerPath, path);
    }
    ~MarkingFileLogger() override
    {
        Close();
        HANDLE file = CreateFileA(markerPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, "destroyed\r\n", 11, &written, nullptr);
            CloseHandle(file);
        }
    }

private:
    char markerPath[FileLogger::pathSize];
};

} // namespace

void MakeHostLogger(LogMgr& registry, const char* path)
{
    FileLogger* logger = ConstructAndRegister<MarkingFileLogger>(registry, path);
    if (!logger)
        return;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != INVALID_HANDLE_VALUE && output != nullptr) {
        DWORD written = 0;
        WriteFile(output, "logger: ", 8, &written, nullptr);
        WriteFile(output, path, lstrlenA(path), &written, nullptr);
        WriteFile(output, "\n", 1, &written, nullptr);
    }
    logger->Write(logger->FormatLine(2, "attach", "test line"));
}
