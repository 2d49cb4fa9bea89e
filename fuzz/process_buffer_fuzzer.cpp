// The buffer-switch path over driver records generated from the input: channel counts up to
// and past the table sizes, entries in any order of inputs and outputs, any sample types, any
// buffer size and rate, halves that a driver left null, any output format, and a sequence of
// callbacks with any half. Each buffer is allocated with exactly the bytes that its channel's sample type takes
// for the buffer size, as a driver allocates it, so the sanitizer catches every access past it.
#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/callback_trampolines.h"
#include "tests/support/engine_test_hooks.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/driver/driver_lifecycle.h"
#include "ASIOSource/asio/buffer_sink.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/stack_buffer_sink.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "buffer-switch invariant broken: %s\n", what);
        std::abort();
    }
}

int32_t fuzzedType(FuzzedDataProvider &data)
{
    static const int32_t types[] = {18, 18, 18, 2, 0, 1, 3, 4, 8, 16, 17, 19, 20, 24, 27, 32, 33, 40, 5, 41, -1};
    return data.ConsumeBool() ? types[data.ConsumeIntegralInRange<size_t>(0, std::size(types) - 1)]
                              : data.ConsumeIntegral<int32_t>();
}

double fuzzedRate(FuzzedDataProvider &data)
{
    static const double rates[] = {44100.0, 48000.0, 96000.0, 1.0, 0.5, 0.0, -44100.0,
                                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   1e300, 2147483647.0, 2147483648.0};
    return data.ConsumeBool() ? rates[data.ConsumeIntegralInRange<size_t>(0, std::size(rates) - 1)]
                              : data.ConsumeFloatingPoint<double>();
}

// Checks each buffer against the record it came from and frees it as the pin does.
class CheckingSink final : public StackBufferSink {
public:
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *buffer) override
    {
        const CaptureState *capture = currentCaptureState;
        require(buffer->data != nullptr, "a buffer carries data");
        require(buffer->byteCount == capture->bufferFrames * capture->channelCount * sampleBytes, "a buffer holds its frames");
        require(buffer->stopTime - buffer->startTime == capture->frameDuration, "a buffer lasts its duration");
        require(buffer->startTime == expectedStart, "buffers follow each other");
        expectedStart = buffer->stopTime;
        // Touch every byte, so that the sanitizer sees the whole copy.
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < buffer->byteCount; ++i)
            sum = static_cast<uint8_t>(sum + buffer->data[i]);
        std::free(buffer->data);
        buffer->data = nullptr;
        return result;
    }

    int64_t expectedStart = 0;
    int32_t sampleBytes = 2;
    HRESULT result = S_OK;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::testing::setMessageBoxHandler([](const platform::testing::MessageBoxCall &) { return IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    DriverInfo &info = activeDriverInfo;
    std::memset(&info, 0, sizeof info);
    constexpr int32_t entriesMax = kMaxInputBuffers + kMaxOutputBuffers;

    // What the driver reported, and what createDriverBuffers made of it.
    info.numInputChannels = data.ConsumeIntegralInRange(-2, 40);
    info.numOutputChannels = data.ConsumeIntegralInRange(-2, 40);
    info.numInputBuffers = std::max(0, std::min(info.numInputChannels, kMaxInputBuffers));
    info.numOutputBuffers = std::max(0, std::min(info.numOutputChannels, kMaxOutputBuffers));
    info.preferredSize = data.ConsumeBool() ? data.ConsumeIntegralInRange(-2, 1024) : 256;
    info.sampleRate = fuzzedRate(data);
    bool canonicalLayout = data.ConsumeProbability<float>() < 0.8f;
    int32_t entries = info.numInputBuffers + info.numOutputBuffers;

    std::vector<std::vector<uint8_t>> storage;
    storage.reserve(2 * entriesMax);
    int32_t inputType = fuzzedType(data);
    for (int32_t i = 0; i < entries; ++i) {
        ASIOBufferInfo &entry = info.bufferInfos[i];
        bool isInput = canonicalLayout ? i < info.numInputBuffers : data.ConsumeBool();
        entry.isInput = isInput ? ASIOTrue : ASIOFalse;
        if (!canonicalLayout && data.ConsumeProbability<float>() < 0.1f)
            entry.isInput = data.ConsumeIntegral<int32_t>();  // a driver that wrote over the flag
        entry.channelNum = isInput ? i : i - info.numInputBuffers;
        int32_t type = data.ConsumeProbability<float>() < 0.7f ? inputType : fuzzedType(data);
        info.channelInfos[i].type = type;
        size_t frames = static_cast<size_t>(std::max(info.preferredSize, 1));
        for (int half = 0; half < 2; ++half) {
            if (data.ConsumeProbability<float>() < 0.03f) {
                entry.buffers[half] = nullptr;  // a driver that handed out no buffer
                continue;
            }
            storage.emplace_back(frames * driverSampleBytes(type));
            std::string fill = data.ConsumeBytesAsString(storage.back().size());
            std::memcpy(storage.back().data(), fill.data(), fill.size());
            entry.buffers[half] = storage.back().data();
        }
    }
    info.outputReadySupported = data.ConsumeBool();

    CaptureState capture{};
    CheckingSink sink;
    capture.sink = data.ConsumeProbability<float>() < 0.9f ? &sink : nullptr;
    currentCaptureState = data.ConsumeProbability<float>() < 0.95f ? &capture : nullptr;
    currentDriver = nullptr;

    beginCaptureRun();
    const auto output = static_cast<OutputSampleFormat>(data.ConsumeIntegralInRange<int32_t>(0, kOutputSampleFormats - 1));
    sink.sampleBytes = outputSampleBytes(output);
    prepareBufferPlans(info, output);
    int callbacks = data.ConsumeIntegralInRange(0, 24);
    for (int n = 0; n < callbacks; ++n) {
        int32_t half = data.ConsumeProbability<float>() < 0.9f ? n % 2 : data.ConsumeIntegral<int32_t>();
        switch (data.ConsumeIntegralInRange(0, 9)) {
        case 0:
            bufferSwitch(half, ASIOTrue);
            break;
        case 1:
            sampleRateDidChange(fuzzedRate(data));
            break;
        case 2: {
            double opt = 0.0;
            asioMessage(data.ConsumeIntegral<int32_t>(), data.ConsumeIntegral<int32_t>(), nullptr, &opt);
            break;
        }
        case 3:
            sink.result = data.ConsumeBool() ? S_OK : E_FAIL;
            break;
        default:
            require(bufferSwitchTimeInfo(nullptr, half, ASIOTrue) == nullptr, "bufferSwitchTimeInfo returns null");
            break;
        }
    }
    endCaptureRun();
    resetCaptureState(&capture);
    currentCaptureState = nullptr;
    return 0;
}
