// A ring in a block of ordinary memory with guard bytes on both sides, its host's side and a
// filter's side attached, and helpers that fill and check buffers by their number.
#pragma once

#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "ASIOSource/shared_ring/shared_ring_producer.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SHARED_RING_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define SHARED_RING_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define SHARED_RING_POISON(address, size) ((void)(address), (void)(size))
#define SHARED_RING_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// 4 bytes per frame (two 16-bit channels), 1000 frames per second.
inline constexpr SharedRingFormat kTestFormat{4, 1000, 2, 0, 16};

// A name for the wake-up that no other test program uses at the same time (Windows events are
// named per session).
inline std::string uniqueWakeName()
{
    static std::atomic<int> counter{0};
    char name[96];
#ifdef _WIN32
    std::snprintf(name, sizeof name, "Local\\ASIOSourceRingTest.%lu.%d", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter.fetch_add(1));
#else
    std::snprintf(name, sizeof name, "ring-test-%d", counter.fetch_add(1));
#endif
    return name;
}

// Every byte of buffer `number` at offset `k`: no two neighbouring buffers or bytes alike.
inline uint8_t patternByte(uint64_t number, int32_t k)
{
    uint64_t x = number * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(k) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    return static_cast<uint8_t>(x);
}

inline void fillBuffer(uint8_t *data, int32_t bytes, uint64_t number)
{
    for (int32_t k = 0; k < bytes; ++k)
        data[k] = patternByte(number, k);
}

inline bool bufferHolds(const uint8_t *data, int32_t bytes, uint64_t number)
{
    for (int32_t k = 0; k < bytes; ++k)
        if (data[k] != patternByte(number, k))
            return false;
    return true;
}

// Claims, fills and publishes buffer `number` of `bytes` bytes (frames of 4 bytes), its start
// time 10 units per buffer; false when the ring refused it.
inline bool publishBuffer(SharedRingProducer &producer, uint64_t number, int32_t bytes)
{
    SharedRingProducer::Slot *slot = producer.claim(bytes);
    if (slot == nullptr)
        return false;
    fillBuffer(slot->buffer.data, bytes, number);
    slot->buffer.byteCount = bytes;
    slot->buffer.frameCount = bytes / 4;
    slot->buffer.startTime = static_cast<int64_t>(number) * 10;
    slot->buffer.stopTime = static_cast<int64_t>(number) * 10 + 10;
    slot->buffer.firstFrame = static_cast<int64_t>(number) * (bytes / 4);
    slot->buffer.timingEpoch = 1;
    producer.publish(slot);
    return true;
}

// A filter in another process: takes buffers 0 to `buffers` - 1 as publishBuffer made them,
// sleeping while the ring is empty. 0 when every one arrived whole, in order and unmarked;
// 3 when the ring turned faulty or closed early, 4 when a buffer differed.
inline int takeNumberedBuffers(SharedRingConsumer &consumer, uint64_t buffers, int32_t bytes)
{
    for (uint64_t next = 0; next < buffers;) {
        const SharedRingConsumer::Slot *slot = consumer.front();
        if (slot == nullptr) {
            if (consumer.faulty() || (consumer.closed() && consumer.empty()))
                return 3;
            // Long enough that a lost wake-up shows as a test that times out.
            consumer.waitForData(60000);
            continue;
        }
        if (slot->buffer.startTime != static_cast<int64_t>(next) * 10 || slot->discontinuity ||
            slot->buffer.byteCount != bytes || !bufferHolds(slot->buffer.data, bytes, next))
            return 4;
        consumer.take();
        consumer.finish(true);
        ++next;
    }
    return 0;
}

class GuardedRing {
public:
    static constexpr size_t kGuardBytes = 512;
    static constexpr uint8_t kGuard = 0xA5;

    explicit GuardedRing(int32_t slots, int32_t slotBytes = 40, SharedRingFormat format = kTestFormat)
        : layout(sharedRingLayout(slots, slotBytes)), wakeName(uniqueWakeName())
    {
        m_memory.assign(static_cast<size_t>(layout.blockBytes) + 2 * kGuardBytes, kGuard);
        block = m_memory.data() + kGuardBytes;
        SHARED_RING_POISON(m_memory.data(), kGuardBytes);
        SHARED_RING_POISON(block + layout.blockBytes, kGuardBytes);
        formatted = formatSharedRing(block, layout.blockBytes, SharedRingShape{slots, slotBytes}, format);
        hostAttached = formatted && producer.attach(block, layout.blockBytes, wakeName.c_str());
        filterAttached = hostAttached && consumer.attach(block, layout.blockBytes, wakeName.c_str());
    }
    ~GuardedRing()
    {
        SHARED_RING_UNPOISON(m_memory.data(), m_memory.size());
    }

    bool attached() const { return formatted && hostAttached && filterAttached; }
    bool guardsIntact()
    {
        SHARED_RING_UNPOISON(m_memory.data(), m_memory.size());
        bool intact = true;
        for (size_t k = 0; k < kGuardBytes; ++k)
            intact = intact && m_memory[k] == kGuard && block[layout.blockBytes + k] == kGuard;
        SHARED_RING_POISON(m_memory.data(), kGuardBytes);
        SHARED_RING_POISON(block + layout.blockBytes, kGuardBytes);
        return intact;
    }
    SharedRingConsumerState &consumerWords() { return sharedRingConsumer(block); }
    SharedRingProducerState &producerWords() { return sharedRingProducer(block); }
    std::atomic<uint32_t> *freedQueue() { return reinterpret_cast<std::atomic<uint32_t> *>(block + layout.freedQueue); }
    std::atomic<uint32_t> *publishedQueue()
    {
        return reinterpret_cast<std::atomic<uint32_t> *>(block + layout.publishedQueue);
    }
    SharedSlotRecord *records() { return reinterpret_cast<SharedSlotRecord *>(block + layout.slotRecords); }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(block, block + layout.blockBytes); }

    SharedRingLayout layout;
    std::string wakeName;
    uint8_t *block = nullptr;
    bool formatted = false;
    bool hostAttached = false;
    bool filterAttached = false;
    SharedRingProducer producer;
    SharedRingConsumer consumer;

private:
    std::vector<uint8_t> m_memory;
};
