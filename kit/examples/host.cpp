// host.cpp: a C++ host of VORN.dll, linked through its import library. Prints each answer and exits
// with 0 when every function answered as the adapter promises.
#include <cstdio>

#include "VORN.h"

namespace {

int failures = 0;

void Show(const char* function, int answer)
{
    std::printf("%-20s %d\n", function, answer);
    if (answer != 1)
        ++failures;
}

} // namespace

int main()
{
    BT_DEVICE_INFO* devices = nullptr;
    BT_SERVICE_INFO* services = nullptr;
    unsigned long count = 0;
    const unsigned char address[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x2A, 0x11};
    const GUID serialPort = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

    std::printf("VORN.h %s\n", VORN_VERSION_STRING);
    Show("BT_Init", BT_Init());
    // In C++ every compiler reaches the three decorated functions by their exported names.
    Show("BT_ListDevices", BT_ListDevices(0, 0, 0, &devices, &count));
    Show("BT_ListServices", BT_ListServices(address, serialPort, &services, &count));
    Show("BT_SPP_Connect", BT_SPP_Connect(address));
    Show("BT_SPP_SendData", BT_SPP_SendData("hello", 5));
    Show("BT_SPP_Disconnect", BT_SPP_Disconnect());
    BT_Exit();
    std::printf("%s\n", failures == 0 ? "every answer was 1" : "some answers were not 1");
    return failures == 0 ? 0 : 1;
}
