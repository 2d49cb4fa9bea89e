// The filter as an audio capture device, the way hosts that list capture devices meet it:
// Wine's device enumerator lists one entry per ASIO driver, each entry's FriendlyName reads
// back, and binding its moniker gives the filter with that driver selected. Also installs and
// removes extra driver keys (the simulated driver's class under another name), as a user
// installing or removing a driver does.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tests/e2e/host/check_log.h"
#include "tests/support/memory_property_bag.h"

#include <oleauto.h>

#include <algorithm>
#include <vector>

namespace {

// Read in two places that must agree: from the device entry's property bag in filterEntries, and
// from the bag that the bound filter saves itself into in checkBinding.
const wchar_t kDriverKeyProperty[] = L"ASIODriverKey";

// The three texts are copies that outlive the property bag. The moniker is a counted reference
// with no destructor behind it: copying an Entry adds no reference, so whoever holds the list
// releases each moniker once.
struct Entry {
    std::string friendlyName;
    std::string driverKey;
    std::string displayName;
    IMoniker *moniker;
};

// A property that can't be read, or isn't a string, comes back as "(missing)", which matches no
// class id and shows up as such in the check's message. The VARIANT must be initialised before
// Read, which takes its type as a request, and cleared after narrow() has copied the string out.
std::string readText(IPropertyBag *bag, const wchar_t *name) {
    VARIANT value;
    VariantInit(&value);
    std::string text = "(missing)";
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = narrow(value.bstrVal);
    VariantClear(&value);
    return text;
}

// The category's entries whose class is the filter's; the caller releases the monikers.
std::vector<Entry> filterEntries(CheckLog &log) {
    std::vector<Entry> entries;
    ICreateDevEnum *devices = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void **>(&devices));
    if (!log.expectHr(hr, S_OK, "the system device enumerator exists")) return entries;
    IEnumMoniker *list = nullptr;
    hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &list, 0);
    devices->Release();
    // An empty category answers S_FALSE with a null list, which a FAILED() test would let through
    // to the loop below.
    if (hr != S_OK) return entries;
    IMoniker *moniker = nullptr;
    while (list->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag *bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
            // Compared without regard to case, since the hex digits of a class id may be written
            // either way.
            if (_stricmp(readText(bag, L"CLSID").c_str(), guidText(CLSID_ASIOSource).c_str()) == 0) {
                LPOLESTR displayName = nullptr;
                moniker->GetDisplayName(nullptr, nullptr, &displayName);
                entries.push_back({readText(bag, L"FriendlyName"), readText(bag, kDriverKeyProperty),
                                   narrow(displayName), moniker});
                // The entry needs a reference of its own, because the loop gives up the one from
                // Next() for matching and other monikers alike.
                moniker->AddRef();
                CoTaskMemFree(displayName);
            }
            bag->Release();
        }
        moniker->Release();
    }
    list->Release();
    // Sorting by name keeps the log's order independent of the enumerator's. Entries move as plain
    // pointers here, so the reference counts stay as they are.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.friendlyName < b.friendlyName; });
    return entries;
}

// Binds the entry's moniker, then asks the new filter three things: its class id, the driver it
// writes when saved, and its pin by id. The saved driver is the real proof that the moniker passed
// its key on, as a filter with another driver selected would have the same class and pin. The
// entry's moniker stays with the caller.
void checkBinding(CheckLog &log, const Entry &entry) {
    IBaseFilter *filter = nullptr;
    HRESULT hr = entry.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&filter));
    if (!log.expectHr(hr, S_OK, "BindToObject of \"" + entry.friendlyName + "\" gives a filter")) return;
    CLSID classId = GUID_NULL;
    log.expect(SUCCEEDED(filter->GetClassID(&classId)) && IsEqualCLSID(classId, CLSID_ASIOSource),
               "the bound filter is the ASIO source");
    IPersistPropertyBag *persist = nullptr;
    hr = filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void **>(&persist));
    if (log.expectHr(hr, S_OK, "the bound filter answers IPersistPropertyBag")) {
        // The second TRUE asks for all properties, not just changed ones, so the driver key is due
        // in the bag even if the filter regards it as unchanged since binding.
        MemoryPropertyBag saved;
        log.expectHr(persist->Save(&saved, TRUE, TRUE), S_OK, "Save writes the selected driver");
        log.expect(narrow(saved.text(kDriverKeyProperty).c_str()) == entry.driverKey,
                   "the bound filter has the driver \"" + entry.driverKey + "\" selected");
        persist->Release();
    }
    IPin *pin = nullptr;
    log.expectHr(filter->FindPin(L"Audio out", &pin), S_OK, "the bound filter has its pin \"Audio out\"");
    if (pin) pin->Release();
    filter->Release();
}

}  // namespace

