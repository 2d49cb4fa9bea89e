// The filter's side of a ring in another process, for the Windows two-process test:
//   shared_ring_peer <mapping name> <event name> <block bytes> <buffers> <buffer bytes>
// Maps the host's block by name, opens its wake-up event and takes every buffer, checking its
// number, bytes and mark. Exit code 0 when all arrived exact and in order; 3 and 4 as
// takeNumberedBuffers says, 10 and up when the block could not be had. Built in both widths,
// so that a 32-bit filter reads a 64-bit host's block.
#include "tests/shared_ring/shared_ring_fixture.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 6)
        return 10;
    const uint64_t blockBytes = std::strtoull(argv[3], nullptr, 10);
    const uint64_t buffers = std::strtoull(argv[4], nullptr, 10);
    const int32_t bytes = static_cast<int32_t>(std::strtol(argv[5], nullptr, 10));
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, argv[1]);
    if (mapping == nullptr)
        return 11;
    void *block = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(blockBytes));
    if (block == nullptr)
        return 12;
    int result = 13;
    {
        SharedRingConsumer consumer;
        if (consumer.attach(block, blockBytes, argv[2]))
            result = takeNumberedBuffers(consumer, buffers, bytes);
    }
    UnmapViewOfFile(block);
    CloseHandle(mapping);
    return result;
}
