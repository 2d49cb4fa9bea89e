// The driver thread's side of a subscriber's ring: BufferRing in the process against the ring
// in a shared block, for the same buffer shapes (16-bit output, 2 s of slots). Each round
// claims a slot, writes the buffer's bytes into it (a memcpy stands in for the conversion)
// and publishes it, then takes and frees it as a delivery thread that keeps up would, so that
// both rings reuse their warm slot. The ratio shared / in-process is the figure that matters:
// the host's driver thread may spend at most 1.1 times what it spends today per buffer.
#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "ASIOSource/shared_ring/shared_ring_producer.h"
#include "bench/allocation_counter.h"
#include "bench/bench_shapes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kRate = 48000;
constexpr uint32_t kMilliseconds = 2000;

// The buffer's bytes on their way in, half a page off the page grid: the slots of either
// ring lie near the grid, and a source at the same distance from it would make each store
// look like it may alias a load 4 KB away (a stall of the processor's, not of either ring).
struct Shape {
    int32_t channels;
    int32_t frames;
    int32_t bytes;
    std::vector<uint8_t> memory;
    const uint8_t *source;
    explicit Shape(const benchmark::State &state)
        : channels(static_cast<int32_t>(state.range(0))), frames(static_cast<int32_t>(state.range(1))),
          bytes(channels * frames * 2), memory(static_cast<size_t>(bytes) + 8192, 0x5A)
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(memory.data());
        source = memory.data() + ((4096 + 2048 - at % 4096) % 4096);
    }
};

void report(benchmark::State &state, const Shape &shape, HeapCalls before, int64_t dropped)
{
    const HeapCalls after = heapCallsSoFar();
    if (dropped != 0)
        state.SkipWithError("a buffer was dropped");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * shape.bytes);
    state.counters["allocations_per_buffer"] =
        static_cast<double>(after.allocations - before.allocations) / static_cast<double>(state.iterations());
}

void BM_FrameRingProducer(benchmark::State &state)
{
    const Shape shape(state);
    BufferRing ring;
    ring.configure(shape.channels * 2, kRate, kMilliseconds);
    if (!ring.allocateFor(shape.frames, 0)) {
        state.SkipWithError("no slots");
        return;
    }
    const HeapCalls before = heapCallsSoFar();
    for (auto _ : state) {
        BufferRing::Slot *slot = ring.claim(shape.bytes);
        std::memcpy(slot->buffer.data, shape.source, static_cast<size_t>(shape.bytes));
        slot->buffer.byteCount = shape.bytes;
        slot->buffer.frameCount = shape.frames;
        ring.publish(slot);
        ring.take();
        ring.finish(true);
    }
    report(state, shape, before, ring.statistics().dropped);
}

void BM_SharedRingProducer(benchmark::State &state)
{
    const Shape shape(state);
    const SharedRingFormat format{shape.channels * 2, kRate, shape.channels, 0, 16};
    const SharedRingShape ringShape = sharedRingShape(format, kMilliseconds, shape.frames, 0);
    const SharedRingLayout layout = sharedRingLayout(ringShape.slotCount, ringShape.slotBytes);
    // Page-aligned, as a mapping is.
    std::unique_ptr<uint8_t, decltype(&std::free)> memory(
        static_cast<uint8_t *>(std::aligned_alloc(4096, (static_cast<size_t>(layout.blockBytes) + 4095) & ~size_t{4095})),
        &std::free);
    uint8_t *const block = memory.get();
    SharedRingProducer producer;
    SharedRingConsumer consumer;
    if (block == nullptr || !formatSharedRing(block, layout.blockBytes, ringShape, format) ||
        !producer.attach(block, layout.blockBytes, "Local\\ASIOSourceRingBench") ||
        !consumer.attach(block, layout.blockBytes, "Local\\ASIOSourceRingBench")) {
        state.SkipWithError("no ring");
        return;
    }
    const HeapCalls before = heapCallsSoFar();
    for (auto _ : state) {
        SharedRingProducer::Slot *slot = producer.claim(shape.bytes);
        std::memcpy(slot->buffer.data, shape.source, static_cast<size_t>(shape.bytes));
        slot->buffer.byteCount = shape.bytes;
        slot->buffer.frameCount = shape.frames;
        producer.publish(slot);
        consumer.front();
        consumer.take();
        consumer.finish(true);
    }
    report(state, shape, before, producer.statistics().dropped + (producer.faulty() ? 1 : 0));
}

BENCHMARK(BM_FrameRingProducer)->Apply(addBufferShapes);
BENCHMARK(BM_SharedRingProducer)->Apply(addBufferShapes);

}  // namespace

BENCHMARK_MAIN();