int checkDeviceBinding(CheckLog &log, const std::vector<std::string> &names) {
    std::vector<Entry> entries = filterEntries(log);
    std::string listed;
    for (const Entry &entry : entries) listed += " \"" + entry.friendlyName + "\"";
    // Each name is appended with a leading space and quotes, so the text is empty exactly when
    // there are no entries.
    log.expect(!listed.empty(), "the audio capture category lists the filter's entries:" + listed);
    // Other tests install and remove drivers of their own meanwhile, so only the named ones count.
    for (const std::string &name : names) {
        // For example, "-Foo" demands that no entry is called "Foo", while "Foo" demands exactly
        // one, so a duplicate entry fails just as a missing one does.
        const bool absent = name[0] == '-';
        const std::string driver = absent ? name.substr(1) : name;
        const auto count = std::count_if(entries.begin(), entries.end(),
                                         [&](const Entry &entry) { return entry.friendlyName == driver; });
        log.expect(count == (absent ? 0 : 1), "\"" + driver + "\" has " + (absent ? "no entry" : "one entry"));
    }
    // The display name expected of a software device: the category's class id, a backslash, then
    // "ASIO-" and the driver's key. A driver key "Foo" has to give a name ending in "\ASIO-Foo".
    const std::string prefix = "@device:sw:" + guidText(CLSID_AudioInputDeviceCategory) + "\\ASIO-";
    for (const Entry &entry : entries) {
        // Drivers that other tests removed meanwhile may have entries that do not bind.
        if (std::find(names.begin(), names.end(), entry.friendlyName) != names.end()) {
            // The drivers here are named by their keys.
            log.expect(entry.driverKey == entry.friendlyName,
                       "\"" + entry.friendlyName + "\" names its driver's key (" + entry.driverKey + ")");
            log.expect(entry.displayName == prefix + entry.driverKey,
                       "its moniker is " + prefix + entry.driverKey + " (" + entry.displayName + ")");
            checkBinding(log, entry);
        }
        // Outside the condition on purpose: filterEntries handed over a reference for entries that
        // weren't asked about too.
        entry.moniker->Release();
    }
    return log.failures();
}

// Passes when filterEntries finds nothing. The loop matters in the failing case, where the entries
// found still hold their monikers.
int checkNoDevices(CheckLog &log) {
    std::vector<Entry> entries = filterEntries(log);
    log.expect(entries.empty(), "no audio capture device entry names the filter");
    for (const Entry &entry : entries) entry.moniker->Release();
    return log.failures();
}

// Creates the key, or opens it if it exists already, and overwrites both values. The entry differs
// from the simulated driver's own by its name, while the class id is the same.
int addDriverKey(CheckLog &log, const std::string &name) {
    const std::string path = std::string("software\\asio\\") + name;
    HKEY key = nullptr;
    bool ok = RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key) == ERROR_SUCCESS;
    if (ok) {
        // Registry strings are stored with their terminating null, so a name of 3 characters is
        // written as 4 bytes. The sizeof counts the null as well, but just as long as the class id
        // text is declared as an array; for a pointer it would give the pointer's size.
        ok = RegSetValueExA(key, "clsid", 0, REG_SZ, reinterpret_cast<const BYTE *>(kSimulatedAsioClsidText),
                            sizeof kSimulatedAsioClsidText) == ERROR_SUCCESS &&
             RegSetValueExA(key, "description", 0, REG_SZ, reinterpret_cast<const BYTE *>(name.c_str()),
                            static_cast<DWORD>(name.size() + 1)) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    log.expect(ok, "installed the driver key HKLM\\" + path);
    return log.failures();
}

// RegDeleteKeyA takes the key's values with it but refuses a key that has subkeys; addDriverKey
// creates none. A key that doesn't exist counts as a failed check.
int removeDriverKey(CheckLog &log, const std::string &name) {
    const std::string path = std::string("software\\asio\\") + name;
    log.expect(RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS, "removed HKLM\\" + path);
    return log.failures();
}
