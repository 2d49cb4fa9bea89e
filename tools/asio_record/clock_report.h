// What the recorder says of the sound card's clock after a recording: the driver's rate
// against the system clock and the jitter of its timing, as the filter measured them.
#pragma once

#include "platform/platform.h"

#include <string>

// One line, ending in a newline: "driver clock: +1000.2 ppm against the system clock, jitter
// 0.29 ms RMS (from the driver's time records)", or why there is no figure.
std::string clockReport(IBaseFilter *source);
