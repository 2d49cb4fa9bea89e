// The records that the capture engine shares with the filter: a driver's facts, a filter's
// request and capture record, and one buffer of samples.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/asio/standard_rates.h"
#include "ASIOSource/asio/output_sample_format.h"

#include <atomic>
#include <cstdint>

struct IPLLiveAudioSource;
class CaptureEvents;
class DriverSession;
class CaptureRing;
struct SessionStream;

// Most input buffers and most output buffers created for one driver (a session opens all of
// its inputs up to this many), most inputs one record captures, and the inputs a record takes
// when its request names no count.
inline constexpr int32_t kMaxInputBuffers = 256;
inline constexpr int32_t kMaxOutputBuffers = 32;
inline constexpr int32_t kMaxCapturedInputs = 64;
inline constexpr int32_t kDefaultInputBuffers = 32;

// The facts about one driver, as read while it is loaded.
struct DriverInfo {
    ASIODriverInfo identity;
    int32_t numInputChannels;
    int32_t numOutputChannels;
    int32_t minSize;
    int32_t maxSize;
    int32_t preferredSize;  // frames per buffer switch: the buffers are created with this size
    int32_t granularity;
    double sampleRate;
    bool outputReadySupported;
    int32_t inputLatency;
    int32_t outputLatency;
    int32_t numInputBuffers;   // the inputs with buffers: all of a session's, at most 256
    int32_t numOutputBuffers;  // min(numOutputChannels, 32)
    // Inputs 0 .. numInputBuffers-1 first, then outputs 0 .. numOutputBuffers-1.
    ASIOBufferInfo bufferInfos[kMaxInputBuffers + kMaxOutputBuffers];
    // One entry per bufferInfos entry, same index. A probe fills the first entries with
    // inputs 0 .. min(numInputChannels, 256)-1.
    ASIOChannelInfo channelInfos[kMaxInputBuffers + kMaxOutputBuffers];
    // Which of kStandardRates the driver said it can run at (canSampleRate), as standardRateBit
    // bits; read by a probe.
    uint32_t acceptedRates;
};

// What a filter asks of the next start of capture.
struct CaptureRequest {
    double sampleRate;   // asked of the driver; 0 asks for 44100 Hz where the driver can run at it
    int32_t firstInput;  // the first input channel captured
    int32_t inputCount;  // inputs captured from firstInput on (at most 64); 0 takes all there are, at most 32
    OutputSampleFormat outputFormat = OutputSampleFormat::int16;  // what the buffers hold
    // The rate the buffers are said to have (the connection's format), whether or not it was
    // asked for; a running session at another rate refuses the record. 0: any.
    double formatRate = 0.0;
};

// One filter's capture record: a subscriber of a driver session while it captures. A new
// record is all zero; a reset (start and stop of capture) clears everything from pcmBuffer
// to frameDuration and keeps sink, request, events, ring and timingSession.
struct CaptureState {
    IPLLiveAudioSource *sink;  // no reference counted; while null no buffer is produced
    CaptureRequest request;    // written by the filter while no run of this record is active
    uint8_t *pcmBuffer;        // interleaved samples of one buffer, C heap, owned here
    int32_t pcmBufferBytes;
    // The ready half of each input buffer; one entry for every input buffer created.
    const void *channelBuffers[kMaxCapturedInputs];
    int32_t sampleType;    // the type of the record's first input; each is converted by its own type
    int32_t channelCount;  // the inputs this record captures (its range of the session's buffers)
    int32_t sampleRate;    // Hz, truncated
    int32_t bufferFrames;  // preferredSize
    int64_t startTime;     // 100 ns units
    int64_t stopTime;
    int64_t frameDuration;  // 0 until the first buffer after a reset computes it
    // Told of failures and restarts of this record's runs; no reference counted; may be null.
    CaptureEvents *events;
    // The subscriber's ring (not owned; survives a reset like sink). While set, each buffer is
    // converted into a slot of it instead of being pushed to sink; startCapture sizes it.
    CaptureRing *ring;
    // The session whose timing the record's clock reads (through the in-process
    // CaptureService): set when the record joins one and kept after it leaves, until it joins
    // another. Any thread reads it.
    std::atomic<SessionStream *> timingSession;
    // The session the record subscribes to (null while it does not) and its place there.
    // Written under the engine's lock.
    DriverSession *session;
    int32_t subscriberPlace;
    // The record of a service that reaches the engine through the in-process service and keeps
    // its own facts about the subscriber beside it (the routing between the session host and
    // this process). The engine never reads or resets it.
    void *serviceRecord;
};

// One buffer of interleaved samples in the run's output format. The receiver owns data and
// frees it with free().
struct AudioFrame {
    uint8_t *data;
    int32_t byteCount;
    int64_t startTime;
    int64_t stopTime;
    // Where its first frame lies on the driver's timing (buffer_timing.h): the frame position
    // and the epoch of the driver's count that position belongs to.
    int64_t firstFrame = 0;
    uint64_t timingEpoch = 0;
    int32_t frameCount = 0;  // frames in data
};
