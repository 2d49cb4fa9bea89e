/*
 * Moves position/time pairs through a ring in a shared block into a timing loop on the reading
 * side. The writer makes a record's sequence word odd, stores the fields and makes it even again;
 * the reader keeps a copy only if the word was even and unchanged around it. reset publishes a run
 * under a new generation and push adds pairs and raises a count; estimate compares both with what
 * it last handled and drains the difference under a mutex. The writer's attach must come before
 * reset, end and push, which use the block unchecked.
 */
#include "ASIOSource/shared_ring/shared_timing.h"

#include <bit>
#include <cmath>

namespace {

// A sequence word that stays odd this many reads is a writer that stopped midway.
constexpr int kSequenceReads = 64;
// Two values inside this bound differ by at most 2^63 - 2, which still fits int64_t.
constexpr int64_t kLargestValue = int64_t{1} << 62;

bool inRange(int64_t value) { return value > -kLargestValue && value < kLargestValue; }

}  // namespace

// Touches only the writer's members; the block changes first at reset or push. Generation 0 means
// no run yet, so the first reset publishes 1.
void SharedTimingWriter::attach(uint8_t *block)
{
    m_block = block;
    m_generation = 0;
    m_count = 0;
    m_epoch = 1;
    m_lastPosition = 0;
    m_timedByRecords = false;
}

void SharedTimingWriter::publishRun(bool live)
{
    SharedTimingRun &run = sharedTimingRun(m_block);
    const uint64_t sequence = run.sequence.load(std::memory_order_relaxed);
    // OR-ing in the 1 copes with a word left odd: 4 goes 5 then 6, and 5 stays 5 then 6, so the
    // record always ends even.
    run.sequence.store(sequence | 1, std::memory_order_relaxed);
    // Release on each field keeps the odd mark ahead of it: a reader that sees a new field also
    // sees the sequence change.
    run.generation.store(m_generation, std::memory_order_release);
    run.sampleRateBits.store(std::bit_cast<uint64_t>(m_sampleRate), std::memory_order_release);
    run.streamUnitsPerFrameBits.store(std::bit_cast<uint64_t>(m_streamUnitsPerFrame), std::memory_order_release);
    run.pushedAtReset.store(m_pushedAtReset, std::memory_order_release);
    run.bufferFrames.store(m_bufferFrames, std::memory_order_release);
    run.live.store(live ? 1 : 0, std::memory_order_release);
    run.sequence.store((sequence | 1) + 1, std::memory_order_release);
}

void SharedTimingWriter::reset(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames)
{
    ++m_generation;
    ++m_epoch;
    m_sampleRate = sampleRate;
    m_streamUnitsPerFrame = streamUnitsPerFrame;
    m_bufferFrames = bufferFrames;
    // Marks where the new run's pairs begin, so a reader that resets its loop skips pairs of the
    // run before.
    m_pushedAtReset = m_count;
    publishRun(true);
    // A new run decides again at its first buffer.
    m_timedByRecords = false;
    // Stored unconditionally to match the member, since noteTimedByRecords skips the store when
    // the member already agrees.
    sharedTimingRun(m_block).timedByRecords.store(0, std::memory_order_release);
}

// The generation stays the same, so the reader keeps its loop and only its live flag drops.
void SharedTimingWriter::end() { publishRun(false); }

void SharedTimingWriter::push(int64_t position, int64_t time)
{
    // TimingFeed::push's rules: the same position twice is left out, one that goes back
    // starts a new epoch.
    if (m_count > 0 && position == m_lastPosition)
        return;
    if (m_count > 0 && position < m_lastPosition)
        ++m_epoch;
    m_lastPosition = position;
    SharedTimingPair &pair = sharedTimingPairs(m_block)[m_count % kSharedTimingPairs];
    const uint64_t sequence = pair.sequence.load(std::memory_order_relaxed);
    pair.sequence.store(sequence | 1, std::memory_order_relaxed);
    pair.position.store(position, std::memory_order_release);
    pair.time.store(time, std::memory_order_release);
    pair.epoch.store(m_epoch, std::memory_order_release);
    // The unwrapped count tells the reader which lap of the ring this pair belongs to.
    pair.index.store(m_count, std::memory_order_release);
    pair.sequence.store((sequence | 1) + 1, std::memory_order_release);
    // Raised last, so a reader that sees the count finds the pair complete: with m_count 7 the
    // pair has index 7 and the count becomes 8.
    sharedTimingRun(m_block).pushed.store(++m_count, std::memory_order_release);
}

void SharedTimingWriter::noteTimedByRecords(bool timedByRecords)
{
    if (m_block == nullptr || timedByRecords == m_timedByRecords)
        return;
    m_timedByRecords = timedByRecords;
    sharedTimingRun(m_block).timedByRecords.store(timedByRecords ? 1 : 0, std::memory_order_release);
}

void SharedTimingReader::attach(uint8_t *block)
{
    std::lock_guard<std::mutex> lock(m_draining);
    // A reader that served another block forgets its line; a new one starts as a new
    // TimingFeed does, so that its lines count as that feed's do.
    if (m_block != nullptr)
        m_timing.reset(0.0, 0.0);
    m_block = block;
    // Zero differs from any generation a reset publishes, so the next estimate starts the loop
    // afresh.
    m_generation.store(0);
    m_drained.store(0);
    m_live.store(false);
}

