#include "ASIOSource/asio/capture_monitor.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/driver_lifecycle.h"
#include "baseclasses/base_object.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How often the monitor looks at the flags: the delay before a box shows or a restart begins.
constexpr std::chrono::milliseconds kTick(10);
constexpr std::chrono::milliseconds kShortestSilence(1000);
constexpr int kSilentPeriods = 10;

std::atomic<bool> watchdogEnabled{true};
std::atomic<int> boxesOpen{0};

class RunMonitor {
public:
    // A process that ends with a run still open (its owner never stopped) does not wait for
    // the monitor, nor end in std::terminate for it.
    ~RunMonitor()
    {
        if (m_thread.joinable())
            m_thread.detach();
    }

    void start()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_quit = false;
        }
        try {
            m_thread = std::thread([this] { watch(); });
        } catch (const std::system_error &) {
            // Without a thread the run streams on; only its driver events go unanswered.
        }
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    // Returns false once the run ends.
    bool sleep()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return !m_wake.wait_for(hold, kTick, [this] { return m_quit; });
    }

    static Clock::duration silenceLimit()
    {
        // Read on this thread only, which is also the one that restarts: the graph's thread
        // wrote the facts before the monitor started.
        const double rate = activeDriverInfo.sampleRate;
        const double period = rate > 0.0 ? activeDriverInfo.preferredSize / rate : 0.0;
        const auto periods = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(period * kSilentPeriods));
        return std::max<Clock::duration>(kShortestSilence, periods);
    }

    void watch()
    {
        // A restart creates the driver object again on this thread.
        const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
        watchRun();
        if (comInitialised)
            CoUninitialize();
    }

    void watchRun()
    {
        int64_t lastCount = bufferSwitchCount();
        Clock::time_point lastProgress = Clock::now();
        bool watchdogRestarted = false;
        bool running = true;
        while (running && sleep()) {
            if (takeUnsupportedFormatNotice())
                showUnsupportedFormatBox();

            if (restartRequested()) {
                running = restartCaptureRun();
                lastCount = bufferSwitchCount();
                lastProgress = Clock::now();
                continue;
            }

            // A buffer switch held up downstream is no silence of the driver's.
            const int64_t count = bufferSwitchCount();
            const Clock::time_point now = Clock::now();
            if (count != lastCount || bufferSwitchInProgress() || !watchdogEnabled.load()) {
                lastCount = count;
                lastProgress = now;
                continue;
            }
            if (now - lastProgress < silenceLimit())
                continue;
            running = recoverSilentDriver(!watchdogRestarted);
            watchdogRestarted = true;
            lastCount = bufferSwitchCount();
            lastProgress = Clock::now();
        }
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
};

RunMonitor monitor;

} // namespace

void startRunMonitor()
{
    monitor.start();
}

void stopRunMonitor()
{
    monitor.stop();
}

void showUnsupportedFormatBox()
{
    boxesOpen.fetch_add(1);
    try {
        std::thread([] {
            {
                // Counted among the module's objects, so that the module is not unloaded under the box.
                CBaseObject box("Unsupported ASIO format box");
                MessageBoxA(nullptr, "Unsupported ASIO format", "", MB_OK);
            }
            boxesOpen.fetch_sub(1);
        }).detach();
    } catch (const std::system_error &) {
        // No thread, no box: the run goes on without it.
        boxesOpen.fetch_sub(1);
    }
}

bool unsupportedFormatBoxOpen()
{
    return boxesOpen.load() != 0;
}

void setSilentDriverWatchdog(bool enabled)
{
    watchdogEnabled.store(enabled);
}
