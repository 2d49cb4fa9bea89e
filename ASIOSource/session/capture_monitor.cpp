#include "ASIOSource/session/capture_monitor.h"

#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/session/session_runs.h"
#include "ASIOSource/session/driver_session.h"
#include "baseclasses/base_object.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How often the monitor looks at the flags: the delay before a box shows or a restart begins.
constexpr std::chrono::milliseconds kTick(10);
constexpr std::chrono::milliseconds kShortestSilence(1000);
constexpr int kSilentPeriods = 10;

std::atomic<bool> watchdogEnabled{true};
// The monitor whose thread this is, and the count that keeps the module loaded once its
// thread ends by itself (nobody joins it then).
thread_local const RunMonitor *watchingNow = nullptr;
thread_local std::optional<CBaseObject> *endingByItself = nullptr;
std::atomic<int> boxesOpen{0};

Clock::duration silenceLimit(const DriverInfo &info)
{
    // Read on the monitor's thread only, which is also the one that restarts: the graph's
    // thread wrote the facts before the monitor started.
    const double rate = info.sampleRate;
    const double period = rate > 0.0 ? info.preferredSize / rate : 0.0;
    const auto periods =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period * kSilentPeriods));
    return std::max<Clock::duration>(kShortestSilence, periods);
}

} // namespace

RunMonitor::~RunMonitor()
{
    if (m_thread.joinable())
        m_thread.detach();
}

void RunMonitor::start(DriverSession *session)
{
    uint64_t run = 0;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_quit = false;
        m_session = session;
        run = ++m_run;
    }
    try {
        m_thread = std::thread([this, run] { watch(run); });
    } catch (const std::system_error &) {
        // Without a thread the run streams on; only its driver events go unanswered.
    }
}

void RunMonitor::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_quit = true;
        ++m_run;
    }
    m_wake.notify_all();
    // Stopped from inside one of its own failure reports (a host that stops the graph there):
    // the thread ends by itself once the report returns. Its run is over, so it leaves a
    // monitor started meanwhile for the place's next run to watch alone.
    if (watchingNow == this) {
        m_thread.detach();
        endingByItself->emplace("Run monitor ending by itself");
        return;
    }
    m_thread.join();
}

// Returns false once the run ends.
bool RunMonitor::sleep(uint64_t run)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return !m_wake.wait_for(hold, kTick, [this, run] { return m_quit || m_run != run; });
}

void RunMonitor::watch(uint64_t run)
{
    std::optional<CBaseObject> keepsModuleLoaded;
    watchingNow = this;
    endingByItself = &keepsModuleLoaded;
    // A restart creates the driver object again on this thread.
    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    watchRun(run);
    if (comInitialised)
        CoUninitialize();
}

void RunMonitor::watchRun(uint64_t run)
{
    DriverSession &session = *m_session;
    int64_t lastCount = bufferSwitchCount(session.stream);
    Clock::time_point lastProgress = Clock::now();
    bool watchdogRestarted = false;
    bool running = true;
    while (running && sleep(run)) {
        if (takeUnsupportedFormatNotice(session.stream))
            showUnsupportedFormatBox();

        if (restartRequested(session.stream)) {
            running = restartSession(session);
            lastCount = bufferSwitchCount(session.stream);
            lastProgress = Clock::now();
            continue;
        }

        // A buffer switch held up downstream is no silence of the driver's, nor is a driver
        // that waits while its control panel is open.
        const int64_t count = bufferSwitchCount(session.stream);
        const Clock::time_point now = Clock::now();
        if (count != lastCount || bufferSwitchInProgress(session.stream) || session.panelsOpen.load() > 0 ||
            !watchdogEnabled.load()) {
            lastCount = count;
            lastProgress = now;
            continue;
        }
        if (now - lastProgress < silenceLimit(session.stream.info))
            continue;
        running = recoverSilentSession(session, !watchdogRestarted);
        watchdogRestarted = true;
        lastCount = bufferSwitchCount(session.stream);
        lastProgress = Clock::now();
    }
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
