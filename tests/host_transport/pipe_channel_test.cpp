// The pipe channel on its own: writes of several threads arrive whole and in each thread's
// order, and close() ends a read that waits for bytes.
#include "ASIOSource/host_transport/pipe_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using host_transport::ChannelEnd;
using host_transport::PipeChannel;

namespace {

// The two ends of a fresh pipe, both overlapped: the host's and a client's.
struct PipePair {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;

    PipePair()
    {
        static int made = 0;
        const std::string name = "\\\\.\\pipe\\ASIOSource-channel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++made);
        // Small buffers, so that a write of several transfers meets a reader that is behind.
        server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                             nullptr);
    }
};

// A block: the writer's number, its sequence number, then `kBlockBytes` bytes of the writer's
// number; larger than one transfer of the channel, so it takes several WriteFile calls.
constexpr size_t kBlockBytes = 100 * 1024;
constexpr int kWriters = 3;
constexpr int kBlocksEach = 8;

TEST(PipeChannel, WritesOfSeveralThreadsArriveWholeAndInEachThreadsOrder)
{
    PipePair pair;
    ASSERT_NE(INVALID_HANDLE_VALUE, pair.server);
    ASSERT_NE(INVALID_HANDLE_VALUE, pair.client);
    PipeChannel writer(pair.server, nullptr), reader(pair.client, nullptr);
    ASSERT_EQ(S_OK, writer.open());
    ASSERT_EQ(S_OK, reader.open());

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&writer, w] {
            std::vector<uint8_t> block(2 + kBlockBytes, static_cast<uint8_t>(w));
            for (int b = 0; b < kBlocksEach; ++b) {
                block[1] = static_cast<uint8_t>(b);
                EXPECT_TRUE(writer.write(block.data(), block.size()));
            }
        });

    int next[kWriters] = {};
    std::vector<uint8_t> block(2 + kBlockBytes);
    for (int received = 0; received < kWriters * kBlocksEach; ++received) {
        for (size_t have = 0; have < block.size();) {
            const int64_t read = reader.read(block.data() + have, block.size() - have);
            ASSERT_GT(read, 0);
            have += static_cast<size_t>(read);
        }
        const int w = block[0];
        ASSERT_LT(w, kWriters);
        EXPECT_EQ(next[w]++, block[1]);
        for (size_t i = 2; i < block.size(); ++i)
            ASSERT_EQ(w, block[i]) << "block " << received << " has bytes of another writer at " << i;
    }
    for (std::thread &thread : writers)
        thread.join();
}

TEST(PipeChannel, CloseEndsAReadThatWaitsForBytes)
{
    PipePair pair;
    PipeChannel reader(pair.server, nullptr), peer(pair.client, nullptr);
    ASSERT_EQ(S_OK, reader.open());
    int64_t read = 1;
    std::thread waiting([&] {
        uint8_t byte = 0;
        read = reader.read(&byte, 1);
    });
    Sleep(50);
    reader.close();
    waiting.join();
    EXPECT_EQ(-1, read);
    EXPECT_EQ(ChannelEnd::closed, reader.end());
}

TEST(PipeChannel, AReadReturnsZeroOnceThePeerClosed)
{
    PipePair pair;
    PipeChannel reader(pair.server, nullptr);
    ASSERT_EQ(S_OK, reader.open());
    CloseHandle(pair.client);
    uint8_t byte = 0;
    EXPECT_EQ(0, reader.read(&byte, 1));
    EXPECT_EQ(ChannelEnd::peerClosed, reader.end());
}

}  // namespace
