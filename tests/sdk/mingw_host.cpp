// A host built by MinGW and linked against libVORN.dll.a.

#include "host_checks.h"

#include <cstdio>

int main()
{
    int failures = CheckAllFunctions([](const char* failure) { std::printf("FAIL: %s\n", failure); });
    std::printf("mingw host: %s\n", failures == 0 ? "all fifteen functions answered as expected"
                                                  : "some functions answered wrongly");
    return failures == 0 ? 0 : 1;
}
