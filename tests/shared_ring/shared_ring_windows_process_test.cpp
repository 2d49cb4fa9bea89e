// A ring in a named file mapping that two Windows processes map: the host's side here, the
// filter's side in shared_ring_peer.exe of this width and, in the 64-bit build, in the
// windows32 build's peer (SHARED_RING_PEER32): a 32-bit process against this 64-bit host. The wake-up is the
// named event. 20 000 buffers of 256 bytes each (reduced from the native test's 100 000:
// every wake-up under Wine is a request to its server); the host waits while the ring has no
// free slot, so every buffer must arrive exact and in order.
#include "tests/shared_ring/shared_ring_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

constexpr uint64_t kBuffers = 20000;
constexpr int32_t kBytes = 256;
constexpr SharedRingShape kShape{8, kBytes};

void serveAPeer(const char *peer)
{
    const SharedRingLayout layout = sharedRingLayout(kShape.slotCount, kShape.slotBytes);
    const std::string mappingName = "Local\\ASIOSourceRingTestMapping." + std::to_string(GetCurrentProcessId()) + "." +
                                    std::to_string(GetTickCount());
    const std::string eventName = uniqueWakeName();
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(layout.blockBytes), mappingName.c_str());
    ASSERT_NE(mapping, nullptr);
    void *block = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(layout.blockBytes));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(formatSharedRing(block, layout.blockBytes, kShape, kTestFormat));
    SharedRingProducer producer;
    ASSERT_TRUE(producer.attach(block, layout.blockBytes, eventName.c_str()));

    std::string command = std::string("\"") + peer + "\" " + mappingName + " " + eventName + " " +
                          std::to_string(layout.blockBytes) + " " + std::to_string(kBuffers) + " " + std::to_string(kBytes);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << command;
    for (uint64_t n = 0; n < kBuffers; ++n) {
        while (n - sharedRingConsumer(static_cast<uint8_t *>(block)).freed.load() >= static_cast<uint64_t>(kShape.slotCount)) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
                break;  // the peer ended early: its exit code says why
            std::this_thread::yield();
        }
        if (!publishBuffer(producer, n, kBytes))
            break;
    }
    producer.close();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exitCode, 0u) << "the peer's verdict (shared_ring_peer.cpp)";
    const BufferRing::Statistics s = producer.statistics();
    EXPECT_EQ(s.dropped, 0);
    EXPECT_EQ(s.delivered, static_cast<int64_t>(kBuffers));
    EXPECT_FALSE(producer.faulty());
    producer.detach();
    UnmapViewOfFile(block);
    CloseHandle(mapping);
}

TEST(SharedRingWindowsProcesses, aFilterInAnotherProcessOfTheSameWidthReceivesEveryBufferExactly)
{
    serveAPeer(SHARED_RING_PEER);
}

#ifdef SHARED_RING_PEER32
TEST(SharedRingWindowsProcesses, aThirtyTwoBitFilterReceivesEveryBufferOfASixtyFourBitHostExactly)
{
    if (GetFileAttributesA(SHARED_RING_PEER32) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << SHARED_RING_PEER32 << " is missing: build the windows32 preset";
    serveAPeer(SHARED_RING_PEER32);
}
#endif

}  // namespace
