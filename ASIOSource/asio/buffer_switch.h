// The host callbacks that the driver calls on its own thread, and the capture step they
// share. Only the capture engine and its tests include this header; the filter sees the
// engine through capture_engine.h.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/sample_types.h"

#include <cstddef>
#include <cstdint>

void bufferSwitch(int32_t index, ASIOBool directProcess);
ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool directProcess);
void sampleRateDidChange(ASIOSampleRate rate);
int32_t asioMessage(int32_t selector, int32_t value, void *message, double *opt);

// Gathers, stamps, converts and delivers the ready half `index` of currentCaptureState's buffers.
void processBuffer(int32_t index);

// Fills `frame` with a heap copy of `byteCount` bytes of `source` and the two times. When the
// copy cannot be allocated, frame->data is null.
AudioFrame *makeAudioFrame(AudioFrame *frame, const void *source, int32_t byteCount, int64_t startTime,
                           int64_t stopTime);

// One buffer's time stamp step in 100 ns units, computed in single precision.
int64_t frameDurationFor(int32_t bufferFrames, int32_t sampleRate);
// True for the sample types of the first input whose buffers show "Unsupported ASIO format"
// instead of being converted.
bool sampleTypeIsUnsupported(int32_t sampleType);

// Bytes per sample with which an output of `sampleType` is silenced; 0 when it is left alone.
int32_t outputSampleWidth(int32_t sampleType);

// Called on the graph's thread. beginCaptureRun opens a run: the callback-mode latch, the
// once-per-run message, the restart request and the buffer-switch count are reset and buffer
// switches are admitted. resumeCaptureRun admits them again after a restart inside the run,
// with only the latch reset.
// prepareBufferPlans fixes, once the driver's buffers exist, from which halves each input is
// gathered, which converter runs for each input into `output`, and which output halves the
// time-info callback clears. endCaptureRun, after the
// driver's stop, refuses further buffer switches, waits for one in progress and forgets the
// driver's buffers.
void beginCaptureRun();
void resumeCaptureRun();
void prepareBufferPlans(const DriverInfo &info, OutputSampleFormat output = OutputSampleFormat::int16);
void endCaptureRun();
// The rate the run started at, which sampleRateDidChange holds a new rate against.
void setRunRate(double rate);

// What the run's monitor thread reads of the buffer-switch path, all lock-free.
int64_t bufferSwitchCount();      // buffer switches admitted since the run began
bool bufferSwitchInProgress();
bool takeUnsupportedFormatNotice();  // true once per run that met an unsupported format
bool restartRequested();          // a reset or resync request, or a rate change, is pending
void clearRestartRequest();

// The allocator of the buffer-switch path. It must return memory that free() releases;
// tests replace it to make an allocation fail.
extern void *(*captureMalloc)(size_t bytes);
