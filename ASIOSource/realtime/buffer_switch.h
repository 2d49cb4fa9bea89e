// The host callbacks that a driver calls on its own thread, and the capture step they share.
// Each driver session has its own set (callback_trampolines.h forwards to the functions
// taking a session); the free callbacks without a session are the first session's, through
// which tests drive the path by hand. Only the capture engine and its tests include this
// header; the filter sees sessions through capture_service.h.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/conversion/sample_types.h"

#include <cstddef>
#include <cstdint>

class DriverSession;

void sessionBufferSwitch(DriverSession &session, int32_t index);
ASIOTime *sessionBufferSwitchTimeInfo(DriverSession &session, ASIOTime *params, int32_t index);
void sessionSampleRateDidChange(DriverSession &session, ASIOSampleRate rate);
int32_t sessionAsioMessage(DriverSession &session, int32_t selector, int32_t value);

void bufferSwitch(int32_t index, ASIOBool directProcess);
ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool directProcess);
void sampleRateDidChange(ASIOSampleRate rate);
int32_t asioMessage(int32_t selector, int32_t value, void *message, double *opt);

// Gathers, stamps, converts and delivers the ready half `index` of the session's buffers to
// each of its subscribers.
void processBuffer(DriverSession &session, int32_t index);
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

// Called on a host or graph thread with the engine's lock held. beginCaptureRun opens a run:
// the callback-mode latch, the once-per-run message, the restart request and the
// buffer-switch count are reset and buffer switches are admitted. resumeCaptureRun admits
// them again after a restart inside the run, with only the latch reset.
// prepareSessionBuffers fixes, once the driver's buffers exist (`info`), from which halves
// each input is gathered and which output halves the time-info callback clears, and begins
// the session's timing. planSubscriber fixes, while subscriber place `place` is empty, which
// inputs it takes (`count` from `firstBuffer`) and which converter runs for each into
// `output`. endCaptureRun, after the driver's stop, refuses further buffer switches, waits
// for one in progress and forgets the driver's buffers.
void beginCaptureRun(DriverSession &session);
void resumeCaptureRun(DriverSession &session);
void prepareSessionBuffers(DriverSession &session, const DriverInfo &info);
void planSubscriber(DriverSession &session, int32_t place, int32_t firstBuffer, int32_t count,
                    OutputSampleFormat output);
void endCaptureRun(DriverSession &session);
// Waits until no buffer switch of the session is in progress: a subscriber that has just left
// its place is then no longer used.
void waitForBufferSwitch(DriverSession &session);
// The rate the run started at, which sampleRateDidChange holds a new rate against.
void setRunRate(DriverSession &session, double rate);

// The first session's, for tests driving it by hand: prepareBufferPlans prepares its buffers
// from `info` and plans its first subscriber place for every input in `output`.
void beginCaptureRun();
void resumeCaptureRun();
void prepareBufferPlans(const DriverInfo &info, OutputSampleFormat output = OutputSampleFormat::int16);
void endCaptureRun();
void setRunRate(double rate);

// What a session's monitor thread reads of the buffer-switch path, all lock-free.
// Buffer switches of the run's callback family since the run began, and whether one is in
// progress; a switch of the other family, refused by the latch, counts for neither.
int64_t bufferSwitchCount(DriverSession &session);
bool bufferSwitchInProgress(DriverSession &session);
bool takeUnsupportedFormatNotice(DriverSession &session);  // true once per run that met an unsupported format
bool restartRequested(DriverSession &session);  // a reset or resync request, or a rate change, is pending
void clearRestartRequest(DriverSession &session);
// The same of the first session.
int64_t bufferSwitchCount();
bool bufferSwitchInProgress();
bool takeUnsupportedFormatNotice();
bool restartRequested();
void clearRestartRequest();

// The allocator of the buffer-switch path. It must return memory that free() releases;
// tests replace it to make an allocation fail.
extern void *(*captureMalloc)(size_t bytes);
