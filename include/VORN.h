// VORN.dll, the host interface.
//
// VORN.dll is an adapter of the BT_ Bluetooth programming interface that reaches no Bluetooth stack:
// every function answers at once. The fourteen functions with a result return 1; BT_Exit returns
// nothing. None of them reads its arguments or writes through a pointer it is given, so whatever the
// host passes keeps its value, and null pointers are fine.
//
// All functions use the cdecl convention: the caller removes the arguments. The first three are
// exported under their C++ (Microsoft-decorated) names, so they are declared here with exactly the
// types those names encode; the other twelve have plain C names. Link against VORN.lib (MSVC-style
// toolchains) or libVORN.dll.a (MinGW), or look the functions up with GetProcAddress: the decorated
// names are exported by the DLL as written in the VORN_MSVC_NAME labels below.
#ifndef VORN_H
#define VORN_H

#ifndef __cplusplus
#error "VORN.h declares C++ functions; include it from C++"
#endif

#if defined(_WIN32)
#define VORN_CDECL __cdecl
#else
#define VORN_CDECL
#endif

// MinGW compilers mangle C++ names their own way, so they would look for the first three functions
// under names VORN.dll does not export; an assembler label gives them the Microsoft names instead.
// Compilers with the Microsoft ABI produce those names from the declarations themselves.
#if defined(_WIN32) && !defined(_MSC_VER)
#define VORN_LABEL_TEXT(text) #text
#define VORN_LABEL_PREFIX(prefix) VORN_LABEL_TEXT(prefix)
#if defined(__clang__)
#define VORN_MSVC_NAME(name) __asm__(VORN_LABEL_PREFIX(__USER_LABEL_PREFIX__) name)
#else
// GCC hands the label to the assembler as it is, which needs the "?" and "@" quoted.
#define VORN_MSVC_NAME(name) __asm__("\"" VORN_LABEL_PREFIX(__USER_LABEL_PREFIX__) name "\"")
#endif
#else
#define VORN_MSVC_NAME(name)
#endif

// The platform's GUID, passed by value to BT_ListServices. The Windows headers define the same
// structure under the same guard, so this header may come before or after them.
#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    unsigned long Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
} GUID;
#endif

// Records named by the interface. The adapter never reads, writes or allocates one, so their
// contents are not part of this interface.
struct BT_DEVICE_INFO;
struct BT_SERVICE_INFO;

// Ordinal 1. Returns 1.
int VORN_CDECL BT_ListDevices(unsigned long, unsigned long, unsigned long, BT_DEVICE_INFO**, unsigned long*)
    VORN_MSVC_NAME("?BT_ListDevices@@YAHKKKPAPAUBT_DEVICE_INFO@@PAK@Z");

// Ordinal 2. Returns 1.
int VORN_CDECL BT_ListServices(const unsigned char* const, _GUID, BT_SERVICE_INFO**, unsigned long*)
    VORN_MSVC_NAME("?BT_ListServices@@YAHQBEU_GUID@@PAPAUBT_SERVICE_INFO@@PAK@Z");

// Ordinal 3. Returns 1.
int VORN_CDECL BT_SPP_RecvData(void*, const unsigned char*, unsigned long*)
    VORN_MSVC_NAME("?BT_SPP_RecvData@@YAHPAXPBEPAK@Z");

// The plain-named functions. The export table fixes only their names, so they are declared without
// parameters; a host may pass arguments all the same (the caller removes them, and none is read).
extern "C" {
int VORN_CDECL BT_DUN_Dialup(void);        // ordinal 4, returns 1
int VORN_CDECL BT_DUN_Hangup(void);        // ordinal 5, returns 1
void VORN_CDECL BT_Exit(void);             // ordinal 6, returns nothing and releases nothing
int VORN_CDECL BT_Init(void);              // ordinal 7, returns 1
int VORN_CDECL BT_ListDevicesAsync(void);  // ordinal 8, returns 1
int VORN_CDECL BT_OPP_SendFile(void);      // ordinal 9, returns 1
int VORN_CDECL BT_QueryDevice(void);       // ordinal 10, returns 1
int VORN_CDECL BT_QueryRadio(void);        // ordinal 11, returns 1
int VORN_CDECL BT_QueryService(void);      // ordinal 12, returns 1
int VORN_CDECL BT_SPP_Connect(void);       // ordinal 13, returns 1
int VORN_CDECL BT_SPP_Disconnect(void);    // ordinal 14, returns 1
int VORN_CDECL BT_SPP_SendData(void);      // ordinal 15, returns 1
}

#endif
