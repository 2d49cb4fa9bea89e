/*
 * Queries the filter for its configuration interface, takes one reading of the clock statistics
 * and formats it. A filter without the interface and one with no timing yet get different
 * sentences, so the caller has a line to print in each case.
 */
#include "tools/asio_record/clock_report.h"

#include "asiosource/asiosource.h"

#include <cstdio>

std::string clockReport(IBaseFilter *source) {
    IPLASIOSourceConfig *config = nullptr;
    if (FAILED(source->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config))))
        return "driver clock: not reported by this filter\n";
    PLASIOClockStatistics statistics{};
    const HRESULT hr = config->GetClockStatistics(&statistics);
    config->Release();
    if (FAILED(hr) || !statistics.timingKnown) return "driver clock: not measured\n";
    char line[160];
    // The plus flag shows the sign of a fast clock as well; 290 microseconds of jitter prints as
    // 0.29 ms.
    std::snprintf(line, sizeof line, "driver clock: %+.1f ppm against the system clock, jitter %.2f ms RMS (%s)\n",
                  statistics.driverRatePpm, statistics.jitterMicroseconds / 1000.0,
                  statistics.fromTimeRecords ? "from the driver's time records" : "from the buffer switches");
    return line;
}
