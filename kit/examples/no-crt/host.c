/* no-crt/host.c: a host of VORN.dll without a C runtime or a Windows SDK header, for toolchains that
 * have neither, such as clang-cl on Linux (see "Building a host" in the guide). It declares the few
 * KERNEL32 functions it calls itself (kernel32.def lists them for an import library), starts at
 * HostStart, and exits with 0 when every check passes. It is C89 and C++98 at once, so the kit's tests
 * build it with every toolchain, linked through either import library, with and without
 * VORN_NO_DLLIMPORT. */
#include "VORN.h"

#ifdef __cplusplus
extern "C" {
#endif
typedef void (*HostAnyFunction)(void);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) HostAnyFunction __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall FindResourceA(void* module, const char* name, const char* type);
__declspec(dllimport) void* __stdcall LoadResource(void* module, void* resource);
__declspec(dllimport) void* __stdcall LockResource(void* data);
__declspec(dllimport) unsigned long __stdcall SizeofResource(void* module, void* resource);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
#ifdef __cplusplus
}
#endif

static int failures = 0;

static void Write(const char* text)
{
    unsigned long length = 0;
    unsigned long written = 0;
    while (text[length] != '\0')
        ++length;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void Expect(int passed, const char* what)
{
    if (!passed) {
        Write("FAIL: ");
        Write(what);
        Write("\r\n");
        ++failures;
    }
}

/* A function declared __declspec(dllimport) has the address the loader put in the import table, the
 * one GetProcAddress returns. Without it, its address is the import library's thunk in the host, a
 * constant of the link. MinGW gcc declares the three decorated functions without it (see VORN.h). */
#if defined(VORN_NO_DLLIMPORT)
#define HOST_PLAIN_IMPORTED 0
#define HOST_DECORATED_IMPORTED 0
#elif defined(__GNUC__) && !defined(__clang__)
#define HOST_PLAIN_IMPORTED 1
#define HOST_DECORATED_IMPORTED 0
#else
#define HOST_PLAIN_IMPORTED 1
#define HOST_DECORATED_IMPORTED 1
#endif

static void ExpectAddress(HostAnyFunction address, int imported, void* module, const char* name)
{
    Expect((address == GetProcAddress(module, name)) == imported, name);
}
#define ExpectImported(address, module, name) ExpectAddress(address, HOST_PLAIN_IMPORTED, module, name)

/* Taken before main runs, as a host's table of functions would be. In C++ with the Microsoft ABI the C
 * runtime's start-up fills it in, and the Microsoft-ABI hosts here have no C runtime. */
#if !defined(__cplusplus) || !defined(_MSC_VER)
#define HOST_INITIALISED_AT_START
static const HostAnyFunction initAtStart = (HostAnyFunction)&BT_Init;
#endif

static void CheckPlainFunctions(void* module)
{
    const unsigned char bytes[4] = {1, 2, 3, 4};
    unsigned long count = 7;

    /* BT_Exit before BT_Init, and twice: it tears nothing down, so everything after still answers. */
    BT_Exit();
    BT_Exit();
    /* Any arguments, or none: the caller removes them and none is read. */
    Expect(BT_Init() == 1, "BT_Init()");
    Expect(BT_Init(1, 2, 3) == 1, "BT_Init(1, 2, 3)");
    Expect(BT_DUN_Dialup("555-0100", 1200L) == 1, "BT_DUN_Dialup");
    Expect(BT_DUN_Hangup() == 1, "BT_DUN_Hangup");
    Expect(BT_ListDevicesAsync(0, 0, &count) == 1, "BT_ListDevicesAsync");
    Expect(BT_OPP_SendFile(bytes, "file.txt") == 1, "BT_OPP_SendFile");
    Expect(BT_QueryDevice(bytes, &count) == 1, "BT_QueryDevice");
    Expect(BT_QueryRadio() == 1, "BT_QueryRadio");
    Expect(BT_QueryService(bytes, 4, &count, 'x') == 1, "BT_QueryService");
    Expect(BT_SPP_Connect(bytes, 1) == 1, "BT_SPP_Connect");
    Expect(BT_SPP_Disconnect(1) == 1, "BT_SPP_Disconnect");
    Expect(BT_SPP_SendData(1, bytes, 4UL, &count) == 1, "BT_SPP_SendData");
    BT_Exit();
    BT_Exit(1, &count);
    Expect(count == 7, "a plain function wrote through a pointer");
    Expect(BT_Init() == 1, "BT_Init after BT_Exit");

#ifdef HOST_INITIALISED_AT_START
    Expect(initAtStart == (HostAnyFunction)&BT_Init, "&BT_Init taken before main differs");
#endif

    ExpectImported((HostAnyFunction)&BT_DUN_Dialup, module, "BT_DUN_Dialup");
    ExpectImported((HostAnyFunction)&BT_DUN_Hangup, module, "BT_DUN_Hangup");
    ExpectImported((HostAnyFunction)&BT_Exit, module, "BT_Exit");
    ExpectImported((HostAnyFunction)&BT_Init, module, "BT_Init");
    ExpectImported((HostAnyFunction)&BT_ListDevicesAsync, module, "BT_ListDevicesAsync");
    ExpectImported((HostAnyFunction)&BT_OPP_SendFile, module, "BT_OPP_SendFile");
    ExpectImported((HostAnyFunction)&BT_QueryDevice, module, "BT_QueryDevice");
    ExpectImported((HostAnyFunction)&BT_QueryRadio, module, "BT_QueryRadio");
    ExpectImported((HostAnyFunction)&BT_QueryService, module, "BT_QueryService");
    ExpectImported((HostAnyFunction)&BT_SPP_Connect, module, "BT_SPP_Connect");
    ExpectImported((HostAnyFunction)&BT_SPP_Disconnect, module, "BT_SPP_Disconnect");
    ExpectImported((HostAnyFunction)&BT_SPP_SendData, module, "BT_SPP_SendData");
}

static void CheckDecoratedFunctions(void* module)
{
    /* Recognisable values behind every pointer: the adapter must leave them as they are. */
    struct BT_DEVICE_INFO* const deviceList = (struct BT_DEVICE_INFO*)0x0DE71CE0;
    struct BT_SERVICE_INFO* const serviceList = (struct BT_SERVICE_INFO*)0x05E71CE0;
    struct BT_DEVICE_INFO* devices = deviceList;
    struct BT_SERVICE_INFO* services = serviceList;
    unsigned long count = 7;
    const unsigned char address[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x2A, 0x11};
    unsigned char buffer[2] = {0xB7, 0xB7};
    GUID serialPort = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

    /* Every host can look them up under their exported names, with the types the header gives. */
    VORN_PFN_BT_ListDevices listDevices =
        (VORN_PFN_BT_ListDevices)GetProcAddress(module, VORN_NAME_BT_ListDevices);
    VORN_PFN_BT_ListServices listServices =
        (VORN_PFN_BT_ListServices)GetProcAddress(module, VORN_NAME_BT_ListServices);
    VORN_PFN_BT_SPP_RecvData recvData =
        (VORN_PFN_BT_SPP_RecvData)GetProcAddress(module, VORN_NAME_BT_SPP_RecvData);
    Expect(listDevices != 0 && listDevices(1, 2, 3, &devices, &count) == 1, VORN_NAME_BT_ListDevices);
    Expect(listServices != 0 && listServices(address, serialPort, &services, &count) == 1,
           VORN_NAME_BT_ListServices);
    Expect(recvData != 0 && recvData(buffer, address, &count) == 1, VORN_NAME_BT_SPP_RecvData);
    Expect(listDevices != 0 && listDevices(0, 0, 0, 0, 0) == 1, "BT_ListDevices with null pointers");
    Expect(listServices != 0 && listServices(0, serialPort, 0, 0) == 1, "BT_ListServices with null pointers");
    Expect(recvData != 0 && recvData(0, 0, 0) == 1, "BT_SPP_RecvData with null pointers");

#ifdef VORN_DECORATED_DECLARED
    /* Where the header declares them, a host calls them by their C++ names. */
    Expect(BT_ListDevices(1, 2, 3, &devices, &count) == 1, "BT_ListDevices");
    Expect(BT_ListServices(address, serialPort, &services, &count) == 1, "BT_ListServices");
    Expect(BT_SPP_RecvData(buffer, address, &count) == 1, "BT_SPP_RecvData");
    ExpectAddress((HostAnyFunction)&BT_ListDevices, HOST_DECORATED_IMPORTED, module,
                  VORN_NAME_BT_ListDevices);
    ExpectAddress((HostAnyFunction)&BT_ListServices, HOST_DECORATED_IMPORTED, module,
                  VORN_NAME_BT_ListServices);
    ExpectAddress((HostAnyFunction)&BT_SPP_RecvData, HOST_DECORATED_IMPORTED, module,
                  VORN_NAME_BT_SPP_RecvData);
#endif
    Expect(devices == deviceList && services == serviceList && count == 7 && buffer[0] == 0xB7 &&
               buffer[1] == 0xB7,
           "a decorated function wrote through a pointer");
}

/* The fixed part of the version resource that VORN.dll carries, against the header's macros. */
static void CheckVersion(void* module)
{
    const char* const resourceId = (const char*)1;
    const char* const versionType = (const char*)16;
    void* resource = FindResourceA(module, resourceId, versionType);
    const unsigned long* words =
        resource ? (const unsigned long*)LockResource(LoadResource(module, resource)) : 0;
    unsigned long size = resource ? SizeofResource(module, resource) / 4 : 0;
    const unsigned long high = ((unsigned long)VORN_VERSION_MAJOR << 16) | VORN_VERSION_MINOR;
    const unsigned long low = ((unsigned long)VORN_VERSION_PATCH << 16) | VORN_VERSION_BUILD;
    const unsigned int parts[4] = {VORN_VERSION_MAJOR, VORN_VERSION_MINOR, VORN_VERSION_PATCH,
                                   VORN_VERSION_BUILD};
    char expectedString[16];
    unsigned int length = 0;
    unsigned int part = 0;
    unsigned long i = 0;

    while (i + 6 <= size && words[i] != 0xFEEF04BDUL)
        ++i;
    Expect(i + 6 <= size, "VORN.dll has no fixed version information");
    if (i + 6 <= size) {
        Expect(words[i + 2] == high && words[i + 3] == low, "file version differs from VORN_VERSION_*");
        Expect(words[i + 4] == high && words[i + 5] == low, "product version differs from VORN_VERSION_*");
    }
    /* "major.minor.patch.build", each part in decimal, every part below 256. */
    for (part = 0; part < 4; ++part) {
        if (part > 0)
            expectedString[length++] = '.';
        if (parts[part] >= 100)
            expectedString[length++] = (char)('0' + parts[part] / 100);
        if (parts[part] >= 10)
            expectedString[length++] = (char)('0' + parts[part] / 10 % 10);
        expectedString[length++] = (char)('0' + parts[part] % 10);
    }
    expectedString[length] = '\0';
    for (i = 0; i <= length && VORN_VERSION_STRING[i] == expectedString[i]; ++i)
        ;
    Expect(i == length + 1 && sizeof VORN_VERSION_STRING == length + 1,
           "VORN_VERSION_STRING differs from VORN_VERSION_*");
    Expect(VORN_VERSION_NUM ==
               ((unsigned long)VORN_VERSION_MAJOR << 24 | (unsigned long)VORN_VERSION_MINOR << 16 |
                (unsigned long)VORN_VERSION_PATCH << 8 | VORN_VERSION_BUILD),
           "VORN_VERSION_NUM differs from VORN_VERSION_*");
}

static int RunChecks(void)
{
    void* module = GetModuleHandleA("VORN.dll");
    Expect(module != 0, "VORN.dll is not loaded");
    if (module != 0) {
        CheckPlainFunctions(module);
        CheckDecoratedFunctions(module);
        CheckVersion(module);
    }
    Write(failures == 0 ? "host: VORN.dll " VORN_VERSION_STRING " answered every check\r\n"
                        : "host: some checks failed\r\n");
    return failures == 0 ? 0 : 1;
}

int main(void) { return RunChecks(); }

/* The entry point of builds without a C runtime, such as the Microsoft-ABI build of the kit's tests. */
#ifdef __cplusplus
#define HOST_ENTRY extern "C"
#else
#define HOST_ENTRY
#endif
HOST_ENTRY void HostStart(void);
void HostStart(void) { ExitProcess((unsigned int)RunChecks()); }
