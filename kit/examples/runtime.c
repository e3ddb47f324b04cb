/* runtime.c: a host that loads VORN.dll itself and finds every function with GetProcAddress, by name,
 * with the pointer types VORN.h gives. Needs no import library. Exits with 0 when every function was
 * found and answered as the adapter promises. */
#include <windows.h>

#include <stdio.h>

#include "VORN.h"

static int failures = 0;

static void Show(const char* function, int found, int answer)
{
    printf("%-20s %s %d\n", function, found ? "found, answered" : "missing", answer);
    if (!found || answer != 1)
        ++failures;
}

/* Looks a function up and casts it to its VORN_PFN_ type. */
#define FIND(function, name) VORN_FUNCTION_CAST(VORN_PFN_##function, GetProcAddress(vorn, name))
/* Looks up and calls a plain function with no arguments, which it takes. */
#define CALL_PLAIN(function)                                                                                 \
    do {                                                                                                     \
        VORN_PFN_##function found = FIND(function, #function);                                               \
        Show(#function, found != NULL, found != NULL ? found() : 0);                                         \
    } while (0)

int main(void)
{
    HMODULE vorn = LoadLibraryA("VORN.dll");
    VORN_PFN_BT_ListDevices listDevices;
    VORN_PFN_BT_ListServices listServices;
    VORN_PFN_BT_SPP_RecvData recvData;
    VORN_PFN_BT_Exit exitAdapter;
    GUID serialPort = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    unsigned long count = 0;

    if (vorn == NULL) {
        printf("VORN.dll could not be loaded (error %lu)\n", GetLastError());
        return 2;
    }
    /* The decorated functions under the names VORN.h defines for them. */
    listDevices = FIND(BT_ListDevices, VORN_NAME_BT_ListDevices);
    listServices = FIND(BT_ListServices, VORN_NAME_BT_ListServices);
    recvData = FIND(BT_SPP_RecvData, VORN_NAME_BT_SPP_RecvData);
    Show("BT_ListDevices", listDevices != NULL, listDevices != NULL ? listDevices(0, 0, 0, NULL, &count) : 0);
    Show("BT_ListServices", listServices != NULL,
         listServices != NULL ? listServices(NULL, serialPort, NULL, &count) : 0);
    Show("BT_SPP_RecvData", recvData != NULL, recvData != NULL ? recvData(NULL, NULL, &count) : 0);

    CALL_PLAIN(BT_Init);
    CALL_PLAIN(BT_DUN_Dialup);
    CALL_PLAIN(BT_DUN_Hangup);
    CALL_PLAIN(BT_ListDevicesAsync);
    CALL_PLAIN(BT_OPP_SendFile);
    CALL_PLAIN(BT_QueryDevice);
    CALL_PLAIN(BT_QueryRadio);
    CALL_PLAIN(BT_QueryService);
    CALL_PLAIN(BT_SPP_Connect);
    CALL_PLAIN(BT_SPP_Disconnect);
    CALL_PLAIN(BT_SPP_SendData);
    exitAdapter = FIND(BT_Exit, "BT_Exit");
    if (exitAdapter != NULL)
        exitAdapter();
    Show("BT_Exit", exitAdapter != NULL, 1);

    FreeLibrary(vorn);
    printf("%s\n", failures == 0 ? "every function found, every answer 1" : "some functions failed");
    return failures == 0 ? 0 : 1;
}
