// What a pin asks its filter about the driver session it would join. Filters on one driver
// share its rate: while a session runs on the filter's driver, only its rate can be chosen or
// connected, and a refusal of another one names the rate for the host
// (IPLASIOSourceConfig::GetLastRunError). Called with the filter's lock held.
#pragma once

#include "platform/platform.h"

class SessionRateRule {
public:
    // The rate of the session running on the filter's driver; 0 while none runs.
    virtual int runningRate() = 0;
    // Keeps why `asked` Hz cannot be had beside the session at `running` Hz; returns the
    // HRESULT that says so, ASIOSOURCE_E_RATE_IN_USE.
    virtual HRESULT refuseRate(int asked, int running) = 0;

protected:
    ~SessionRateRule() = default;
};