// On false, `run` may hold a torn mixture and must not be used.
bool SharedTimingReader::readRun(Run &run) const
{
    const SharedTimingRun &shared = sharedTimingRun(m_block);
    for (int attempt = 0; attempt < kSequenceReads; ++attempt) {
        const uint64_t before = shared.sequence.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        run.generation = shared.generation.load(std::memory_order_acquire);
        run.sampleRate = std::bit_cast<double>(shared.sampleRateBits.load(std::memory_order_acquire));
        run.streamUnitsPerFrame = std::bit_cast<double>(shared.streamUnitsPerFrameBits.load(std::memory_order_acquire));
        run.pushedAtReset = shared.pushedAtReset.load(std::memory_order_acquire);
        const int64_t bufferFrames = shared.bufferFrames.load(std::memory_order_acquire);
        run.live = shared.live.load(std::memory_order_acquire) == 1;
        // Relaxed is enough: the acquire loads above cannot move below this one.
        if (shared.sequence.load(std::memory_order_relaxed) != before)
            continue;
        // Written as a negation so that NaN, which fails both comparisons, also becomes 0.
        if (!(run.sampleRate > 0.0 && run.sampleRate <= kMaxSampleRate))
            run.sampleRate = 0.0;  // no loop runs on an unknown rate
        if (!std::isfinite(run.streamUnitsPerFrame))
            run.streamUnitsPerFrame = 0.0;
        run.bufferFrames = bufferFrames > 0 && bufferFrames <= kSharedRingMaxSlotBytes ? static_cast<int32_t>(bufferFrames) : 0;
        return true;
    }
    return false;
}

// The caller holds m_draining.
void SharedTimingReader::drain(uint64_t pushed)
{
    const uint64_t drained = m_drained.load(std::memory_order_relaxed);
    // Without this test the unsigned difference below would wrap: 7 - 10 would look like a huge
    // backlog.
    if (pushed < drained) {
        m_drained.store(pushed, std::memory_order_release);
        return;
    }
    const SharedTimingPair *pairs = sharedTimingPairs(m_block);
    // A reader more than a full ring behind starts at the oldest pair still held: drained 0 and
    // pushed kSharedTimingPairs + 5 starts at 5.
    uint64_t next = pushed - drained > kSharedTimingPairs ? pushed - kSharedTimingPairs : drained;
    for (; next < pushed; ++next) {
        const SharedTimingPair &pair = pairs[next % kSharedTimingPairs];
        for (int attempt = 0; attempt < kSequenceReads; ++attempt) {
            const uint64_t before = pair.sequence.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            const int64_t position = pair.position.load(std::memory_order_acquire);
            const int64_t time = pair.time.load(std::memory_order_acquire);
            const uint64_t epoch = pair.epoch.load(std::memory_order_acquire);
            const uint64_t index = pair.index.load(std::memory_order_acquire);
            if (pair.sequence.load(std::memory_order_relaxed) != before)
                continue;
            // Else overwritten meanwhile by a newer pair, or not a pair the loop can take.
            if (index == next && inRange(position) && inRange(time))
                m_timing.update(position, time, epoch);
            break;
        }
    }
    // Skipped pairs count as drained too, and are not tried again.
    m_drained.store(pushed, std::memory_order_release);
}

// Takes no lock when generation and count are unchanged. Otherwise, unless `current` is set, a
// caller that finds another thread draining returns the loop's present estimate.
TimingEstimate SharedTimingReader::estimate(bool current)
{
    Run run{};
    const bool haveRun = m_block != nullptr && readRun(run);
    // Read after the run record, so that the count is not behind that run's pushedAtReset.
    const uint64_t pushed = m_block != nullptr ? sharedTimingRun(m_block).pushed.load(std::memory_order_acquire) : 0;
    if (haveRun && (run.generation != m_generation.load(std::memory_order_acquire) ||
                    pushed != m_drained.load(std::memory_order_acquire))) {
        std::unique_lock<std::mutex> lock(m_draining, std::defer_lock);
        if (current)
            lock.lock();
        else
            lock.try_lock();
        if (lock.owns_lock()) {
            // Checked again under the lock, because another thread may have handled this run
            // meanwhile and a second reset would discard its pairs.
            if (run.generation != m_generation.load(std::memory_order_relaxed)) {
                m_timing.reset(run.sampleRate, run.streamUnitsPerFrame, run.bufferFrames);
                m_drained.store(run.pushedAtReset, std::memory_order_relaxed);
                m_generation.store(run.generation, std::memory_order_release);
            }
            drain(pushed);
        }
    }
    if (haveRun)
        m_live.store(run.live && run.generation != 0, std::memory_order_relaxed);
    TimingEstimate e = m_timing.estimate();
    e.live = m_live.load(std::memory_order_relaxed);
    return e;
}

bool SharedTimingReader::timedByRecords() const
{
    return m_block != nullptr && sharedTimingRun(m_block).timedByRecords.load(std::memory_order_acquire) == 1;
}
