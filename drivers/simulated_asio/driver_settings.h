// The simulated driver's settings and where they come from. Each setting can be given as a
// value under the driver's own registry key (HKEY_LOCAL_MACHINE\software\asio\<driver name>,
// REG_SZ text, or REG_DWORD for the numeric ones) and as an environment variable, which wins
// over the registry. They are read at every init, so a change applies to the next driver
// object that is initialised.
//
//   registry value   environment variable     default          accepted
//   Inputs           SIMASIO_INPUTS           2                0 to 64
//   Outputs          SIMASIO_OUTPUTS          2                0 to 64
//   SampleRate       SIMASIO_SAMPLE_RATE      48000            above 0, at most 768000 (Hz)
//   AcceptedRates    SIMASIO_ACCEPTED_RATES   44100            rates separated by commas or
//                                                              spaces; SampleRate is always
//                                                              accepted besides them
//   BufferSize       SIMASIO_BUFFER_SIZE      512              1 to 16384 frames (preferred
//                                                              size; any size in that range
//                                                              is accepted by createBuffers)
//   SampleType       SIMASIO_SAMPLE_TYPE      ASIOSTInt32LSB   a code (18) or a name
//                                                              (ASIOSTInt32LSB or Int32LSB)
//                                                              of any ASIO type, the one-bit
//                                                              DSD ones included; of every
//                                                              output and of the inputs that
//                                                              InputSampleTypes leaves out
//   Signal           SIMASIO_SIGNAL           tone             "tone" or "pattern"
//   Overrun          SIMASIO_OVERRUN          off              "on" (or 1): buffers run on the
//                                                              clock like hardware, and those
//                                                              due while a host holds a
//                                                              callback too long are lost;
//                                                              "off" (or 0): a late callback
//                                                              delays the next one
//   ClockOffset      SIMASIO_CLOCK_OFFSET     0                the crystal's error in ppm,
//                                                              -100000 to 100000: at +1000
//                                                              the buffers come 0.1 % early
//   Jitter           SIMASIO_JITTER           0                milliseconds, 0 to 50: each
//                                                              callback comes up to this much
//                                                              early or late
//   InputSampleTypes SIMASIO_INPUT_SAMPLE_TYPES (none)         types as for SampleType,
//                                                              separated by commas or spaces:
//                                                              input 0's, input 1's, ...
//   ResetAfter       SIMASIO_RESET_AFTER      0                buffers, 0 to 1000000: after this
//                                                              many buffers of a stream the
//                                                              driver asks the host for a reset
//                                                              and from then on prefers
//                                                              ResetBufferSize, as when a user
//                                                              changes the size in a control
//                                                              panel; once per process; 0 never
//   ResetBufferSize  SIMASIO_RESET_BUFFER_SIZE 0               1 to 16384 frames, or 0 for
//                                                              BufferSize
//   SilentAfter      SIMASIO_SILENT_AFTER     0                buffers, 0 to 1000000: each
//                                                              stream stops calling back after
//                                                              this many; 0 never
//   RateChangeAfter  SIMASIO_RATE_CHANGE_AFTER 0               buffers, 0 to 1000000: after this
//                                                              many buffers of a stream an
//                                                              external clock takes over at
//                                                              ChangedRate, the only rate the
//                                                              driver then accepts, and the
//                                                              host is told; once per process
//   ChangedRate      SIMASIO_CHANGED_RATE     96000            the external clock's rate
//   FailStart        SIMASIO_FAIL_START       off              "on" (or 1): start refuses with
//                                                              ASE_HWMalfunction
//   SignalChannelOffset SIMASIO_SIGNAL_CHANNEL_OFFSET 0        0 to 1000: input c carries the
//                                                              signal of channel c + offset, so
//                                                              that two drivers differ
//   TimeStamps       SIMASIO_TIME_STAMPS      buffer           "buffer": a buffer's system time
//                                                              is the instant it was due;
//                                                              "callback": the millisecond
//                                                              timer read at its callback, as
//                                                              wineasio stamps its buffers
//   SkipEvery        SIMASIO_SKIP_EVERY       0                buffers, 0 to 1000000: after
//                                                              every this many callbacks the
//                                                              driver skips SkipBuffers cycles
//                                                              without calling back and without
//                                                              counting them in its sample
//                                                              position, as wineasio does when
//                                                              JACK skips a late client; 0 never
//   SkipBuffers      SIMASIO_SKIP_BUFFERS     4                cycles skipped each time, 1 to
//                                                              1000
//   SingleClient     SIMASIO_SINGLE_CLIENT    off              "on" (or 1): the card serves one
//                                                              driver object at a time, as most
//                                                              drivers do: while one holds it
//                                                              (from its successful init to its
//                                                              release or a failed init), the
//                                                              init of another in any process
//                                                              fails with "device in use"
//                                                              (device_claim.h); "off" (or 0):
//                                                              any number at once
//   FaultAfter       SIMASIO_FAULT_AFTER      0                buffers, 0 to 1000000: the
//                                                              callback after this many of a
//                                                              stream writes through a null
//                                                              pointer inside the buffer
//                                                              switch, a real access violation
//                                                              in the process that hosts the
//                                                              driver, as a faulty driver does;
//                                                              0 never
//   HangStop         SIMASIO_HANG_STOP        off              "on" (or 1): stop and
//                                                              disposeBuffers of a running
//                                                              stream never return
//                                                              (the clock stopped first), as a
//                                                              driver that hangs in them;
//                                                              "off" (or 0)
//
// A value that cannot be used makes init fail with a message naming the setting.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "drivers/simulated_asio/test_signal.h"

