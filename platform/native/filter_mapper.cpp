/*
 * Stores filter registrations as registry keys and reads them back. Registration turns the
 * caller's pin records into RegisteredFilterData, encodes that into one binary value and writes it
 * beside the name, CLSID and merit. The older interface changes pins by decoding that value,
 * editing the pin list and writing the whole block back under one mutex. Every path comes from the
 * same helper, so writers, editors and readers agree on the key. A filter has to be registered
 * before its pins can be edited.
 */
#include "platform/native/filter_mapper.h"

#include "platform/native/builtin_classes.h"
#include "platform/native/device_monikers.h"
#include "platform/native/registry.h"

#include <atomic>
#include <cwctype>
#include <mutex>
#include <new>

namespace {

// The braced form has 38 characters, so 39 leaves room for the terminator.
std::wstring guidText(REFGUID id) {
    WCHAR text[39] = {};
    StringFromGUID2(id, text, 39);
    return text;
}

// The single place where null category and null instance get their defaults. With both null the
// path is CLSID\{legacy category}\Instance\{filter}, the only key that the IFilterMapper methods
// touch.
std::wstring instanceKeyPath(const CLSID *category, LPCOLESTR instance, REFCLSID filter) {
    return L"CLSID\\" + guidText(category ? *category : CLSID_LegacyAmFilterCategory) + L"\\Instance\\" +
           (instance ? std::wstring(instance) : guidText(filter));
}

// Closes the key on every return path. After a failed open the member is still null and nothing is
// closed. Use put() once per object, because it does not close a key already held.
class RegistryKey {
public:
    ~RegistryKey() {
        if (m_key)
            RegCloseKey(m_key);
    }
    HKEY *put() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The size is in bytes and includes the terminator: "AB" is stored as 3 * sizeof(WCHAR) bytes.
LSTATUS setText(HKEY key, LPCWSTR name, const std::wstring &text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// Creates the key or opens an existing one, then writes four values in turn. The first failure
// skips the remaining steps and becomes the result; values already written stay in place.
HRESULT writeFilter(const std::wstring &path, LPCWSTR name, REFCLSID filter, const RegisteredFilterData &data) {
    RegistryKey key;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS)
        status = setText(key.get(), L"FriendlyName", name);
    if (status == ERROR_SUCCESS)
        status = setText(key.get(), L"CLSID", guidText(filter));
    if (status == ERROR_SUCCESS) {
        const std::vector<BYTE> block = encodeFilterData(data);
        status = RegSetValueExW(key.get(), L"FilterData", 0, REG_BINARY, block.data(),
                                static_cast<DWORD>(block.size()));
    }
    // The merit is also inside FilterData, and readRegisteredFilter takes it from there, so this
    // value and the block must be written from the same data.
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key.get(), L"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data.merit),
                                sizeof data.merit);
    return HRESULT_FROM_WIN32(status);
}

// Asks for type and size first, then fetches the bytes into a buffer of that size. A value of
// another type gives ERROR_INVALID_DATA and leaves the caller's buffer untouched.
LSTATUS readValue(HKEY key, LPCWSTR name, DWORD expectedType, std::vector<BYTE> *bytes) {
    DWORD type = 0, size = 0;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    if (type != expectedType)
        return ERROR_INVALID_DATA;
    bytes->resize(size);
    return RegQueryValueExW(key, name, nullptr, &type, bytes->data(), &size);
}

bool readText(HKEY key, LPCWSTR name, std::wstring *text) {
    std::vector<BYTE> bytes;
    if (readValue(key, name, REG_SZ, &bytes) != ERROR_SUCCESS)
        return false;
    text->assign(reinterpret_cast<const WCHAR *>(bytes.data()), bytes.size() / sizeof(WCHAR));
    // The stored size covers the terminator that setText writes, so trailing nulls are removed to
    // get the plain text back.
    while (!text->empty() && text->back() == L'\0')
        text->pop_back();
    return true;
}

HRESULT readFilterData(const std::wstring &path, RegisteredFilterData *data) {
    RegistryKey key;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put());
    std::vector<BYTE> block;
    if (status == ERROR_SUCCESS)
        status = readValue(key.get(), L"FilterData", REG_BINARY, &block);
    // Decoding runs only on a block that was read. A malformed block is reported as
    // ERROR_INVALID_DATA, which keeps editPins from overwriting it.
    if (status == ERROR_SUCCESS && !decodeFilterData(block.data(), block.size(), data))
        status = ERROR_INVALID_DATA;
    return HRESULT_FROM_WIN32(status);
}

