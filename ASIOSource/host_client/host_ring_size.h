// How many driver buffers a subscriber's ring in the session host holds: as many as the pin's
// ring duration takes at the run's rate, in buffers of the driver's preferred size.
#pragma once

#include "ASIOSource/asio/capture_records.h"

#include <cstdint>

// `preferredSize` 0 (the probe did not read it) takes the protocol's least.
uint32_t hostRingBuffers(uint32_t milliseconds, const CaptureRequest &request, double driverRate, int32_t preferredSize);
