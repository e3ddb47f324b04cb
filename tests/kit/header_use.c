/* A translation unit of a host, compiled by header_matrix.py in every C and C++ dialect, with
 * <windows.h> before, after or not at all: it must compile without a warning, and the object must
 * refer to each function of VORN.dll under its exported name. */
#if defined(HEADER_USE_WINDOWS_FIRST)
#include <windows.h>
#endif
#if defined(HEADER_USE_WRAPPED) && defined(__cplusplus)
/* As many C++ programmers include a C header. */
extern "C" {
#include "VORN.h"
}
#else
#include "VORN.h"
#endif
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

/* GetProcAddress's result type, stdcall as in <windows.h>. */
typedef int(__stdcall* FoundAddress)(void);
int UseEveryFunction(unsigned long* count, FoundAddress found);

int UseEveryFunction(unsigned long* count, FoundAddress found)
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
    VORN_PFN_BT_DUN_Dialup dialup = &BT_DUN_Dialup;
    VORN_PFN_BT_DUN_Hangup hangup = &BT_DUN_Hangup;
    VORN_PFN_BT_Exit exitAdapter = &BT_Exit;
    VORN_PFN_BT_Init init = &BT_Init;
    VORN_PFN_BT_ListDevicesAsync listAsync = &BT_ListDevicesAsync;
    VORN_PFN_BT_OPP_SendFile sendFile = &BT_OPP_SendFile;
    VORN_PFN_BT_QueryDevice queryDevice = &BT_QueryDevice;
    VORN_PFN_BT_QueryRadio queryRadio = &BT_QueryRadio;
    VORN_PFN_BT_QueryService queryService = &BT_QueryService;
    VORN_PFN_BT_SPP_Connect connect = &BT_SPP_Connect;
    VORN_PFN_BT_SPP_Disconnect disconnect = &BT_SPP_Disconnect;
    VORN_PFN_BT_SPP_SendData sendData = &BT_SPP_SendData;
    /* And from an address as GetProcAddress returns one. */
    VORN_PFN_BT_Exit exitFound = VORN_FUNCTION_CAST(VORN_PFN_BT_Exit, found);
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
    sum += dialup() + hangup() + init() + listAsync() + sendFile() + queryDevice() + queryRadio();
    sum += queryService() + connect(1) + disconnect() + sendData();
    exitAdapter();
    exitFound();
    return sum;
}
