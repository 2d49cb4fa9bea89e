// The buffer-switch path: what a driver's thread does with each buffer of a session.
//
// Thread contract. sessionBufferSwitch, sessionBufferSwitchTimeInfo, sessionSampleRateDidChange,
// sessionAsioMessage and processBuffer run on an ASIO driver's callback thread, once per
// hardware buffer, between the driver's start and the return of its stop; the session's
// callback trampolines (session/callback_trampolines.h) call them after CallbackEntry
// (session_stream.h) has found the call current. Each session has its own SessionStream. The
// path reads the stream's facts and plans (written on a host or graph thread before the driver
// starts, or before a subscriber's place is filled) and writes only the subscribers' stream
// fields, the stream's switch state, its timing and the producer's side of each subscriber's
// ring. It takes no lock, makes no blocking system call and waits for nothing downstream.
// Each buffer is converted from the driver's halves straight into a slot of each subscriber's
// ring, by that subscriber's plan (its range of inputs, its output format), and queued for the
// subscriber's delivery thread: no heap call, no copy in between, and a subscriber whose ring
// is full drops its own buffer only. A subscriber without a ring gets the buffer through the
// sink's PushFrame on this thread, as for other callers of that interface: the conversion
// buffer is allocated at the first buffer that reaches conversion and one heap copy per
// buffer, which the sink frees. A failed allocation drops that buffer and nothing else. It
// reports each buffer's timing to the stream's BufferTiming (a few stores into its ring). What
// must happen elsewhere (the "Unsupported ASIO format" box, a restart the driver asks for) it
// only flags in an atomic for the session's monitor thread, which also watches the count of
// buffer switches to notice a driver that has stopped calling back.
//
// Drivers do not always keep to their contract, so a buffer switch is only admitted while a
// run is open and while no other buffer switch of the session is in progress: one that comes
// after the stop returned, from a second thread at the same time, from inside another
// callback, or with a half other than 0 or 1 does nothing. endCaptureRun closes the run and
// waits for a buffer switch in progress before anything it uses is freed, which also covers a
// driver whose stop returns while its callback still runs; a leaving subscriber empties its
// place and waits the same way.
//
// The other functions here run on a host, graph or monitor thread, as each one says.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/conversion/sample_types.h"
#include "ASIOSource/realtime/session_stream.h"

#include <cstddef>
#include <cstdint>

// The driver's thread: one session's host callbacks.
void sessionBufferSwitch(SessionStream &stream, int32_t index);
ASIOTime *sessionBufferSwitchTimeInfo(SessionStream &stream, ASIOTime *params, int32_t index);
void sessionSampleRateDidChange(SessionStream &stream, ASIOSampleRate rate);
int32_t sessionAsioMessage(SessionStream &stream, int32_t selector, int32_t value);

// Gathers, stamps, converts and delivers the ready half `index` of the session's buffers to
// each of its subscribers.
void processBuffer(SessionStream &stream, int32_t index);

// Fills `buffer` with a heap copy of `byteCount` bytes of `source` and the two times. When the
// copy cannot be allocated, buffer->data is null.
AudioFrame *makeAudioFrame(AudioFrame *buffer, const void *source, int32_t byteCount, int64_t startTime,
                           int64_t stopTime);

// One buffer's time stamp step in 100 ns units, computed in single precision.
int64_t frameDurationFor(int32_t bufferFrames, int32_t sampleRate);
// True for the sample types of the first input whose buffers show "Unsupported ASIO format"
// instead of being converted.
bool sampleTypeIsUnsupported(int32_t sampleType);

// Bytes per sample with which an output of `sampleType` is silenced; 0 when it is left alone.
int32_t outputSampleWidth(int32_t sampleType);

// Called on a host, graph or monitor thread by the session's steps, with the session's mutex
// held (driver_session.h), while no buffer switch uses what they change. beginCaptureRun opens
// a run: the callback-mode latch, the once-per-run message, the restart request and the
// buffer-switch count are reset and buffer switches are admitted. resumeCaptureRun admits
// them again after a restart inside the run, with only the latch reset.
// prepareSessionBuffers fixes, once the driver's buffers exist (`info`), from which halves
// each input is gathered and which output halves the time-info callback clears, and begins
// the session's timing. planSubscriber fixes, while subscriber place `place` is empty, which
// inputs it takes (`count` from `firstBuffer`) and which converter runs for each into
// `output`. endCaptureRun, after the driver's stop, refuses further buffer switches, waits
// for one in progress and forgets the driver's buffers.
void beginCaptureRun(SessionStream &stream);
void resumeCaptureRun(SessionStream &stream);
void prepareSessionBuffers(SessionStream &stream, const DriverInfo &info);
void planSubscriber(SessionStream &stream, int32_t place, int32_t firstBuffer, int32_t count,
                    OutputSampleFormat output);
void endCaptureRun(SessionStream &stream);
// Waits until no buffer switch of the session is in progress: a subscriber that has just left
// its place is then no longer used.
void waitForBufferSwitch(SessionStream &stream);
// The rate the run started at, which sampleRateDidChange holds a new rate against.
void setRunRate(SessionStream &stream, double rate);

// What a session's monitor thread reads of the buffer-switch path, all lock-free.
// Buffer switches of the run's callback family since the run began, and whether one is in
// progress; a switch of the other family, refused by the latch, counts for neither.
int64_t bufferSwitchCount(SessionStream &stream);
bool bufferSwitchInProgress(SessionStream &stream);
bool takeUnsupportedFormatNotice(SessionStream &stream);  // true once per run that met an unsupported format
bool restartRequested(SessionStream &stream);  // a reset or resync request, or a rate change, is pending
void clearRestartRequest(SessionStream &stream);
