// The end-to-end host's checks: each prints one line, failures are counted for the exit code.
#pragma once

#include "platform/platform.h"

#include <cstdio>
#include <string>
#include <vector>

class CheckLog {
public:
    bool expect(bool ok, const std::string &what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
        std::fflush(stdout);
        if (!ok) ++m_failures;
        return ok;
    }
    bool expectHr(HRESULT hr, HRESULT wanted, const std::string &what) {
        char text[64];
        std::snprintf(text, sizeof text, " (0x%08X)", static_cast<unsigned>(hr));
        return expect(hr == wanted, what + text);
    }
    int failures() const { return m_failures; }

private:
    int m_failures = 0;
};

std::string guidText(REFGUID guid);
std::string narrow(const wchar_t *text);
// Text of a registry value (null: the default value); empty when missing.
std::string registryText(HKEY root, const std::string &path, const char *name);
bool registryKeyPresent(HKEY root, const std::string &path);
bool sameFilePath(const std::string &a, const std::string &b);

int checkRegistered(CheckLog &log, const std::string &filterPath, const std::string &driverPath);
int checkUnregistered(CheckLog &log);
int checkFilterCreation(CheckLog &log, const std::string &driver);
int checkGrabberGraph(CheckLog &log, const std::string &driver, const std::string &outputPrefix);
// The filter created, its driver selected and the grabber graph run, all on a thread of the
// multithreaded apartment, with the simulated driver registered "Apartment".
int checkFromTheMultithreadedApartment(CheckLog &log, const std::string &driver, const std::string &outputPrefix);
// The simulated driver in each sample type, chosen through its environment, into 16 bits and
// wider formats set with IPLLiveAudioSource::SetFormat; one recording per session in the directory.
int checkGrabbedFormats(CheckLog &log, const std::string &driver, const std::string &outputDirectory);
int checkDriverEvents(CheckLog &log, const std::string &driver, const std::string &outputPrefix);
int checkCaptureHost(CheckLog &log, const std::string &driver, const std::string &outputPrefix, DWORD rate,
                     WORD channels, LONG firstInput, bool renderStream, WORD bits, bool isFloat);
// Each NAME has one entry, each -NAME none; every entry binds to the filter with its driver.
int checkDeviceBinding(CheckLog &log, const std::vector<std::string> &names);
int checkNoDevices(CheckLog &log);
// The filter's property page driven on a window of the host, then in the system's property
// frame, where OTHER_DRIVER is picked; the screenshot directory, when not empty, receives
// "shown" and waits for "done".
int checkPropertyPage(CheckLog &log, const std::string &driver, const std::string &format,
                      const std::string &range, const std::string &otherDriver,
                      const std::string &screenshotDirectory);
// Three graphs on one 8-input simulated driver, a blocked sink beside another graph, and the two
// simulated driver entries at once; the streams go to <prefix>-<name>-1.wav for the checker.
int checkSharedDriver(CheckLog &log, const std::string &outputPrefix);
// Each width's catalogue holds exactly the drivers named for it ("64:NAME", "32:NAME"), each
// tagged with its width, and each width's filter folder is that of its filter's path.
int checkCatalogueViews(CheckLog &log, const std::string &filter64, const std::string &filter32,
                        const std::vector<std::string> &widthDrivers);
int checkRoutes(CheckLog &log, const std::string &filter64, const std::string &filter32,
                        const std::vector<std::string> &widthDrivers);
int addDriverKey(CheckLog &log, const std::string &name);
int removeDriverKey(CheckLog &log, const std::string &name);
