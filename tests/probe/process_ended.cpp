// process_ended <id> <milliseconds>: exit code 0 when the process with that id has ended, or ends
// within the time given; 1 when it still runs then; 2 when the command line is wrong.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    const DWORD id = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
    const DWORD limit = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER ? 0 : 1;
    const bool ended = WaitForSingleObject(process, limit) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? 0 : 1;
}
