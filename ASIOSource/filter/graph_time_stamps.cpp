/*
 * Places a range of driver frames in the graph's stream time: the timing estimate gives the system
 * counter time of a frame boundary, which is then carried over to the graph's clock. stamp
 * remembers where the last sample ended and builds the next on it; a refusal returns before that
 * memory changes, so the refused block becomes a gap for the next one.
 */
#include "ASIOSource/filter/graph_time_stamps.h"

#include "baseclasses/reference_clock.h"

#include <cmath>

namespace {

// A reading of the graph's clock that took longer than this was preempted.
constexpr REFERENCE_TIME kTrustedReading = 1000;  // 100 us

REFERENCE_TIME rounded(double time) { return static_cast<REFERENCE_TIME>(std::llround(time)); }

}  // namespace

GraphTimeStamps::GraphTimeStamps(DriverClockSource *own, EstimateReader estimates, LatencyReader latency)
    : m_own(own), m_estimates(estimates), m_latency(latency)
{
}

TimingEstimate GraphTimeStamps::readEstimate()
{
    if (m_estimates != nullptr)
        return m_estimates();
    const CaptureState *capture = m_capture.load();
    return capture != nullptr ? m_sessions->currentTimingEstimate(capture) : TimingEstimate{};
}

int32_t GraphTimeStamps::readLatency()
{
    if (m_latency != nullptr)
        return m_latency();
    const CaptureState *capture = m_capture.load();
    return capture != nullptr ? m_sessions->inputLatency(capture) : 0;
}

GraphTimeStamps::~GraphTimeStamps() { endRun(); }

void GraphTimeStamps::releaseClock()
{
    if (m_graphClock != nullptr && !m_isOwn)
        m_graphClock->Release();
    m_graphClock = nullptr;
    m_isOwn = false;
}

void GraphTimeStamps::beginRun(IReferenceClock *graphClock, bool isOwn, REFERENCE_TIME streamStart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseClock();
    m_graphClock = graphClock;
    m_isOwn = isOwn;
    // The own clock's references count on the filter, so one held here would keep the filter
    // itself alive.
    if (m_graphClock != nullptr && !m_isOwn)
        m_graphClock->AddRef();
    m_streamStart = streamStart;
    m_graphMap.reset(1e7, 1.0);
    m_haveLast = false;
}

void GraphTimeStamps::endRun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseClock();
}

void GraphTimeStamps::observeGraphClock()
{
    const REFERENCE_TIME before = systemCounterTime();
    REFERENCE_TIME graph = 0;
    const HRESULT hr = m_graphClock->GetTime(&graph);
    const REFERENCE_TIME after = systemCounterTime();
    // The clock was read at some moment between the two counter readings, so the midpoint is wrong
    // by at most half their distance: readings of 1000 and 1400 give 1200.
    if (SUCCEEDED(hr) && after - before < kTrustedReading)
        m_graphMap.update(graph, before + (after - before) / 2);
}

double GraphTimeStamps::graphTimeAt(double counter, const TimingEstimate &timing)
{
    if (m_isOwn)
        return m_own->valueAt(counter, timing);
    return m_graphMap.estimate().positionAt(counter);
}

bool GraphTimeStamps::stamp(int64_t firstFrame, int32_t frames, uint64_t epoch, StampedTimes *out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_graphClock == nullptr || frames <= 0)
        return false;
    const TimingEstimate timing = readEstimate();
    // A frame number has meaning only within its own count, so a block from another epoch cannot
    // be placed with this estimate.
    if (!timing.valid || timing.epoch != epoch)
        return false;
    if (!m_isOwn) {
        observeGraphClock();
        if (!m_graphMap.estimate().valid)
            return false;
    }

    const double latency = readLatency();
    const double stop =
        graphTimeAt(timing.timeAt(static_cast<double>(firstFrame + frames) - latency), timing) - m_streamStart;
    // Cycles the driver skipped without counting them in its positions are a gap too.
    const int64_t passed = firstFrame + timing.uncountedFrames;
    // After 512 frames from 1000 with none skipped, both expected values are 1512; a block at 1512
    // with 512 uncounted frames has passed at 2024, so it does not follow.
    const bool follows = m_haveLast && epoch == m_epoch && firstFrame == m_nextFrame && passed == m_nextPassed;
    out->discontinuity = m_haveLast && !follows;
    out->start = follows ? m_nextStart
                         : rounded(graphTimeAt(timing.timeAt(static_cast<double>(firstFrame) - latency), timing) - m_streamStart);
    if (m_haveLast && out->start < m_nextStart)
        out->start = m_nextStart;
    out->stop = rounded(stop);
    if (out->stop <= out->start)
        out->stop = out->start + 1;
    // With m_nextFrame at 5000 and the origin at 1000, a restart at frame 0 moves the origin to
    // -4000, so media time goes on at 4000. Frames lost within one count leave a gap instead.
    if (!m_haveLast)
        m_mediaOrigin = firstFrame;
    else if (epoch != m_epoch)
        m_mediaOrigin = firstFrame - (m_nextFrame - m_mediaOrigin);  // a new count: media time goes on
    out->mediaStart = firstFrame - m_mediaOrigin;
    out->mediaStop = out->mediaStart + frames;

    m_haveLast = true;
    m_epoch = epoch;
    m_nextFrame = firstFrame + frames;
    m_nextPassed = passed + frames;
    m_nextStart = out->stop;
    return true;
}
