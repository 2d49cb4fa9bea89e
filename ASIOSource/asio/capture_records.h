// The records that the capture engine shares with the filter, and the module-wide state
// through which the driver's callbacks reach them. ASIO callbacks carry no context
// argument, so the callbacks find their record through currentCaptureState alone.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/asio/standard_rates.h"
#include "ASIOSource/asio/sample_types.h"

#include <cstdint>

struct IPLLiveAudioSource;
class CaptureEvents;
class FrameRing;

// Most input buffers and most output buffers created for one driver: a capture takes a range
// of up to 64 inputs when its request names the count, of up to kDefaultInputBuffers when not.
inline constexpr int32_t kMaxInputBuffers = 64;
inline constexpr int32_t kMaxOutputBuffers = 32;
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
    int32_t numInputBuffers;   // the requested inputs, at most 64
    int32_t numOutputBuffers;  // min(numOutputChannels, 32)
    // Inputs 0 .. numInputBuffers-1 first, then outputs 0 .. numOutputBuffers-1.
    ASIOBufferInfo bufferInfos[kMaxInputBuffers + kMaxOutputBuffers];
    // One entry per bufferInfos entry, same index. A probe fills the first entries with
    // inputs 0 .. min(numInputChannels, 64)-1.
    ASIOChannelInfo channelInfos[kMaxInputBuffers + kMaxOutputBuffers];
    // Which of kStandardRates the driver said it can run at (canSampleRate), as standardRateBit
    // bits; read by a probe.
    uint32_t acceptedRates;
};

// What a filter asks of the next start of capture.
struct CaptureRequest {
    double sampleRate;   // asked of the driver; 0 asks for 44100 Hz where the driver can run at it
    int32_t firstInput;  // the first input channel captured
    int32_t inputCount;  // inputs captured from firstInput on, at most 64; 0 takes all there are, at most 32
    OutputSampleFormat outputFormat = OutputSampleFormat::int16;  // what the frames hold
};

// One filter's capture record. A new record is all zero; a reset (start and stop of
// capture) clears everything from floatBuffer to frameDuration and keeps callbacks, sink,
// request, events and ring.
struct CaptureState {
    ASIOCallbacks callbacks;
    IPLLiveAudioSource *sink;  // no reference counted; while null no frame is produced
    CaptureRequest request;    // written by the filter while no run of this record is active
    float *floatBuffer;        // not used by the fused conversion: stays null
    int32_t floatBufferBytes;
    uint8_t *pcmBuffer;        // interleaved samples of one buffer, C heap, owned here
    int32_t pcmBufferBytes;
    // The ready half of each input buffer; one entry for every input buffer created.
    const void *channelBuffers[kMaxInputBuffers];
    int32_t sampleType;    // channelInfos[0].type; each input is converted by its own type
    int32_t channelCount;  // input buffers created (the requested inputs, at most 64)
    int32_t sampleRate;    // Hz, truncated
    int32_t bufferFrames;  // preferredSize
    int64_t startTime;     // 100 ns units
    int64_t stopTime;
    int64_t frameDuration;  // 0 until the first buffer after a reset computes it
    // Told of failures and restarts of this record's runs; no reference counted; may be null.
    CaptureEvents *events;
    // The subscriber's ring (not owned; survives a reset like sink). While set, each buffer is
    // converted into a slot of it instead of being pushed to sink; startCapture sizes it.
    FrameRing *ring;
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

// The driver the engine talks to; null when there is none.
extern IASIO *currentDriver;
// The record of the driver being captured from; read by the callbacks.
extern DriverInfo activeDriverInfo;
// The record the callbacks act on; null when there is none.
extern CaptureState *currentCaptureState;
// Which callback family owns the stream: 0 undecided, 1 bufferSwitchTimeInfo, 2 bufferSwitch.
extern int32_t callbackMode;
