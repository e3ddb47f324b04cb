/*
 * Runs every check against VORN.dll's exported functions, hands each failure text to the caller's
 * reporter, and returns how many checks failed. Functions that take pointers get marked values and
 * must return 1 without writing through them, and must also return 1 when every pointer is null.
 * The plain variadic functions are called once with no arguments and once with a mixed list.
 * BT_Exit is called before BT_Init, twice, with arguments, and again just before a final BT_Init,
 * which must still answer 1.
 */
#include "host_checks.h"

#include "VORN.h"

namespace {

// Holds the caller's reporter and a running count. Each false Expect reports and counts once, so a
// function that fails two checks adds 2.
struct Checks {
    void (*report)(const char*);
    int failures;

    void Expect(bool passed, const char* failure)
    {
        if (!passed) {
            report(failure);
            ++failures;
        }
    }
};

} // namespace

int CheckAllFunctions(void (*report)(const char* failure))
{
    Checks checks{report, 0};

    // Recognisable values behind every pointer, fresh for each call: the adapter must leave them as
    // they are.
    BT_DEVICE_INFO* const deviceList = reinterpret_cast<BT_DEVICE_INFO*>(0x0DE71CE0);
    BT_SERVICE_INFO* const serviceList = reinterpret_cast<BT_SERVICE_INFO*>(0x05E71CE0);
    // Every count starts at this mark, so a write by the adapter shows as a changed value.
    const unsigned long countMark = 0xC0C0C0C0ul;
    // These are only arguments handed through, and no expected result depends on their values.
    const unsigned char address[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x2A, 0x11};
    const GUID serialPort = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

    // BT_Exit before BT_Init, and twice: it tears nothing down, so everything after still answers.
    BT_Exit();
    BT_Exit();

    {
        BT_DEVICE_INFO* devices = deviceList;
        unsigned long count = countMark;
        // The pointer and count are reset in each block, so one function's write cannot hide
        // another's.
        checks.Expect(BT_ListDevices(1, 2, 3, &devices, &count) == 1, "BT_ListDevices did not return 1");
        checks.Expect(devices == deviceList && count == countMark,
                      "BT_ListDevices wrote through its pointers");
        checks.Expect(BT_ListDevices(0, 0, 0, nullptr, nullptr) == 1,
                      "BT_ListDevices with null pointers did not return 1");
    }
    {
        BT_SERVICE_INFO* services = serviceList;
        unsigned long count = countMark;
        checks.Expect(BT_ListServices(address, serialPort, &services, &count) == 1,
                      "BT_ListServices did not return 1");
        checks.Expect(services == serviceList && count == countMark,
                      "BT_ListServices wrote through its pointers");
        checks.Expect(BT_ListServices(nullptr, serialPort, nullptr, nullptr) == 1,
                      "BT_ListServices with null pointers did not return 1");
    }
    {
        // The buffer is filled with 0xB7 so that a write into any of its four bytes shows.
        unsigned char buffer[4] = {0xB7, 0xB7, 0xB7, 0xB7};
        unsigned long count = countMark;
        checks.Expect(BT_SPP_RecvData(buffer, address, &count) == 1, "BT_SPP_RecvData did not return 1");
        checks.Expect(count == countMark && buffer[0] == 0xB7 && buffer[1] == 0xB7 && buffer[2] == 0xB7 &&
                          buffer[3] == 0xB7,
                      "BT_SPP_RecvData wrote through its pointers");
        checks.Expect(BT_SPP_RecvData(nullptr, nullptr, nullptr) == 1,
                      "BT_SPP_RecvData with null pointers did not return 1");
    }

    // The plain functions take whatever a host passes: nothing, or arguments of any kind and number.
    struct Plain {
        // The variadic type lets one loop call every function, first with no arguments and then
        // with five.
        int(VORN_CDECL* function)(...);
        const char* failure;
    };
    const Plain plain[] = {
        {BT_DUN_Dialup, "BT_DUN_Dialup did not return 1"},
        {BT_DUN_Hangup, "BT_DUN_Hangup did not return 1"},
        {BT_Init, "BT_Init did not return 1"},
        {BT_ListDevicesAsync, "BT_ListDevicesAsync did not return 1"},
        {BT_OPP_SendFile, "BT_OPP_SendFile did not return 1"},
        {BT_QueryDevice, "BT_QueryDevice did not return 1"},
        {BT_QueryRadio, "BT_QueryRadio did not return 1"},
        {BT_QueryService, "BT_QueryService did not return 1"},
        {BT_SPP_Connect, "BT_SPP_Connect did not return 1"},
        {BT_SPP_Disconnect, "BT_SPP_Disconnect did not return 1"},
        {BT_SPP_SendData, "BT_SPP_SendData did not return 1"},
    };
    for (const Plain& call : plain) {
        unsigned long count = countMark;
        checks.Expect(call.function() == 1, call.failure);
        // The second call also passes &count, so a wrong answer and a write through the pointer
        // both report the same failure text.
        checks.Expect(call.function(address, 6, &count, "text", serialPort) == 1 && count == countMark,
                      call.failure);
    }
    // BT_Exit is not in the table but gets mixed arguments too; its answer is not checked.
    BT_Exit("any", 2, "arguments");

    // One more exit just before BT_Init, which must still answer 1.
    BT_Exit();
    checks.Expect(BT_Init() == 1, "BT_Init after BT_Exit did not return 1");
    return checks.failures;
}
