// Helpers shared by the capture engine's tests: a sink that records the buffers it is
// handed, a hand-built stream for driving the callbacks without a driver, and a fixture
// that puts the engine's module-wide state back to its start between tests and admits
// buffer switches driven by hand.
#pragma once

#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/driver/driver_lifecycle.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/session/callback_trampolines.h"
#include "ASIOSource/session/driver_session.h"
#include "platform/platform.h"
#include "tests/support/engine_reset.h"
#include "tests/support/engine_test_hooks.h"
#include "tests/support/stack_buffer_sink.h"

#ifndef _WIN32
#include "platform/testing.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct RecordedBuffer {
    std::vector<uint8_t> bytes;
    int32_t byteCount;
    int64_t startTime;
    int64_t stopTime;

    std::vector<int16_t> samples() const
    {
        std::vector<int16_t> values(bytes.size() / 2);
        std::memcpy(values.data(), bytes.data(), values.size() * 2);
        return values;
    }
};

// Records every buffer, frees its data as a pin does, and answers with `result`.
class RecordingSink final : public StackBufferSink {
public:
    HRESULT result = S_OK;

    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *buffer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        RecordedBuffer recorded{{}, buffer->byteCount, buffer->startTime, buffer->stopTime};
        recorded.bytes.assign(buffer->data, buffer->data + (buffer->byteCount > 0 ? buffer->byteCount : 0));
        m_buffers.push_back(std::move(recorded));
        std::free(buffer->data);
        return result;
    }
    HRESULT STDMETHODCALLTYPE PushFrameAlt(AudioFrame *buffer) override
    {
        std::free(buffer->data);
        return E_NOTIMPL;
    }

    std::vector<RecordedBuffer> buffers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffers;
    }
    size_t bufferCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffers.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedBuffer> m_buffers;
};

// Records what the engine reports to a record's owner.
class RecordingEvents final : public CaptureEvents {
public:
    struct Failure {
        CaptureError error;
        std::string text;
    };

    void captureFailed(CaptureError error, const char *text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back({error, text});
    }
    void captureRestarted() override { m_restarts.fetch_add(1); }

    std::vector<Failure> failures() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    std::vector<CaptureError> errors() const
    {
        std::vector<CaptureError> codes;
        for (const Failure &failure : failures())
            codes.push_back(failure.error);
        return codes;
    }
    int restarts() const { return m_restarts.load(); }

private:
    mutable std::mutex m_mutex;
    std::vector<Failure> m_failures;
    std::atomic<int> m_restarts{0};
};

// A stream laid out in activeDriverInfo as createDriverBuffers leaves it, with buffers owned
// here: `inputs` input channels of `inputType`, then one output per entry of `outputTypes`.
// Each output half is allocated with `spareBytes` more than its silenced width covers.
class ManualStream {
public:
    ManualStream(int32_t inputs, int32_t frames, double rate, int32_t inputType = ASIOSTInt32LSB,
                 std::vector<int32_t> outputTypes = {}, size_t spareBytes = 0)
        : m_frames(frames)
    {
        DriverInfo &info = activeDriverInfo;
        std::memset(&info, 0, sizeof info);
        info.numInputChannels = inputs;
        info.numOutputChannels = static_cast<int32_t>(outputTypes.size());
        info.numInputBuffers = inputs < kMaxInputBuffers ? inputs : kMaxInputBuffers;
        info.numOutputBuffers = static_cast<int32_t>(outputTypes.size());
        info.preferredSize = frames;
        info.sampleRate = rate;
        size_t sampleCount = static_cast<size_t>(frames > 0 ? frames : 1);
        int32_t entry = 0;
        for (int32_t c = 0; c < info.numInputBuffers; ++c, ++entry) {
            info.bufferInfos[entry] = ASIOBufferInfo{ASIOTrue, c, {}};
            info.channelInfos[entry].type = inputType;
            for (int half = 0; half < 2; ++half) {
                m_inputs.emplace_back(sampleCount, 0);
                info.bufferInfos[entry].buffers[half] = m_inputs.back().data();
            }
        }
        for (size_t o = 0; o < outputTypes.size(); ++o, ++entry) {
            info.bufferInfos[entry] = ASIOBufferInfo{ASIOFalse, static_cast<int32_t>(o), {}};
            info.channelInfos[entry].type = outputTypes[o];
            for (int half = 0; half < 2; ++half) {
                m_outputs.emplace_back(sampleCount * 8 + spareBytes, 0xEE);
                info.bufferInfos[entry].buffers[half] = m_outputs.back().data();
            }
        }
        // With no inputs the first entry's type still stands for the stream's.
        if (inputs == 0)
            info.channelInfos[0].type = inputType;
        prepareBufferPlans(info);
    }

    // Plans the run again for another output format.
    void planOutput(OutputSampleFormat output) { prepareBufferPlans(activeDriverInfo, output); }
    int32_t *input(int32_t channel, int32_t half) { return m_inputs[static_cast<size_t>(2 * channel + half)].data(); }
    std::vector<uint8_t> &output(int32_t index, int32_t half) { return m_outputs[static_cast<size_t>(2 * index + half)]; }
    void fill(int32_t channel, int32_t half, const std::vector<int32_t> &samples)
    {
        std::memcpy(input(channel, half), samples.data(), samples.size() * sizeof(int32_t));
    }
    int32_t frames() const { return m_frames; }

private:
    int32_t m_frames;
    std::vector<std::vector<int32_t>> m_inputs;
    std::vector<std::vector<uint8_t>> m_outputs;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        platform::testing::clearRegistry();
        platform::testing::clearFailures();
        platform::testing::clearMessageBoxCalls();
#endif
        resetCaptureEngine();
        // The tests drive the callbacks by hand, as if a run had been started.
        beginCaptureRun();
    }
    void TearDown() override { resetCaptureEngine(); }
};

#ifndef _WIN32
// Waits until MessageBoxA has been called `count` times since the last clear; boxes are shown
// on threads of their own. False when they have not come within `limit`.
inline bool waitForMessageBoxes(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (platform::testing::messageBoxCalls().size() < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
#endif

// Captures what the engine prints on the C runtime's standard error, its diagnostics' stream.
class DiagnosticsCapture {
public:
    DiagnosticsCapture() { ::testing::internal::CaptureStderr(); }
    ~DiagnosticsCapture()
    {
        if (!m_taken)
            ::testing::internal::GetCapturedStderr();
    }
    std::string text()
    {
        m_taken = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool m_taken = false;
};
