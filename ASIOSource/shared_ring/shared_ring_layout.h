// The layout of a subscriber's ring in shared memory: one block that the host process (the
// driver's thread writes buffers into it) and a filter's process (its delivery thread reads
// them) both map, possibly at different addresses and from processes of different pointer
// widths. Everything in it has a fixed offset and a fixed width: no pointers, no size_t, no
// field whose size follows the process, so that a 32-bit and a 64-bit process read each
// other's words exactly. Positions are counts that only grow (64-bit); a queue index is the
// count modulo the slot count. Atomics are lock-free, hence address-free, on both widths.
//
//   offset          bytes             what                                  written by
//   0               128               SharedRingHeader: magic, version,     host, before the
//                                     geometry, the format's facts          consumer attaches
//   128             128               SharedRingProducerState               host (driver's thread)
//   256             128               SharedRingConsumerState               consumer
//   384             128               SharedTimingRun: the run's timing     host (its graph thread)
//                                     facts, behind a sequence word
//   512             1024 x 64         SharedTimingPair ring                 host (driver's thread)
//   slotRecords     slots x 64        SharedSlotRecord per slot             host (driver's thread)
//   publishedQueue  slots x 4 (64)    indices of published slots, in order  host (driver's thread)
//   freedQueue      slots x 4 (64)    indices of slots the consumer freed   consumer
//   slotData        slots x stride    the buffers' bytes                    host (driver's thread)
//
// Regions after the fixed part start on 64-byte boundaries, the slots' bytes on the next
// 4096-byte page; the queues' sizes are rounded up to 64 bytes and a slot's stride is its
// byte capacity rounded up to 64. sharedRingLayout()
// computes every offset from the slot count and slot bytes alone, so each side recomputes them
// instead of trusting offsets written by the other. docs/shared-ring.md shows who validates what.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kSharedRingMagic = 0x52534153;  // "SASR" in memory order
inline constexpr uint32_t kSharedRingLayoutVersion = 1;
inline constexpr uint32_t kSharedTimingPairs = 1024;
// The largest ring either side accepts: more would only be a wild header.
inline constexpr int32_t kSharedRingMaxSlots = 1 << 16;
inline constexpr int32_t kSharedRingMaxSlotBytes = 1 << 26;
inline constexpr uint64_t kSharedRingMaxBlockBytes = uint64_t{1} << 32;

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "words shared between processes must be lock-free, hence address-free");
static_assert(sizeof(std::atomic<uint64_t>) == 8 && alignof(std::atomic<uint64_t>) == 8,
              "a 64-bit word has the same place in a 32-bit and a 64-bit process");
static_assert(sizeof(double) == 8, "timing facts travel as IEEE doubles");

// What the host writes once, before the consumer attaches; never changed while attached.
struct SharedRingHeader {
    uint32_t magic;
    uint32_t layoutVersion;
    uint64_t blockBytes;     // the whole block, as sharedRingLayout() computes it
    int32_t slotCount;
    int32_t slotBytes;       // capacity of one slot
    int32_t bytesPerFrame;   // of the subscriber's format
    int32_t framesPerSecond;
    int32_t channels;
    int32_t sampleFormat;    // OutputSampleFormat of the subscriber's format
    int32_t bitsPerSample;
    int32_t reserved0;
    uint8_t reserved[80];
};
static_assert(sizeof(SharedRingHeader) == 128);
static_assert(offsetof(SharedRingHeader, blockBytes) == 8);
static_assert(offsetof(SharedRingHeader, slotCount) == 16);
static_assert(offsetof(SharedRingHeader, bitsPerSample) == 40);

// The host's words: written by the driver's thread (faulty and closed by the host's control
// thread), read by the consumer.
struct SharedRingProducerState {
    std::atomic<uint64_t> published;   // slots published since the ring was formatted
    std::atomic<int64_t> dropped;      // buffers refused because the ring was full
    std::atomic<int64_t> driverLost;   // buffers the driver's positions skipped; -1 not reported
    std::atomic<int32_t> highWater;    // most slots queued at once
    std::atomic<uint32_t> wakeWord;    // counts wake-ups; the futex word natively
    std::atomic<uint32_t> consumerFaulty;  // 1: the host found a wild value and stopped
    std::atomic<uint32_t> closed;      // 1: the host will publish nothing more
    uint8_t reserved[88];
};
static_assert(sizeof(SharedRingProducerState) == 128);
static_assert(offsetof(SharedRingProducerState, highWater) == 24);
static_assert(offsetof(SharedRingProducerState, wakeWord) == 28);
static_assert(offsetof(SharedRingProducerState, closed) == 36);

// The consumer's words: written by the consumer, read back (and validated) by the host.
struct SharedRingConsumerState {
    std::atomic<uint64_t> taken;       // slots taken off the published queue
    std::atomic<uint64_t> freed;       // entries written into the freed queue
    std::atomic<int64_t> delivered;    // slots delivered downstream with success
    std::atomic<uint32_t> sleeping;    // 1 while the consumer waits for a wake-up
    std::atomic<uint32_t> inFlight;    // 1 while a taken slot is being delivered
    uint8_t reserved[96];
};
static_assert(sizeof(SharedRingConsumerState) == 128);
static_assert(offsetof(SharedRingConsumerState, delivered) == 16);
static_assert(offsetof(SharedRingConsumerState, sleeping) == 24);
static_assert(offsetof(SharedRingConsumerState, inFlight) == 28);

