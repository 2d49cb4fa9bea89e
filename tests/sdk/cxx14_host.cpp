// The public header in C++ older than C++17: the identifiers are the ones c_host.c defines
// through DEFINE_GUID, and the interface is a class whose methods are called as members.
#include "cxx14_host.h"

#include <asiosource/asiosource.h>
#include <vfwmsgs.h>

#include <cstdio>

static_assert(__cplusplus < 201703L, "this file checks the header's pre-C++17 path");

extern "C" int cxx14HostChecks(IUnknown *filter)
{
    int failures = 0;
    auto expect = [&](bool ok, const char *what) {
        std::printf("%s: %s (C++14)\n", ok ? "ok" : "FAILED", what);
        if (!ok)
            ++failures;
    };

    expect(IsEqualIID(__uuidof(IPLASIOSourceFilter), IID_IPLASIOSourceFilter),
           "__uuidof(IPLASIOSourceFilter) is IID_IPLASIOSourceFilter");
    IPLASIOSourceFilter *selector = nullptr;
    expect(filter->QueryInterface(IID_PPV_ARGS(&selector)) == S_OK, "QueryInterface(IID_PPV_ARGS) finds the selector");
    if (selector != nullptr) {
        expect(selector->SetDriver(nullptr) == E_POINTER, "SetDriver(nullptr) gives E_POINTER");
        expect(selector->SetDriver("Another Missing Driver") == S_OK, "SetDriver of an unknown name is accepted");
        selector->Release();
    }
    return failures;
}