// Opens the key without creating it, so an edit cannot bring an unregistered filter into being.
// Only FilterData is rewritten; the name, CLSID and Merit values keep their contents, which suits
// edits that change nothing but pins.
HRESULT writeFilterData(const std::wstring &path, const RegisteredFilterData &data) {
    RegistryKey key;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_WRITE, key.put());
    if (status == ERROR_SUCCESS) {
        const std::vector<BYTE> block = encodeFilterData(data);
        status = RegSetValueExW(key.get(), L"FilterData", 0, REG_BINARY, block.data(),
                                static_cast<DWORD>(block.size()));
    }
    return HRESULT_FROM_WIN32(status);
}

// Pins are registry keys on Windows, so their names compare without regard to case.
bool sameName(const std::wstring &a, LPCWSTR b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    // Both texts must end together: for "In" against "Input" the loop stops at 2 with b[2] still
    // set, so they differ.
    return i == a.size() && !b[i];
}

// IFilterMapper edits a filter's FilterData in place; one edit at a time.
std::mutex g_pinEdits;

// One object behind two interfaces that each derive from IUnknown. The overrides below serve both
// bases, so a single reference count covers pointers of either kind.
class FilterMapper final : public IFilterMapper2, public IFilterMapper {
public:
    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
        if (!out)
            return E_POINTER;
        // IUnknown is always answered through the IFilterMapper2 base. COM compares IUnknown
        // pointers to tell objects apart, so both interfaces must lead to the same one.
        if (iid == IID_IUnknown || iid == IID_IFilterMapper2)
            *out = static_cast<IFilterMapper2 *>(this);
        else if (iid == IID_IFilterMapper)
            *out = static_cast<IFilterMapper *>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied to a local because the member is gone after the delete. The
        // decrement is atomic, so just one caller sees zero.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // IFilterMapper2
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }

    STDMETHODIMP UnregisterFilter(const CLSID *category, LPCOLESTR instance, REFCLSID filter) override {
        return HRESULT_FROM_WIN32(RegDeleteKeyW(HKEY_CLASSES_ROOT, instanceKeyPath(category, instance, filter).c_str()));
    }

    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker **moniker, const CLSID *category,
                                LPCOLESTR instance, const REGFILTER2 *record) override {
        // Cleared before any check, so the caller finds null there on each failure that follows.
        if (moniker)
            *moniker = nullptr;
        if (!name || !record)
            return E_POINTER;
        RegisteredFilterData data{record->dwMerit, {}};
        // The pins are converted before the registry is touched, so a bad record leaves an
        // existing registration as it was.
        if (HRESULT hr = pinsFromRegFilter2(*record, &data.pins); FAILED(hr))
            return hr;
        HRESULT hr = writeFilter(instanceKeyPath(category, instance, filter), name, filter, data);
        // The moniker is made only on request and after the key has been written. If that step
        // fails, its error is returned although the filter stays registered.
        if (SUCCEEDED(hr) && moniker)
            hr = createDeviceMoniker(category ? *category : CLSID_LegacyAmFilterCategory,
                                     instance ? std::wstring(instance) : guidText(filter), moniker);
        return hr;
    }

    STDMETHODIMP EnumMatchingFilters(IEnumMoniker **found, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID *,
                                     const REGPINMEDIUM *, const CLSID *, BOOL, BOOL, DWORD, const GUID *,
                                     const REGPINMEDIUM *, const CLSID *) override {
        if (found)
            *found = nullptr;
        return E_NOTIMPL;
    }

    // IFilterMapper
    STDMETHODIMP RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) override {
        if (!name)
            return E_POINTER;
        // Writing an empty pin list replaces any pins recorded earlier, so this must not fall
        // between the read and the write of editPins.
        std::lock_guard<std::mutex> hold(g_pinEdits);
        return writeFilter(instanceKeyPath(nullptr, nullptr, filter), name, filter, {merit, {}});
    }

    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID *instance) override {
        if (instance)
            *instance = GUID_NULL;
        return E_NOTIMPL;
    }

    // Adds a pin, or replaces the one whose name matches without regard to case. Replacement keeps
    // its position in the list but drops its media types, so these must be registered again. The
    // two unnamed parameters are not recorded.
    STDMETHODIMP RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many, CLSID,
                             LPCWSTR) override {
        if (!name)
            return E_POINTER;
        RegisteredPin pin{};
        pin.name = name;
        pin.flags = (zero ? REG_PINFLAG_B_ZERO : 0) | (rendered ? REG_PINFLAG_B_RENDERER : 0) |
                    (many ? REG_PINFLAG_B_MANY : 0) | (output ? REG_PINFLAG_B_OUTPUT : 0);
        return editPins(filter, [&](std::vector<RegisteredPin> &pins) {
            for (RegisteredPin &existing : pins)
                if (sameName(existing.name, name)) {
                    existing = pin;
                    return S_OK;
                }
            pins.push_back(pin);
            return S_OK;
        });
    }

    STDMETHODIMP RegisterPinType(CLSID filter, LPCWSTR pinName, CLSID majorType, CLSID subType) override {
        if (!pinName)
            return E_POINTER;
        return editPins(filter, [&](std::vector<RegisteredPin> &pins) {
            for (RegisteredPin &pin : pins)
                if (sameName(pin.name, pinName)) {
                    // A pair that is already present counts as success and is not added twice.
                    for (const RegisteredPinType &type : pin.mediaTypes)
                        if (type.majorType == majorType && type.subType == subType)
                            return S_OK;
                    pin.mediaTypes.push_back({majorType, subType});
                    return S_OK;
                }
            // The pin must exist first; without a match the block is not written back.
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        });
    }

    STDMETHODIMP UnregisterFilter(CLSID filter) override {
        // The three-argument overload takes no lock, so it can be called while this one is held.
        std::lock_guard<std::mutex> hold(g_pinEdits);
        return UnregisterFilter(nullptr, nullptr, filter);
    }

    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }

    STDMETHODIMP UnregisterPin(CLSID filter, LPCWSTR name) override {
        if (!name)
            return E_POINTER;
        return editPins(filter, [&](std::vector<RegisteredPin> &pins) {
            for (auto pin = pins.begin(); pin != pins.end(); ++pin)
                if (sameName(pin->name, name)) {
                    // Returns at once, because erase invalidates the iterator that the loop would
                    // advance.
                    pins.erase(pin);
                    return S_OK;
                }
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        });
    }

    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters **found, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                     CLSID) override {
        if (found)
            *found = nullptr;
        return E_NOTIMPL;
    }