#include <cstdint>
#include <string>

constexpr int32_t kMaxSimulatedChannels = 64;
constexpr int32_t kMinSimulatedBufferFrames = 1;
constexpr int32_t kMaxSimulatedBufferFrames = 16384;
constexpr int32_t kMaxAcceptedRates = 16;
constexpr int32_t kMaxSignalChannelOffset = 1000;

// What a buffer's system time stands for.
enum class TimeStampKind { bufferDue, callbackInstant };

struct DriverSettings {
    int32_t inputChannels = 2;
    int32_t outputChannels = 2;
    double sampleRate = 48000.0;
    double acceptedRates[kMaxAcceptedRates] = {44100.0};
    int32_t acceptedRateCount = 1;
    int32_t bufferFrames = 512;
    ASIOSampleType sampleType = ASIOSTInt32LSB;
    SignalKind signal = SignalKind::Tone;
    bool overrun = false;
    double clockOffsetPpm = 0.0;
    double jitterMs = 0.0;
    ASIOSampleType inputTypes[kMaxSimulatedChannels] = {};
    int32_t inputTypeCount = 0;
    int32_t resetAfter = 0;
    int32_t resetBufferFrames = 0;
    int32_t silentAfter = 0;
    int32_t rateChangeAfter = 0;
    double changedRate = 96000.0;
    bool failStart = false;
    int32_t signalChannelOffset = 0;
    TimeStampKind timeStamps = TimeStampKind::bufferDue;
    int32_t skipEvery = 0;
    int32_t skipBuffers = 4;
    bool singleClient = false;
    int32_t faultAfter = 0;
    bool hangStop = false;

    bool acceptsRate(double rate) const;
    // Input `channel`'s type: its entry of inputTypes, else sampleType.
    ASIOSampleType inputType(int32_t channel) const;
};

struct SettingName {
    const char *registryValue;
    const char *environmentVariable;
};

// The settings in the order of the table above.
extern const SettingName kDriverSettingNames[24];

// Applies the text of the setting called `registryValue` to `settings`. On a refused text it
// returns false and describes the problem in `error`, leaving `settings` unchanged.
bool applyDriverSetting(DriverSettings *settings, const char *registryValue, const char *text, std::string *error);

// Defaults, then the registry values under the key of `driverName`, then the environment.
bool loadDriverSettings(const char *driverName, DriverSettings *settings, std::string *error);
