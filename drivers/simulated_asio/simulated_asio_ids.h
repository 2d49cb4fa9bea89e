// Identity of the simulated ASIO drivers: the module serves two driver entries, each a COM
// class of its own (also the interface identifier that hosts pass to CoCreateInstance, as ASIO
// drivers are created) with its own registered name, under which its settings live. Two
// entries let a host run two different drivers at once in one process. DllRegisterServer
// registers the first; the second is installed on request (DllInstall, driver_registration.h).
#pragma once

#include "platform/platform.h"

#include <cstdint>

// {6CB05FED-90AD-407C-AAF7-D3B4BE7EC83C}
inline constexpr CLSID CLSID_SimulatedAsioDriver = {
    0x6CB05FED, 0x90AD, 0x407C, {0xAA, 0xF7, 0xD3, 0xB4, 0xBE, 0x7E, 0xC8, 0x3C}};

inline constexpr char kSimulatedAsioClsidText[] = "{6CB05FED-90AD-407C-AAF7-D3B4BE7EC83C}";

// The name under HKEY_LOCAL_MACHINE\software\asio and the driver's description, so also the
// display name by which hosts select it.
inline constexpr char kSimulatedAsioDriverName[] = "Simulated ASIO Driver";

// The second entry. {34D58811-72BE-44B9-B75E-26653D92DB7B}
inline constexpr CLSID CLSID_SimulatedAsioDriver2 = {
    0x34D58811, 0x72BE, 0x44B9, {0xB7, 0x5E, 0x26, 0x65, 0x3D, 0x92, 0xDB, 0x7B}};
inline constexpr char kSimulatedAsioClsidText2[] = "{34D58811-72BE-44B9-B75E-26653D92DB7B}";
inline constexpr char kSimulatedAsioDriverName2[] = "Simulated ASIO Driver 2";

struct SimulatedDriverEntry {
    const CLSID *clsid;
    const char *clsidText;
    const char *name;
};

inline constexpr int kSimulatedDriverEntryCount = 2;
inline constexpr SimulatedDriverEntry kSimulatedDriverEntries[kSimulatedDriverEntryCount] = {
    {&CLSID_SimulatedAsioDriver, kSimulatedAsioClsidText, kSimulatedAsioDriverName},
    {&CLSID_SimulatedAsioDriver2, kSimulatedAsioClsidText2, kSimulatedAsioDriverName2},
};

// The entry whose class is `clsid`, or -1.
inline int simulatedDriverEntryOf(REFCLSID clsid) {
    for (int i = 0; i < kSimulatedDriverEntryCount; ++i) {
        if (IsEqualCLSID(clsid, *kSimulatedDriverEntries[i].clsid)) return i;
    }
    return -1;
}

inline constexpr int32_t kSimulatedAsioDriverVersion = 1;