private:
    // Private, so the object can only end through Release.
    ~FilterMapper() = default;

    // The read, change and write back run as one step under g_pinEdits, so two edits cannot lose
    // each other's changes. The callback alters the pin list and returns an HRESULT; a failure
    // leaves the registry as it was. The mutex is not recursive, so a callback must not call a
    // method that takes it.
    template <typename Edit>
    HRESULT editPins(REFCLSID filter, Edit edit) {
        std::lock_guard<std::mutex> hold(g_pinEdits);
        const std::wstring path = instanceKeyPath(nullptr, nullptr, filter);
        RegisteredFilterData data{};
        HRESULT hr = readFilterData(path, &data);
        if (SUCCEEDED(hr))
            hr = edit(data.pins);
        if (SUCCEEDED(hr))
            hr = writeFilterData(path, data);
        return hr;
    }

    // Starts at 1: the creator holds the first reference.
    std::atomic<ULONG> m_references{1};
};

// The flag exists for its initializer, which registers both class ids while static objects are
// being set up. Both lead to the same class.
const bool g_offered = [] {
    PlatformRegisterBuiltinClass(CLSID_FilterMapper2, builtinClassObject<FilterMapper, IFilterMapper2>);
    PlatformRegisterBuiltinClass(CLSID_FilterMapper, builtinClassObject<FilterMapper, IFilterMapper2>);
    return true;
}();

}  // namespace

// Fills a local result and moves it to the caller only when every value has been read and decoded,
// so a false return leaves *out unchanged. The clsid comes from the stored text, not from the
// argument, because the instance name may be unrelated to it.
bool readRegisteredFilter(const GUID &filter, RegisteredFilter *out, const GUID *category, LPCWSTR instance) {
    RegistryKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, instanceKeyPath(category, instance, filter).c_str(), 0, KEY_READ,
                      key.put()) != ERROR_SUCCESS)
        return false;
    RegisteredFilter result{};
    std::wstring clsidText;
    std::vector<BYTE> block;
    RegisteredFilterData data{};
    if (!readText(key.get(), L"FriendlyName", &result.friendlyName) || !readText(key.get(), L"CLSID", &clsidText) ||
        FAILED(CLSIDFromString(clsidText.c_str(), &result.clsid)) ||
        readValue(key.get(), L"FilterData", REG_BINARY, &block) != ERROR_SUCCESS ||
        !decodeFilterData(block.data(), block.size(), &data))
        return false;
    result.merit = data.merit;
    result.pins = std::move(data.pins);
    *out = std::move(result);
    return true;
}
