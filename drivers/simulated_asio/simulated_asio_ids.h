// Identity of the simulated ASIO driver: its COM class (also the interface identifier that
// hosts pass to CoCreateInstance, as ASIO drivers are created) and its registered name.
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

inline constexpr int32_t kSimulatedAsioDriverVersion = 1;
