#include "Interface.h"

#include "VORN.h"

#include <string>

const std::array<KnownExport, 15> knownExports = {{
    {"BT_ListDevices", "?BT_ListDevices@@YAHKKKPAPAUBT_DEVICE_INFO@@PAK@Z", 1, Signature::ListDevices},
    {"BT_ListServices", "?BT_ListServices@@YAHQBEU_GUID@@PAPAUBT_SERVICE_INFO@@PAK@Z", 2,
     Signature::ListServices},
    {"BT_SPP_RecvData", "?BT_SPP_RecvData@@YAHPAXPBEPAK@Z", 3, Signature::SppRecvData},
    {"BT_DUN_Dialup", "BT_DUN_Dialup", 4, Signature::ReturnsOne},
    {"BT_DUN_Hangup", "BT_DUN_Hangup", 5, Signature::ReturnsOne},
    {"BT_Exit", "BT_Exit", 6, Signature::ReturnsNothing},
    {"BT_Init", "BT_Init", 7, Signature::ReturnsOne},
    {"BT_ListDevicesAsync", "BT_ListDevicesAsync", 8, Signature::ReturnsOne},
    {"BT_OPP_SendFile", "BT_OPP_SendFile", 9, Signature::ReturnsOne},
    {"BT_QueryDevice", "BT_QueryDevice", 10, Signature::ReturnsOne},
    {"BT_QueryRadio", "BT_QueryRadio", 11, Signature::ReturnsOne},
    {"BT_QueryService", "BT_QueryService", 12, Signature::ReturnsOne},
    {"BT_SPP_Connect", "BT_SPP_Connect", 13, Signature::ReturnsOne},
    {"BT_SPP_Disconnect", "BT_SPP_Disconnect", 14, Signature::ReturnsOne},
    {"BT_SPP_SendData", "BT_SPP_SendData", 15, Signature::ReturnsOne},
}};

namespace {

template <typename Function> Function As(FARPROC address)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

CallOutcome Judge(int result, bool untouched)
{
    std::string answer = std::to_string(result);
    if (result != 1)
        answer += " (expected 1)";
    if (!untouched)
        answer += ", and it wrote through a pointer argument";
    return {result == 1 && untouched, answer};
}

} // namespace

CallOutcome CallExport(const KnownExport& known, FARPROC address)
{
    // Recognisable values behind every pointer; an adapter must leave them as they are.
    BT_DEVICE_INFO* const deviceList = reinterpret_cast<BT_DEVICE_INFO*>(0x0DE71CE0);
    BT_SERVICE_INFO* const serviceList = reinterpret_cast<BT_SERVICE_INFO*>(0x05E71CE0);
    const unsigned long countMark = 0xC0C0C0C0ul;
    unsigned char bytes[8] = {0xB7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const GUID serviceClass = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    BT_DEVICE_INFO* devices = deviceList;
    BT_SERVICE_INFO* services = serviceList;
    unsigned long count = countMark;
    auto bytesUntouched = [&bytes] {
        for (unsigned i = 0; i < sizeof bytes; ++i) {
            if (bytes[i] != (i == 0 ? 0xB7 : i))
                return false;
        }
        return true;
    };

    switch (known.signature) {
    case Signature::ListDevices: {
        int result = As<decltype(&BT_ListDevices)>(address)(1, 2, 3, &devices, &count);
        return Judge(result, devices == deviceList && count == countMark);
    }
    case Signature::ListServices: {
        int result = As<decltype(&BT_ListServices)>(address)(bytes, serviceClass, &services, &count);
        return Judge(result, services == serviceList && count == countMark && bytesUntouched());
    }
    case Signature::SppRecvData: {
        int result = As<decltype(&BT_SPP_RecvData)>(address)(bytes, bytes + 1, &count);
        return Judge(result, count == countMark && bytesUntouched());
    }
    case Signature::ReturnsOne:
        return Judge(As<int(__cdecl*)()>(address)(), true);
    case Signature::ReturnsNothing:
        As<void(__cdecl*)()>(address)();
        return {true, "returned"};
    }
    return {false, "unknown signature"};
}
