// A C++ host that uses the C++ library, linked the compiler's default way: it needs libstdc++-6.dll.
#include <iostream>
#include <string>

#include "VORN.h"

int main()
{
    const std::string answers = "BT_Init " + std::to_string(BT_Init());
    BT_Exit();
    std::cout << "answers: " << answers << std::endl;
    return 0;
}
