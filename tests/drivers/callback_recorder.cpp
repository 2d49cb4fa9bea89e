/*
 * Logs what a driver does through its ASIO callbacks and lets a test thread wait on that log. The
 * driver enters through the static functions that callbacks() hands out, which all reach the one
 * instance: both buffer-switch entries end in record(), while rate changes and reset requests
 * become notices. One mutex guards the state, and one condition variable announces new records as
 * well as the hold handshake. A test calls reset() first, watchInputs() once the buffers exist,
 * then holdCallback() if it wants a hold, and only then starts the driver.
 */
#include "tests/drivers/callback_recorder.h"

CallbackRecorder &CallbackRecorder::instance() {
    static CallbackRecorder recorder;
    return recorder;
}

// Also drops the watched input pointers, so a stream started after a reset records no input bytes
// until watchInputs() runs again.
void CallbackRecorder::reset(int32_t timeInfoAnswer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeInfoAnswer = timeInfoAnswer;
    m_records.clear();
    m_notices.clear();
    m_inputHalves[0].clear();
    m_inputHalves[1].clear();
    m_halfBytes.clear();
    m_holdAt = 0;
    m_holding = false;
    m_released = false;
    m_inCallback = false;
}

// Appends to the two half lists, so it belongs once after each reset(). The c-th input found here
// pairs with halfBytes[c]; outputs take no place in that count.
void CallbackRecorder::watchInputs(const ASIOBufferInfo *infos, int32_t count, const std::vector<size_t> &halfBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_halfBytes = halfBytes;
    for (int32_t i = 0; i < count; ++i) {
        if (!infos[i].isInput) continue;
        m_inputHalves[0].push_back(static_cast<const uint8_t *>(infos[i].buffers[0]));
        m_inputHalves[1].push_back(static_cast<const uint8_t *>(infos[i].buffers[1]));
    }
}

ASIOCallbacks CallbackRecorder::callbacks() const {
    return ASIOCallbacks{&CallbackRecorder::bufferSwitch, &CallbackRecorder::sampleRateDidChange,
                         &CallbackRecorder::asioMessage, &CallbackRecorder::bufferSwitchTimeInfo};
}

// An n of 0 holds nothing, because record() compares it with a count that is at least 1.
void CallbackRecorder::holdCallback(size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdAt = n;
    m_released = false;
}

bool CallbackRecorder::waitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_holding; });
}

// The flag stays set, so a release that comes before the chosen callback lets it pass without
// waiting.
void CallbackRecorder::release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

bool CallbackRecorder::waitForCount(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_records.size() >= n; });
}

size_t CallbackRecorder::count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

bool CallbackRecorder::inCallback() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inCallback;
}

std::vector<BufferSwitchRecord> CallbackRecorder::records() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

void CallbackRecorder::record(int32_t index, const ASIOTime *time, bool viaTimeInfo) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inCallback = true;
    BufferSwitchRecord r;
    r.index = index;
    r.timeInfo = viaTimeInfo;
    if (time) r.time = *time;
    r.at = std::chrono::steady_clock::now();
    if (index == 0 || index == 1) {
        for (size_t c = 0; c < m_inputHalves[index].size(); ++c) {
            const uint8_t *half = m_inputHalves[index][c];
            // The bytes are copied while the driver is still inside its callback, before it can
            // refill the half. An input without a size gets an empty entry, which keeps later
            // inputs at their index.
            r.inputs.emplace_back(half, half + (c < m_halfBytes.size() ? m_halfBytes[c] : 0));
        }
    }
    m_records.push_back(std::move(r));
    m_changed.notify_all();
    if (m_holdAt == m_records.size()) {
        m_holding = true;
        m_changed.notify_all();
        // Waiting gives up the mutex, so the test can still call count(), inCallback() and
        // release() while the driver's thread is parked here.
        m_changed.wait(lock, [&] { return m_released; });
        m_holding = false;
    }
    m_inCallback = false;
}

void CallbackRecorder::bufferSwitch(int32_t index, ASIOBool) { instance().record(index, nullptr, false); }

void CallbackRecorder::sampleRateDidChange(ASIOSampleRate rate) {
    CallbackRecorder &self = instance();
    std::lock_guard<std::mutex> lock(self.m_mutex);
    self.m_notices.push_back({self.m_records.size(), 0, rate});
}

int32_t CallbackRecorder::asioMessage(int32_t selector, int32_t value, void *, double *) {
    CallbackRecorder &self = instance();
    std::lock_guard<std::mutex> lock(self.m_mutex);
    // The selector is reported as supported even when m_timeInfoAnswer is 0; the refusal then
    // comes from the direct question below.
    if (selector == kAsioSelectorSupported) return value == kAsioSupportsTimeInfo || value == kAsioResetRequest ? 1 : 0;
    if (selector == kAsioSupportsTimeInfo) return self.m_timeInfoAnswer;
    if (selector == kAsioResetRequest) {
        self.m_notices.push_back({self.m_records.size(), selector, 0.0});
        return 1;
    }
    return 0;
}

std::vector<DriverNotice> CallbackRecorder::notices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
}

ASIOTime *CallbackRecorder::bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool) {
    instance().record(index, params, true);
    return nullptr;
}
