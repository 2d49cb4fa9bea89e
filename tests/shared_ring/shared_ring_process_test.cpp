// A ring in memory that two processes map (fork and one MAP_SHARED mapping): the host's side
// in the parent, the filter's side in the child, waking each other through the futex on the
// ring's word. 100 000 buffers of two 16-bit channels and 64 frames (256 bytes, about 2 s of
// driver time at 48 kHz played as fast as the ring takes them, with a pause now and then in
// which the filter falls asleep and must be woken); the host waits while the ring
// has no free slot, so every buffer must arrive, exact and in order.
#include "tests/shared_ring/shared_ring_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint64_t kBuffers = 100000;
constexpr int32_t kBytes = 256;
constexpr SharedRingShape kShape{8, kBytes};

// The child's verdict: 0 when every buffer arrived whole, in order and unmarked.
int consumeAll(void *block, uint64_t bytes)
{
    SharedRingConsumer consumer;
    return consumer.attach(block, bytes, nullptr) ? takeNumberedBuffers(consumer, kBuffers, kBytes) : 2;
}

TEST(SharedRingProcesses, aFilterInAnotherProcessReceivesEveryBufferExactly)
{
    const SharedRingLayout layout = sharedRingLayout(kShape.slotCount, kShape.slotBytes);
    void *block = mmap(nullptr, layout.blockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    ASSERT_TRUE(formatSharedRing(block, layout.blockBytes, kShape, kTestFormat));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a parent that fails ends the child too
        _exit(consumeAll(block, layout.blockBytes));
    }

    SharedRingProducer producer;
    ASSERT_TRUE(producer.attach(block, layout.blockBytes, nullptr));
    for (uint64_t n = 0; n < kBuffers; ++n) {
        // Until the filter has freed a slot (freed, not only taken: a claim needs a free one).
        while (n - sharedRingConsumer(static_cast<uint8_t *>(block)).freed.load() >= static_cast<uint64_t>(kShape.slotCount))
            std::this_thread::yield();
        ASSERT_TRUE(publishBuffer(producer, n, kBytes)) << n << (producer.faulty() ? ": faulty" : "");
        if (n % 10000 == 9999)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the filter falls asleep
    }
    producer.close();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const BufferRing::Statistics s = producer.statistics();
    EXPECT_EQ(s.dropped, 0);
    EXPECT_EQ(s.delivered, static_cast<int64_t>(kBuffers));
    EXPECT_FALSE(producer.faulty());
    producer.detach();
    munmap(block, layout.blockBytes);
}

}  // namespace
