// A second process on the simulated driver, for the single-client tests under Wine: it
// creates the driver registered in the prefix through COM and initialises it.
//
//   single_client_probe init   prints "init ok" or "init refused: <the driver's message>"
//                              and exits with 0 or 1 (2: no driver object)
//   single_client_probe hold   as init, then, once initialised, prints "held" and keeps the
//                              driver until it is killed or its standard input ends
#include "ASIOSource/asio/asio_interface.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    const bool hold = argc > 1 && std::strcmp(argv[1], "hold") == 0;
    CoInitialize(nullptr);
    void *out = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SimulatedAsioDriver, nullptr, CLSCTX_INPROC_SERVER, CLSID_SimulatedAsioDriver,
                                &out))) {
        std::printf("no driver object\n");
        return 2;
    }
    IASIO *driver = static_cast<IASIO *>(out);
    const bool initialised = driver->init(nullptr) == ASIOTrue;
    if (initialised) {
        std::printf(hold ? "held\n" : "init ok\n");
    } else {
        char message[124] = {};
        driver->getErrorMessage(message);
        std::printf("init refused: %s\n", message);
    }
    std::fflush(stdout);
    if (initialised && hold) {
        char line[16];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
        }
    }
    driver->Release();
    CoUninitialize();
    return initialised ? 0 : 1;
}
