// host_test_client.exe <host folder>: a client process of the tests. It reaches the session
// host through the launcher (starting it from the folder when none runs), greets it and lists
// its drivers, and says "ready host=<id> started=<0|1> drivers=<count> pipe=<its handle>
// connected-in=<ms> ms", the time the launcher took. Then it answers the lines on its standard
// input ("list") and ends when its input ends.
#include "ASIOSource/host_transport/host_launcher.h"
#include "protocol_round_trip.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace host_protocol;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("usage: host_test_client <host folder>\n");
        return 2;
    }
    host_transport::HostPipe link;
    std::string reason;
    const ULONGLONG asked = GetTickCount64();
    const HRESULT hr = host_transport::connectToHost(host_transport::kOwnPointerBits, argv[1],
                                                     host_transport::kHostStartWaitMs, &link, &reason);
    if (FAILED(hr)) {
        std::printf("failed 0x%08lx %s\n", static_cast<unsigned long>(hr), reason.c_str());
        return 1;
    }
    const ULONGLONG connected = GetTickCount64();
    host_transport_testing::ProtocolRoundTrip host(link.pipe);
    HelloReply hello;
    DriverListReply list;
    ProtocolResult result = ProtocolResult::ok;
    if (FAILED(host.open()) || (result = host.hello(&hello)) != ProtocolResult::ok ||
        (result = host.listDrivers(&list)) != ProtocolResult::ok) {
        std::printf("failed %s\n", resultText(result));
        return 1;
    }
    std::printf("ready host=%lu started=%d drivers=%zu pipe=%llu connected-in=%llu ms\n",
                static_cast<unsigned long>(hello.hostProcessId), link.started ? 1 : 0, list.drivers.size(),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(link.pipe)),
                static_cast<unsigned long long>(connected - asked));
    std::fflush(stdout);

    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "list", 4) == 0) {
            result = host.listDrivers(&list);
            std::printf("listed %s drivers=%zu\n", resultText(result), list.drivers.size());
        }
        std::fflush(stdout);
    }
    return 0;
}
