// The interface and identifiers of the small in-process server that the COM
// activation tests load from the registry.
#pragma once

#include "platform/platform.h"

inline constexpr CLSID CLSID_TestComServer = {
    0x5B1E0D2A, 0x3C47, 0x4F0E, {0x9A, 0x61, 0x2D, 0x7C, 0x10, 0x44, 0xE8, 0x3B}};
inline constexpr IID IID_ITestProbe = {0x5B1E0D2B, 0x3C47, 0x4F0E, {0x9A, 0x61, 0x2D, 0x7C, 0x10, 0x44, 0xE8, 0x3B}};

// What an object of the test server tells about the module it lives in.
struct ITestProbe : public IUnknown {
    // The path of the module, from the handle its DllMain received.
    STDMETHOD(GetModulePath)(LPSTR path, DWORD size) PURE;
    // The module's handle, as its DllMain received it.
    STDMETHOD_(HMODULE, GetModule)() PURE;
    // How many times DllMain saw DLL_PROCESS_ATTACH.
    STDMETHOD_(LONG, GetAttachCount)() PURE;
};

// The server's file name, which the tests find beside their executable.
#ifdef _WIN32
inline constexpr const char testComServerFileName[] = "test_com_server.dll";
#else
inline constexpr const char testComServerFileName[] = "test_com_server.so";
#endif
