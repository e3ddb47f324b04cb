/* A translation unit of a host, compiled by header_matrix.py in every C and C++ dialect, with
 * <windows.h> before, after or not at all: it must compile without a warning, and the object must
 * refer to each function of VORN.dll under its exported name. */
#if defined(HEADER_USE_WINDOWS_FIRST)
#include <windows.h>
#endif
#include "VORN.h"
#if defined(HEADER_USE_WINDOWS_AFTER)
#include <windows.h>
#endif

#if !defined(VORN_VERSION_NUM) || !defined(VORN_VERSION_STRING)
#error "VORN.h has no version"
#endif
#if VORN_VERSION_NUM != ((VORN_VERSION_MAJOR << 24) | (VORN_VERSION_MINOR << 16) |                           \
                         (VORN_VERSION_PATCH << 8) | VORN_VERSION_BUILD)
#error "VORN_VERSION_NUM does not hold the four parts"
#endif

int UseEveryFunction(unsigned long* count);

int UseEveryFunction(unsigned long* count)
{
    struct BT_DEVICE_INFO* devices = 0;
    struct BT_SERVICE_INFO* services = 0;
    unsigned char bytes[4] = {1, 2, 3, 4};
    GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const char version[] = VORN_VERSION_STRING;
    /* The declarations have exactly the types of the lookup typedefs. */
    VORN_PFN_BT_ListDevices listDevices = &BT_ListDevices;
    VORN_PFN_BT_ListServices listServices = &BT_ListServices;
    VORN_PFN_BT_SPP_RecvData recvData = &BT_SPP_RecvData;
    int sum = version[0];

    sum += BT_ListDevices(1, 2, 3, &devices, count) + listDevices(0, 0, 0, 0, 0);
    sum += BT_ListServices(bytes, guid, &services, count) + listServices(0, guid, 0, 0);
    sum += BT_SPP_RecvData(bytes, bytes, count) + recvData(0, 0, 0);

    /* The plain functions with no arguments and with arguments of several kinds. */
    sum += BT_Init() + BT_Init(1, 2, 3);
    sum += BT_DUN_Dialup("555-0100", 1200L) + BT_DUN_Hangup();
    sum += BT_ListDevicesAsync(0, count) + BT_OPP_SendFile(bytes, "file.txt", 2.5);
    sum += BT_QueryDevice(bytes, count) + BT_QueryRadio() + BT_QueryService(guid, 'x');
    sum += BT_SPP_Connect(bytes, 1) + BT_SPP_Disconnect(1) + BT_SPP_SendData(1, bytes, 4UL, count);
    BT_Exit();
    BT_Exit(&sum, devices, services);
    return sum;
}
