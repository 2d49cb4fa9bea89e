// A Windows host program for the end-to-end tests under Wine. Each command checks one part of
// what a host sees of the installed filter and exits non-zero when any check failed:
//   e2e_host registered FILTER_DLL DRIVER_DLL   COM keys, driver keys and the mapper's entry
//   e2e_host unregistered                       all of them gone
//   e2e_host create DRIVER                      CoCreateInstance(CLSID_ASIOSource) and its pin
//   e2e_host grab DRIVER OUTPUT_PREFIX          a graph with Sample Grabber and Null Renderer
//   e2e_host mta-grab DRIVER OUTPUT_PREFIX      the same from a thread of the multithreaded
//                                               apartment, the driver registered "Apartment"
//   e2e_host formats DRIVER OUTPUT_DIRECTORY    the same graph for each sample type and format
//   e2e_host events DRIVER OUTPUT_PREFIX        start failures as graph events, a reset mid-run
//   e2e_host capture DRIVER OUTPUT_PREFIX RATE CHANNELS FIRST_INPUT render|direct 16|24|32|float
//                                               a capture host's sequence, connected through
//                                               the capture graph builder or ConnectDirect
//   e2e_host bind-devices [-]NAME...            the capture device entries, each bound: one
//                                               per NAME, none for -NAME
//   e2e_host property-page DRIVER FORMAT RANGE OTHER_DRIVER [SHOT_DIRECTORY]
//                                               the property page on a host window: picks and
//                                               applies the driver, then FORMAT, then RANGE;
//                                               then OTHER_DRIVER in the system's frame
//   e2e_host shared-driver OUTPUT_PREFIX        three graphs on one simulated driver, a blocked
//                                               graph beside another, two drivers at once
//   e2e_host add-driver NAME                    another driver key for the simulated driver
//   e2e_host replace-driver OLD NEW             that key removed, another one added
//   e2e_host catalogue-views FILTER64 FILTER32 BITS:NAME...
//                                               each width's catalogue lists the drivers named
//                                               for it (64:NAME, 32:NAME), tagged so, and each
//                                               width's filter folder is its FILTER's
//   e2e_host routes FILTER64 FILTER32 BITS:NAME|-NAME...
//                                               each driver is routed to the width named for
//                                               it and that width's host folder (this
//                                               program's for its own width); -NAME has none
#include "tests/e2e/host/check_log.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

std::string guidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return narrow(text);
}

std::string narrow(const wchar_t *text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

std::string registryText(HKEY root, const std::string &path, const char *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? std::string(data) : std::string();
}

bool registryKeyPresent(HKEY root, const std::string &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool sameFilePath(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '/' ? '\\' : a[i], y = b[i] == '/' ? '\\' : b[i];
        if (std::towlower(static_cast<unsigned char>(x)) != std::towlower(static_cast<unsigned char>(y))) return false;
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: e2e_host registered|unregistered|bind-devices|routes|add-driver|replace-driver|"
                             "create|grab|capture ...\n");
        return 2;
    }
    CoInitialize(nullptr);
    CheckLog log;
    const std::string command = argv[1];
    int usage = 0;
    if (command == "registered" && argc == 4) {
        checkRegistered(log, argv[2], argv[3]);
    } else if (command == "unregistered" && argc == 2) {
        checkUnregistered(log);
    } else if (command == "create" && argc == 3) {
        checkFilterCreation(log, argv[2]);
    } else if (command == "bind-devices" && argc >= 3) {
        checkDeviceBinding(log, std::vector<std::string>(argv + 2, argv + argc));
    } else if (command == "property-page" && (argc == 6 || argc == 7)) {
        checkPropertyPage(log, argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "");
    } else if (command == "catalogue-views" && argc >= 4) {
        checkCatalogueViews(log, argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    } else if (command == "routes" && argc >= 5) {
        checkRoutes(log, argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    } else if (command == "add-driver" && argc == 3) {
        addDriverKey(log, argv[2]);
    } else if (command == "replace-driver" && argc == 4) {
        if (removeDriverKey(log, argv[2]) == 0) addDriverKey(log, argv[3]);
    } else if (command == "grab" && argc == 4) {
        checkGrabberGraph(log, argv[2], argv[3]);
    } else if (command == "mta-grab" && argc == 4) {
        checkFromTheMultithreadedApartment(log, argv[2], argv[3]);
    } else if (command == "formats" && argc == 4) {
        checkGrabbedFormats(log, argv[2], argv[3]);
    } else if (command == "shared-driver" && argc == 3) {
        checkSharedDriver(log, argv[2]);
    } else if (command == "events" && argc == 4) {
        checkDriverEvents(log, argv[2], argv[3]);
    } else if (command == "capture" && argc == 9) {
        const bool isFloat = std::string(argv[8]) == "float";
        checkCaptureHost(log, argv[2], argv[3], static_cast<DWORD>(std::atol(argv[4])),
                         static_cast<WORD>(std::atoi(argv[5])), std::atol(argv[6]), std::string(argv[7]) == "render",
                         static_cast<WORD>(isFloat ? 32 : std::atoi(argv[8])), isFloat);
    } else {
        std::fprintf(stderr, "e2e_host: bad command line\n");
        usage = 2;
    }
    CoUninitialize();
    if (usage) return usage;
    std::printf("%d failed\n", log.failures());
    return log.failures() ? 1 : 0;
}
