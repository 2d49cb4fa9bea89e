// The audio capture devices that registration gave the filter, as a host's system device
// enumerator lists them: the entries whose property bag names the filter's class must be
// exactly the drivers given, by friendly name.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "tests/e2e/host/check_log.h"

#include <oleauto.h>

#include <algorithm>
#include <vector>

namespace {

std::string bagText(IPropertyBag *bag, const wchar_t *name) {
    VARIANT value;
    VariantInit(&value);
    std::string text;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = narrow(value.bstrVal);
    VariantClear(&value);
    return text;
}

// Friendly names of the category's entries that create the filter.
bool filterDevices(CheckLog &log, std::vector<std::string> *names) {
    ICreateDevEnum *devices = nullptr;
    if (!log.expectHr(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                       reinterpret_cast<void **>(&devices)),
                      S_OK, "the system device enumerator is created"))
        return false;
    IEnumMoniker *entries = nullptr;
    const HRESULT hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &entries, 0);
    devices->Release();
    if (hr == S_FALSE) return true;  // an empty category
    if (!log.expectHr(hr, S_OK, "the audio capture category is enumerated")) return false;
    const std::string filterClass = guidText(CLSID_ASIOSource);
    IMoniker *moniker = nullptr;
    while (entries->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag *bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
            if (bagText(bag, L"CLSID") == filterClass) names->push_back(bagText(bag, L"FriendlyName"));
            bag->Release();
        }
        moniker->Release();
    }
    entries->Release();
    return true;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text.empty() ? "none" : text;
}

}  // namespace

int checkDevices(CheckLog &log, std::vector<std::string> expected) {
    std::vector<std::string> found;
    if (filterDevices(log, &found)) {
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        log.expect(found == expected,
                   "the filter's audio capture devices are " + joined(expected) + " (found " + joined(found) + ")");
    }
    return log.failures();
}
