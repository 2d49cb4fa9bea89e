// The driver's timing of the current run: what the buffer switch reports of each buffer to
// the process's DriverTiming, from which the filter's clock and its time stamps read.
//
// beginBufferTiming and endBufferTiming run on the graph's thread while no buffer switch is
// admitted; noteBufferTiming runs on the driver's thread once per buffer switch that owns the
// stream, takes no lock and allocates nothing.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/driver_timing.h"

// The run's frames per second and buffer size, once the driver's buffers exist.
void beginBufferTiming(const DriverInfo &info);
// After the run: estimates are no longer live, and stay readable until the next run.
void endBufferTiming();

// `params` is the buffer switch's ASIOTime record, or null for bufferSwitch. A run whose first
// record says that sample position and system time are valid is timed by them throughout;
// otherwise by the count of buffers and the instant of each switch.
void noteBufferTiming(const ASIOTime *params);

// Driver's thread, after noteBufferTiming: the position of the buffer's first frame on the
// timing, and the epoch (TimingEstimate::epoch) that position belongs to.
int64_t bufferTimingPosition();
uint64_t bufferTimingEpoch();

// Any thread but the driver's. The current estimate includes every pair pushed so far, waiting
// for a drain that another reader has begun.
TimingEstimate captureTimingEstimate();
TimingEstimate currentCaptureTimingEstimate();
// Whether the run is timed by the driver's time records rather than the switch instants.
bool captureTimedByRecords();
// The run's input latency in frames: from a frame's capture to the buffer switch that hands
// it over, as the driver reports it.
int32_t captureInputLatency();
