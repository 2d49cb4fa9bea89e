/*
 * Works out where each region of a ring lies, how many slots a stream needs, and writes a fresh
 * block. sharedRingLayout() depends on nothing but the slot count and slot size, so two processes
 * that agree on these get the same offsets. sharedRingShape() picks that pair from the format and
 * a duration, and formatSharedRing() clears and fills the block for it. Both go through
 * sharedRingLayout(), so its limits hold everywhere.
 */
#include "ASIOSource/shared_ring/shared_ring_layout.h"

#include <cstring>

namespace {

// 64 stays 64 and 65 becomes 128: adding 63 passes the next multiple unless the value already is
// one, and the mask drops the rest.
constexpr uint64_t roundUp64(uint64_t bytes) { return (bytes + 63) & ~uint64_t{63}; }
constexpr uint64_t roundUpToPage(uint64_t bytes) { return (bytes + 4095) & ~uint64_t{4095}; }

}  // namespace

// For 4 slots of 1000 bytes the stride is 1024, the records start at 66048, the queues at 66304
// and 66368, the data at 69632, and the block is 73728 bytes long.
SharedRingLayout sharedRingLayout(int32_t slotCount, int32_t slotBytes)
{
    if (slotCount < 2 || slotCount > kSharedRingMaxSlots || slotBytes <= 0 || slotBytes > kSharedRingMaxSlotBytes)
        return SharedRingLayout{};
    const uint64_t slots = static_cast<uint64_t>(slotCount);
    SharedRingLayout layout{};
    layout.slotStride = roundUp64(static_cast<uint64_t>(slotBytes));
    layout.slotRecords = kSharedRingFixedBytes;
    layout.publishedQueue = layout.slotRecords + slots * sizeof(SharedSlotRecord);
    layout.freedQueue = layout.publishedQueue + roundUp64(slots * 4);
    layout.slotData = roundUpToPage(layout.freedQueue + roundUp64(slots * 4));
    layout.blockBytes = layout.slotData + slots * layout.slotStride;
    // The limits above keep the slot data within 2^42 bytes, so the 64-bit sums cannot wrap before
    // this comparison.
    if (layout.blockBytes > kSharedRingMaxBlockBytes)
        return SharedRingLayout{};
    layout.valid = true;
    return layout;
}

SharedRingShape sharedRingShape(const SharedRingFormat &format, uint32_t milliseconds, int32_t framesPerBuffer,
                                int32_t producerBytesPerFrame)
{
    const int32_t bytesPerFrame = producerBytesPerFrame > format.bytesPerFrame ? producerBytesPerFrame : format.bytesPerFrame;
    if (framesPerBuffer <= 0 || bytesPerFrame <= 0 || format.framesPerSecond < 0)
        return SharedRingShape{};
    // Widened to 64 bits before multiplying, since rate times milliseconds can exceed 32 bits.
    const int64_t framesHeld = int64_t{format.framesPerSecond} * milliseconds / 1000;
    // Rounds up to whole buffers: 100 ms at 48000 frames per second is 4800 frames, which takes 10
    // buffers of 512. A rate of 0 gives 0 here and is raised to 2 below.
    int64_t slots = (framesHeld + framesPerBuffer - 1) / framesPerBuffer;
    slots = slots < 2 ? 2 : slots;
    const int64_t slotBytes = int64_t{framesPerBuffer} * bytesPerFrame;
    // Compared while still 64-bit, since narrowing first could bring a huge value back into range.
    if (slots > kSharedRingMaxSlots || slotBytes > kSharedRingMaxSlotBytes ||
        !sharedRingLayout(static_cast<int32_t>(slots), static_cast<int32_t>(slotBytes)).valid)
        return SharedRingShape{};
    return SharedRingShape{static_cast<int32_t>(slots), static_cast<int32_t>(slotBytes)};
}

bool formatSharedRing(void *block, uint64_t bytes, SharedRingShape shape, const SharedRingFormat &format)
{
    const SharedRingLayout layout = sharedRingLayout(shape.slotCount, shape.slotBytes);
    if (block == nullptr || !layout.valid || bytes < layout.blockBytes)
        return false;
    uint8_t *base = static_cast<uint8_t *>(block);
    // Everything but the slots' bytes starts cleared: positions, counts, queues and records.
    std::memset(base, 0, static_cast<size_t>(layout.slotData));
    SharedRingHeader &header = sharedRingHeader(base);
    header.magic = kSharedRingMagic;
    header.layoutVersion = kSharedRingLayoutVersion;
    header.blockBytes = layout.blockBytes;
    header.slotCount = shape.slotCount;
    header.slotBytes = shape.slotBytes;
    header.bytesPerFrame = format.bytesPerFrame;
    header.framesPerSecond = format.framesPerSecond;
    header.channels = format.channels;
    header.sampleFormat = format.sampleFormat;
    header.bitsPerSample = format.bitsPerSample;
    // The clearing left 0, which would read as "reported, none lost"; -1 says that nothing has
    // been reported yet.
    sharedRingProducer(base).driverLost.store(-1, std::memory_order_relaxed);
    // No fence: a filter learns of the block only through the control channel, after this
    // returns, and the channel's system calls order the header before its reads.
    return true;
}
