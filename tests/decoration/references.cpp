// Compiled by check_decoration.py as an MSVC-targeted object: a host translation unit that includes
// the public header and takes the address of every function, so the object refers to each one under
// the symbol an MSVC-built host would look for.
#include "VORN.h"

extern void* const functionAddresses[];
void* const functionAddresses[] = {
    reinterpret_cast<void*>(&BT_ListDevices),  reinterpret_cast<void*>(&BT_ListServices),
    reinterpret_cast<void*>(&BT_SPP_RecvData), reinterpret_cast<void*>(&BT_DUN_Dialup),
    reinterpret_cast<void*>(&BT_DUN_Hangup),   reinterpret_cast<void*>(&BT_Exit),
    reinterpret_cast<void*>(&BT_Init),         reinterpret_cast<void*>(&BT_ListDevicesAsync),
    reinterpret_cast<void*>(&BT_OPP_SendFile), reinterpret_cast<void*>(&BT_QueryDevice),
    reinterpret_cast<void*>(&BT_QueryRadio),   reinterpret_cast<void*>(&BT_QueryService),
    reinterpret_cast<void*>(&BT_SPP_Connect),  reinterpret_cast<void*>(&BT_SPP_Disconnect),
    reinterpret_cast<void*>(&BT_SPP_SendData),
};