// The run the timing pairs belong to (TimingFeed::reset and end): the host bumps `generation`
// for every reset; the consumer resets its own loop when it sees a new one. Even `sequence`
// while the fields are whole.
struct SharedTimingRun {
    std::atomic<uint64_t> sequence;
    std::atomic<uint64_t> generation;
    std::atomic<uint64_t> sampleRateBits;          // double
    std::atomic<uint64_t> streamUnitsPerFrameBits; // double
    std::atomic<uint64_t> pushedAtReset;           // pairs pushed before this run
    std::atomic<uint64_t> live;                    // 1 while the run is on
    std::atomic<int64_t> bufferFrames;
    std::atomic<uint64_t> pushed;                  // pairs pushed since the ring was formatted
    // 1 once the run's first buffer showed it timed by the driver's time records (position and
    // system time), 0 while undecided or timed by the switch instants. Outside the sequence:
    // one word, written by the driver's thread. A host of an earlier build leaves it 0.
    std::atomic<uint64_t> timedByRecords;
    uint8_t reserved[56];
};
static_assert(sizeof(SharedTimingRun) == 128);
static_assert(offsetof(SharedTimingRun, pushed) == 56);
static_assert(offsetof(SharedTimingRun, timedByRecords) == 64);

// One (frame position, system-counter time) pair of the driver, slot `index % kSharedTimingPairs`.
struct SharedTimingPair {
    std::atomic<uint64_t> sequence;  // odd while written
    std::atomic<int64_t> position;
    std::atomic<int64_t> time;
    std::atomic<uint64_t> epoch;
    std::atomic<uint64_t> index;     // which pair this is: older ones are overwritten
    uint8_t reserved[24];
};
static_assert(sizeof(SharedTimingPair) == 64);

// One buffer's facts, written by the host while the slot is its own, read by the consumer
// after the slot's publication.
struct SharedSlotRecord {
    int32_t byteCount;
    int32_t frameCount;
    int64_t startTime;
    int64_t stopTime;
    int64_t firstFrame;
    uint64_t timingEpoch;
    uint32_t discontinuity;
    uint32_t reserved0;
    uint8_t reserved[16];
};
static_assert(sizeof(SharedSlotRecord) == 64);
static_assert(offsetof(SharedSlotRecord, startTime) == 8);
static_assert(offsetof(SharedSlotRecord, timingEpoch) == 32);
static_assert(offsetof(SharedSlotRecord, discontinuity) == 40);

inline constexpr uint64_t kSharedRingProducerOffset = 128;
inline constexpr uint64_t kSharedRingConsumerOffset = 256;
inline constexpr uint64_t kSharedTimingRunOffset = 384;
inline constexpr uint64_t kSharedTimingPairsOffset = 512;
inline constexpr uint64_t kSharedRingFixedBytes = kSharedTimingPairsOffset + kSharedTimingPairs * sizeof(SharedTimingPair);

// Where everything lies for a ring of `slotCount` slots of `slotBytes` each; `valid` false
// when the geometry is out of range (then the offsets are 0).
struct SharedRingLayout {
    bool valid;
    uint64_t slotStride;
    uint64_t slotRecords;
    uint64_t publishedQueue;
    uint64_t freedQueue;
    uint64_t slotData;
    uint64_t blockBytes;
};
SharedRingLayout sharedRingLayout(int32_t slotCount, int32_t slotBytes);

// The format's facts that travel in the header.
struct SharedRingFormat {
    int32_t bytesPerFrame;
    int32_t framesPerSecond;
    int32_t channels;
    int32_t sampleFormat;
    int32_t bitsPerSample;
};

// How many slots of how many bytes hold `milliseconds` of audio in buffers of
// `framesPerBuffer` frames, as BufferRing sizes its slots: never fewer than two, each as large
// as a buffer of the format's frames or of `producerBytesPerFrame`, whichever is wider.
// {0, 0} when nothing fits the limits above.
struct SharedRingShape {
    int32_t slotCount;
    int32_t slotBytes;
};
SharedRingShape sharedRingShape(const SharedRingFormat &format, uint32_t milliseconds, int32_t framesPerBuffer,
                                int32_t producerBytesPerFrame);

// Host thread, before any consumer maps the block: writes the header and clears every shared
// word. False (nothing written) when `bytes` is smaller than the layout needs or the
// geometry is out of range.
bool formatSharedRing(void *block, uint64_t bytes, SharedRingShape shape, const SharedRingFormat &format);

// The fixed parts of a block, by offset.
inline SharedRingHeader &sharedRingHeader(uint8_t *block) { return *reinterpret_cast<SharedRingHeader *>(block); }
inline SharedRingProducerState &sharedRingProducer(uint8_t *block)
{
    return *reinterpret_cast<SharedRingProducerState *>(block + kSharedRingProducerOffset);
}
inline SharedRingConsumerState &sharedRingConsumer(uint8_t *block)
{
    return *reinterpret_cast<SharedRingConsumerState *>(block + kSharedRingConsumerOffset);
}
inline SharedTimingRun &sharedTimingRun(uint8_t *block)
{
    return *reinterpret_cast<SharedTimingRun *>(block + kSharedTimingRunOffset);
}
inline SharedTimingPair *sharedTimingPairs(uint8_t *block)
{
    return reinterpret_cast<SharedTimingPair *>(block + kSharedTimingPairsOffset);
}
