// What the simulated driver module tells tests about the driver objects of one entry, through
// its export SimulatedAsioDriverCounts (found with GetProcAddress on the module that COM loaded,
// natively and under Wine): running totals since the module was loaded, so a test reads them
// before and after and compares. An object is created by its class factory and released at its
// last Release; a start is a start() that set its buffer clock going, a stop one that stopped it
// (stop, disposeBuffers or the last Release of a running object).
#pragma once

#include "platform/platform.h"

#include <cstdint>

struct SimulatedAsioCounts {
    int64_t created;
    int64_t released;
    int64_t started;
    int64_t stopped;
    bool operator==(const SimulatedAsioCounts &) const = default;
};

// Fills `counts` for the entry whose class is `clsid`: S_OK; E_POINTER; E_INVALIDARG for a
// class the module does not serve.
using SimulatedAsioCountsFunction = HRESULT(WINAPI *)(const CLSID *clsid, SimulatedAsioCounts *counts);
inline constexpr char kSimulatedAsioCountsExport[] = "SimulatedAsioDriverCounts";
