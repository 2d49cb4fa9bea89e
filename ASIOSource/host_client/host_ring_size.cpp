/*
 * Turns a duration into a whole number of driver buffers within the protocol's limits.
 */
#include "ASIOSource/host_client/host_ring_size.h"

#include "ASIOSource/host_protocol/protocol_messages.h"

#include <cmath>

uint32_t hostRingBuffers(uint32_t milliseconds, const CaptureRequest &request, double driverRate, int32_t preferredSize)
{
    // The rate the run will have: the one asked for, else the connection's, else the driver's.
    double rate = request.sampleRate > 0.0 ? request.sampleRate : request.formatRate;
    if (!(rate > 0.0))
        rate = driverRate > 0.0 ? driverRate : 44100.0;
    if (preferredSize <= 0 || !std::isfinite(rate))
        return host_protocol::kMinRingBuffers;
    // Rounded up, so that the ring is not shorter than asked: 100 ms at 48000 Hz is 4800 frames,
    // and 4800 / 512 = 9.375 gives 10 buffers, before the limits.
    const double buffers = std::ceil(static_cast<double>(milliseconds) / 1000.0 * rate / preferredSize);
    if (!(buffers > host_protocol::kMinRingBuffers))
        return host_protocol::kMinRingBuffers;
    return buffers < host_protocol::kMaxRingBuffers ? static_cast<uint32_t>(buffers) : host_protocol::kMaxRingBuffers;
}
