// Says "<name> <n>" with OutputDebugString for n = 0 .. count-1, alternating the ANSI and the wide
// function:  debug_writer <name> <count>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int count = std::atoi(argv[2]);
    for (int n = 0; n < count; ++n) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %d\n", argv[1], n);
        if (n % 2) {
            wchar_t wide[64];
            MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64);
            OutputDebugStringW(wide);
        } else {
            OutputDebugStringA(text);
        }
    }
    return 0;
}
