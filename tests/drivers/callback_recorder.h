// A host's side of the ASIO callbacks for driver tests. ASIO callbacks carry no context, so
// one process-wide recorder answers them: it logs every buffer switch with a copy of the
// input halves it names, answers kAsioSupportsTimeInfo as told, logs the reset requests and
// rate changes that the driver sends, and can hold a chosen callback until the test releases it.
#pragma once

#include "ASIOSource/asio/asio_interface.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

struct BufferSwitchRecord {
    int32_t index = -1;
    bool timeInfo = false;
    ASIOTime time = {};
    std::chrono::steady_clock::time_point at;
    std::vector<std::vector<uint8_t>> inputs;  // the ready half of each input buffer, in order
};

// A reset request or a rate change that the driver sent, after how many buffer switches.
struct DriverNotice {
    size_t afterCallbacks;
    int32_t selector;  // kAsioResetRequest, or 0 for sampleRateDidChange
    double rate;
};

class CallbackRecorder {
public:
    static CallbackRecorder &instance();

    // Forgets everything. `timeInfoAnswer` is what asioMessage says to kAsioSupportsTimeInfo.
    void reset(int32_t timeInfoAnswer);
    // Input halves of `halfBytes` bytes to copy at each callback, from createBuffers' infos.
    // halfBytes: the bytes of one half of each input, in the order of the inputs among infos.
    void watchInputs(const ASIOBufferInfo *infos, int32_t count, const std::vector<size_t> &halfBytes);
    ASIOCallbacks callbacks() const;

    // Callback number `n` (counting from 1) waits in the callback until release().
    void holdCallback(size_t n);
    bool waitUntilHeld(std::chrono::milliseconds timeout);
    void release();

    bool waitForCount(size_t n, std::chrono::milliseconds timeout);
    size_t count();
    bool inCallback();
    std::vector<BufferSwitchRecord> records();
    std::vector<DriverNotice> notices();

private:
    static void bufferSwitch(int32_t index, ASIOBool directProcess);
    static void sampleRateDidChange(ASIOSampleRate rate);
    static int32_t asioMessage(int32_t selector, int32_t value, void *message, double *opt);
    static ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool directProcess);
    void record(int32_t index, const ASIOTime *time, bool viaTimeInfo);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int32_t m_timeInfoAnswer = 1;
    std::vector<BufferSwitchRecord> m_records;
    std::vector<DriverNotice> m_notices;
    std::vector<const uint8_t *> m_inputHalves[2];
    std::vector<size_t> m_halfBytes;
    size_t m_holdAt = 0;
    bool m_holding = false;
    bool m_released = false;
    bool m_inCallback = false;
};
