// Several writers appending to one file at once, and how many of their bytes the file keeps: the
// figures of "Several writers on one file" in docs/behaviour.md. bench/several_writers.sh runs it.
//   several_writers <mode> [file]
// Modes, each with four writers:
//   logger     four processes, each with its own FileLogger on the file, 10,000 lines of 127 bytes
//   stream     four processes, each through its own "ab" stream, 100,000 pieces of 128 bytes, each
//              piece written out at once
//   writefile  four processes, each with a handle opened for appending only, 100,000 WriteFile calls
//              of 128 bytes
//   shared     four threads of one process sharing one FileLogger under its Lock/Unlock, 10,000
//              lines of 127 bytes each
// The file (by default vorn-several-writers.log in the temporary folder) is emptied first. Prints the bytes
// written, the bytes the file holds and the share lost. The program starts its own writer processes:
// several_writers write <mode> <file> <writer>.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <share.h>

#include "FileLogger.h"

namespace {

constexpr int writers = 4;
constexpr int linesPerWriter = 10000;
constexpr std::size_t lineLength = 125; // 127 bytes with "\r\n"
constexpr int piecesPerWriter = 100000;
constexpr std::size_t pieceSize = 128;

struct Mode {
    const char* name;
    bool processes;
    std::size_t bytesPerWriter;
};
constexpr Mode modes[] = {{"logger", true, linesPerWriter*(lineLength + 2)},
                          {"stream", true, piecesPerWriter* pieceSize},
                          {"writefile", true, piecesPerWriter* pieceSize},
                          {"shared", false, linesPerWriter*(lineLength + 2)}};

// One writer's piece, its letter and a line end, so that each writer's bytes can be told apart.
std::string Piece(int writer) { return std::string(pieceSize - 2, static_cast<char>('A' + writer)) + "\r\n"; }

void WriteLines(FileLogger& logger, int writer, bool locked)
{
    const std::string line(lineLength, static_cast<char>('A' + writer));
    for (int i = 0; i < linesPerWriter; ++i) {
        if (locked)
            logger.Lock();
        logger.Write(line.c_str());
        if (locked)
            logger.Unlock();
    }
}

// The writer processes wait for it, so that all of them start writing together.
constexpr wchar_t startEventName[] = L"vorn-several-writers-start";

int Write(const Mode& mode, const char* path, int writer)
{
    if (HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, startEventName)) {
        WaitForSingleObject(start, INFINITE);
        CloseHandle(start);
    }
    if (std::strcmp(mode.name, "logger") == 0) {
        auto logger = std::make_unique<FileLogger>(path);
        WriteLines(*logger, writer, false);
        return 0;
    }
    const std::string piece = Piece(writer);
    if (std::strcmp(mode.name, "stream") == 0) {
        std::FILE* file = _fsopen(path, "ab", _SH_DENYNO);
        if (!file)
            return 1;
        for (int i = 0; i < piecesPerWriter; ++i) {
            std::fwrite(piece.data(), piece.size(), 1, file);
            std::fflush(file);
        }
        std::fclose(file);
        return 0;
    }
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    for (int i = 0; i < piecesPerWriter; ++i) {
        DWORD written = 0;
        WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
    }
    CloseHandle(file);
    return 0;
}

// Starts every writer process and waits for all; false when one cannot start or fails.
bool RunWriterProcesses(const Mode& mode, const char* path)
{
    wchar_t program[MAX_PATH];
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0)
        return false;
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, startEventName);
    if (!start)
        return false;
    std::vector<PROCESS_INFORMATION> started;
    bool ok = true;
    for (int writer = 0; writer < writers && ok; ++writer) {
        wchar_t commandLine[2 * MAX_PATH + 64];
        std::swprintf(commandLine, sizeof commandLine / sizeof *commandLine, L"\"%ls\" write %hs \"%hs\" %d",
                      program, mode.name, path, writer);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ok = CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process) != 0;
        if (ok)
            started.push_back(process);
    }
    SetEvent(start);
    for (PROCESS_INFORMATION& process : started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 1;
        ok = GetExitCodeProcess(process.hProcess, &exitCode) && exitCode == 0 && ok;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(start);
    return ok;
}

bool RunSharedLogger(const char* path)
{
    auto logger = std::make_unique<FileLogger>(path);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer)
        threads.emplace_back([&logger, writer] { WriteLines(*logger, writer, true); });
    for (std::thread& thread : threads)
        thread.join();
    return true;
}

const Mode* FindMode(const char* name)
{
    for (const Mode& mode : modes)
        if (std::strcmp(mode.name, name) == 0)
            return &mode;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "write") == 0 && FindMode(argv[2]))
        return Write(*FindMode(argv[2]), argv[3], std::atoi(argv[4]));
    const Mode* mode = argc == 2 || argc == 3 ? FindMode(argv[1]) : nullptr;
    if (!mode) {
        std::fprintf(stderr, "usage: several_writers logger|stream|writefile|shared [file]\n");
        return 2;
    }
    char temporary[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temporary);
    if (argc == 2 && (length == 0 || length >= MAX_PATH - 32))
        return 1;
    const std::string path = argc == 3 ? argv[2] : std::string(temporary) + "vorn-several-writers.log";
    DeleteFileA(path.c_str());
    if (!(mode->processes ? RunWriterProcesses(*mode, path.c_str()) : RunSharedLogger(path.c_str()))) {
        std::fprintf(stderr, "a writer failed\n");
        return 1;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes))
        return 1;
    const double written = static_cast<double>(writers) * static_cast<double>(mode->bytesPerWriter);
    const double kept = static_cast<double>(attributes.nFileSizeLow) +
                        static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0;
    std::printf("%s written %.0f kept %.0f lost %.1f %%\n", mode->name, written, kept,
                100.0 * (written - kept) / written);
    DeleteFileA(path.c_str());
    return 0;
}
