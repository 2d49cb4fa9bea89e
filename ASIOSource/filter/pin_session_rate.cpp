// The pin's side of the rate that filters on one driver share (session_rate_rule.h).
#include "ASIOSource/filter/audio_output_pin.h"

int CAudioOutputPin::sessionRate() const
{
    return m_rateRule != nullptr ? m_rateRule->runningRate() : 0;
}

HRESULT CAudioOutputPin::refuseRate(int asked, int running) const
{
    return m_rateRule != nullptr ? m_rateRule->refuseRate(asked, running) : VFW_E_INVALIDMEDIATYPE;
}

uint32_t sessionRateBits(uint32_t acceptedRates, int runningRate)
{
    if (runningRate <= 0)
        return acceptedRates;
    for (int i = 0; i < kStandardRateCount; ++i) {
        if (kStandardRates[i] == runningRate)
            return acceptedRates & standardRateBit(i);
    }
    return 0;
}
