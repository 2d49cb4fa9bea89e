// The native system device enumerator, served as the built-in class CLSID_SystemDeviceEnum:
// ICreateDevEnum lists the instances registered in a category (see device_monikers.h), as a
// snapshot taken when the enumerator is created.
#include "platform/native/device_monikers.h"

#include "platform/native/builtin_classes.h"
#include "platform/native/registry.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

namespace {

// Turns registry keys under a device category into COM objects. DeviceEnumerator reads the
// instance names once and gives them to a DeviceMonikerEnum, which makes one DeviceMoniker for
// each name as Next asks for it. A moniker holds just the category and instance name, and reaches
// the registry through a RegistryPropertyBag when it is bound. Every object starts with one
// reference that passes to the caller. Names are therefore a snapshot, while property values are
// read live.
std::wstring guidText(REFGUID id) {
    // A GUID in braces takes 38 characters, and the terminator makes 39.
    WCHAR text[39] = {};
    StringFromGUID2(id, text, 39);
    return text;
}

std::wstring instancesPath(REFCLSID category) { return L"CLSID\\" + guidText(category) + L"\\Instance"; }

// IUnknown of an object that offers one interface besides IUnknown.
template <typename Interface, const GUID &InterfaceId>
class SingleInterfaceObject : public Interface {
public:
    // IUnknown and the one interface share a single pointer, because the class has a single chain
    // of bases. Any other identifier clears the output, so a caller that ignores the result finds
    // null and not a stale pointer.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
        if (!out)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != InterfaceId) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface *>(this);
        // The returned pointer carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because the member no longer exists once the object has
        // deleted itself. Of several threads releasing at once, just one can see zero.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Virtual so that deleting through this base runs the derived destructor, and protected so
    // that outside code has to go through Release.
    virtual ~SingleInterfaceObject() = default;

private:
    // The initial reference belongs to the creator. Code here that hands out a new object
    // therefore does not call AddRef; an extra call would leak it.
    std::atomic<ULONG> m_references{1};
};

// Holds only a key path and opens the key anew in each call, so no handle stays open between calls
// and changes made by others are seen. A bag can exist for a missing key; Read then fails with the
// registry's error.
class RegistryPropertyBag final : public SingleInterfaceObject<IPropertyBag, IID_IPropertyBag> {
public:
    explicit RegistryPropertyBag(std::wstring path) : m_path(std::move(path)) {}

    // The type already in the variant is the caller's request, so it must be initialized before
    // the call. Every failure path leaves the variant as it was.
    STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override {
        if (!name || !value)
            return E_POINTER;
        HKEY key = nullptr;
        LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, m_path.c_str(), 0, KEY_READ, &key);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);
        DWORD type = 0, size = 0;
        // The first query passes no buffer and only learns the size; the second fetches the data.
        // If the value grows in between, the second query fails and the data is not cut short.
        status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        // The extra zeroed character keeps the buffer non-empty even for a value of size zero.
        std::vector<BYTE> bytes(size + sizeof(WCHAR));
        if (status == ERROR_SUCCESS)
            status = RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size);
        // The key is closed before the status is examined, so success and failure share one close.
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);

        // VT_EMPTY accepts whichever type is stored. VT_BSTR matches only REG_SZ and VT_I4 only
        // REG_DWORD; there is no conversion between them, and a mismatch ends in E_INVALIDARG.
        const VARTYPE wanted = value->vt;
        if (type == REG_SZ && (wanted == VT_EMPTY || wanted == VT_BSTR)) {
            const auto *text = reinterpret_cast<const WCHAR *>(bytes.data());
            size_t length = size / sizeof(WCHAR);
            // The stored size normally counts the terminator, which must not become part of the
            // BSTR's length. Data of "mic" plus a terminator gives 4 characters, trimmed to 3;
            // data stored without a terminator is taken whole.
            while (length > 0 && text[length - 1] == L'\0')
                --length;
            BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
            if (!copy)
                return E_OUTOFMEMORY;
            // The variant is changed only after the allocation has succeeded. From here the caller
            // owns the string and frees it with VariantClear.
            value->vt = VT_BSTR;
            value->bstrVal = copy;
            return S_OK;
        }
        // The size check guarantees that the copy below reads exactly the bytes that were stored.
        if (type == REG_DWORD && size == sizeof(DWORD) && (wanted == VT_EMPTY || wanted == VT_I4)) {
            value->vt = VT_I4;
            std::memcpy(&value->lVal, bytes.data(), sizeof(DWORD));
            return S_OK;
        }
        return E_INVALIDARG;
    }

    // Accepts strings and 32-bit integers and rejects every other type before the registry is
    // touched, so a refused write does not create the key.
    STDMETHODIMP Write(LPCOLESTR name, VARIANT *value) override {
        if (!name || !value)
            return E_POINTER;
        DWORD type;
        std::vector<BYTE> bytes;
        if (value->vt == VT_BSTR) {
            type = REG_SZ;
            const BYTE *text = reinterpret_cast<const BYTE *>(value->bstrVal ? value->bstrVal : L"");
            // REG_SZ data includes its terminator, hence the added character: a BSTR of 3
            // characters is stored as 4. SysStringLen returns 0 for a null BSTR, so that case
            // copies one character.
            bytes.assign(text, text + (SysStringLen(value->bstrVal) + 1) * sizeof(WCHAR));
        } else if (value->vt == VT_I4 || value->vt == VT_UI4) {
            // Signed and unsigned values occupy the same bytes of the variant's union, so one copy
            // serves both. Read returns either as VT_I4: an unsigned 4294967295 comes back as -1.
            type = REG_DWORD;
            const BYTE *number = reinterpret_cast<const BYTE *>(&value->lVal);
            bytes.assign(number, number + sizeof(DWORD));
        } else {
            return E_INVALIDARG;
        }
        HKEY key = nullptr;
        // Opens the key or creates it when absent, so the first write to a bag is enough to bring
        // the device's key into being.
        LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_WRITE, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
            RegCloseKey(key);
        }
        // ERROR_SUCCESS maps to S_OK, so this one return covers success and failure.
        return HRESULT_FROM_WIN32(status);
    }

private:
    std::wstring m_path;
};

// Names a device without checking that its key exists; a missing key shows up only when a property
// is read. The identity operations work from the two stored fields alone.
class DeviceMoniker final : public SingleInterfaceObject<IMoniker, IID_IMoniker> {
public:
    DeviceMoniker(REFCLSID category, std::wstring instance) : m_category(category), m_instance(std::move(instance)) {}

    // IPersist, IPersistStream: a device moniker is not saved to streams here.
    STDMETHODIMP GetClassID(CLSID *id) override {
        if (id)
            *id = GUID_NULL;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream *) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream *, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *) override { return E_NOTIMPL; }

    // Creates the device's object in four steps: read the class from the bag, create it in
    // process, let it load its settings, then ask for the caller's interface. Each step runs only
    // if the previous ones succeeded, and the output stays null on failure.
    STDMETHODIMP BindToObject(IBindCtx *, IMoniker *, REFIID iid, void **out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        IPropertyBag *bag = nullptr;
        HRESULT hr = BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag));
        if (FAILED(hr))
            return hr;
        VARIANT text;
        VariantInit(&text);
        CLSID clsid = GUID_NULL;
        hr = bag->Read(L"CLSID", &text, nullptr);
        if (SUCCEEDED(hr))
            hr = CLSIDFromString(text.bstrVal, &clsid);
        // Frees the string after a successful read and does nothing to the still empty variant
        // after a failed one.
        VariantClear(&text);
        IUnknown *object = nullptr;
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&object));
        if (SUCCEEDED(hr)) {
            IPersistPropertyBag *persist = nullptr;
            // Loading is optional. An object without this interface leaves hr at success and is
            // returned unconfigured.
            if (SUCCEEDED(object->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void **>(&persist)))) {
                hr = persist->Load(bag, nullptr);
                persist->Release();
            }
            if (SUCCEEDED(hr))
                hr = object->QueryInterface(iid, out);
            // Drops the creation reference. After a successful query the caller's reference keeps
            // the object alive; after a failed load or query this normally destroys it.
            object->Release();
        }
        bag->Release();
        return hr;
    }

    STDMETHODIMP BindToStorage(IBindCtx *, IMoniker *, REFIID iid, void **out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // IUnknown is accepted too, since the bag pointer returned below serves as either
        // interface.
        if (iid != IID_IPropertyBag && iid != IID_IUnknown)
            return E_NOINTERFACE;
        auto *bag = new (std::nothrow) RegistryPropertyBag(instancesPath(m_category) + L"\\" + m_instance);
        if (!bag)
            return E_OUTOFMEMORY;
        *out = static_cast<IPropertyBag *>(bag);
        return S_OK;
    }

    STDMETHODIMP Reduce(IBindCtx *, DWORD, IMoniker **, IMoniker **reduced) override {
        if (reduced)
            *reduced = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP ComposeWith(IMoniker *, BOOL, IMoniker **composite) override {
        if (composite)
            *composite = nullptr;
        return E_NOTIMPL;
    }
    // Success with a null enumerator means that the moniker has no component monikers to list.
    STDMETHODIMP Enum(BOOL, IEnumMoniker **found) override {
        if (found)
            *found = nullptr;
        return S_OK;
    }
    // Compares display names, so it also works against a moniker of another class. The comparison
    // is case-sensitive, and a failure to get either name counts as not equal.
    STDMETHODIMP IsEqual(IMoniker *other) override {
        if (!other)
            return E_INVALIDARG;
        LPOLESTR mine = nullptr, theirs = nullptr;
        HRESULT hr = GetDisplayName(nullptr, nullptr, &mine);
        if (SUCCEEDED(hr))
            hr = other->GetDisplayName(nullptr, nullptr, &theirs);
        const bool same = SUCCEEDED(hr) && std::wcscmp(mine, theirs) == 0;
        // Both pointers start as null and CoTaskMemFree ignores null, so this is correct even when
        // a name was never obtained.
        CoTaskMemFree(mine);
        CoTaskMemFree(theirs);
        return same ? S_OK : S_FALSE;
    }
    STDMETHODIMP Hash(DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP IsRunning(IBindCtx *, IMoniker *, IMoniker *) override { return S_FALSE; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx *, IMoniker *, FILETIME *) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker **inverse) override {
        if (inverse)
            *inverse = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP CommonPrefixWith(IMoniker *, IMoniker **prefix) override {
        if (prefix)
            *prefix = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RelativePathTo(IMoniker *, IMoniker **path) override {
        if (path)
            *path = nullptr;
        return E_NOTIMPL;
    }

    // The caller frees the name with CoTaskMemFree. For an instance "Mic" the text has 11 + 38 + 1
    // + 3 = 53 characters, and 54 are allocated and copied to include the terminator.
    STDMETHODIMP GetDisplayName(IBindCtx *, IMoniker *, LPOLESTR *name) override {
        if (!name)
            return E_POINTER;
        const std::wstring text = L"@device:sw:" + guidText(m_category) + L"\\" + m_instance;
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        if (!*name)
            return E_OUTOFMEMORY;
        std::wmemcpy(*name, text.c_str(), text.size() + 1);
        return S_OK;
    }

    STDMETHODIMP ParseDisplayName(IBindCtx *, IMoniker *, LPOLESTR, ULONG *, IMoniker **out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsSystemMoniker(DWORD *kind) override {
        if (kind)
            *kind = 0;  // MKSYS_NONE
        return S_FALSE;
    }

private:
    GUID m_category;
    std::wstring m_instance;
};

// Walks a private list of names. The position stays between 0 and the list's size, where the size
// means the end.
class DeviceMonikerEnum final : public SingleInterfaceObject<IEnumMoniker, IID_IEnumMoniker> {
public:
    DeviceMonikerEnum(REFCLSID category, std::vector<std::wstring> instances, size_t position = 0)
        : m_category(category), m_instances(std::move(instances)), m_position(position) {}

    STDMETHODIMP Next(ULONG count, IMoniker **monikers, ULONG *fetched) override {
        // The fetched count may be omitted only when at most one moniker is asked for, because the
        // result code then tells whether one was delivered.
        if (!monikers || (count > 1 && !fetched))
            return E_POINTER;
        ULONG done = 0;
        while (done < count && m_position < m_instances.size()) {
            HRESULT hr = createDeviceMoniker(m_category, m_instances[m_position], &monikers[done]);
            if (FAILED(hr)) {
                // A failed call delivers nothing, so the monikers already made in it are released.
                while (done > 0)
                    monikers[--done]->Release();
                if (fetched)
                    *fetched = 0;
                return hr;
            }
            ++m_position;
            ++done;
        }
        if (fetched)
            *fetched = done;
        // With three instances, Next(2) delivers two and returns S_OK; a second Next(2) delivers
        // one and returns S_FALSE. Asking for zero is S_OK.
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        // Comparing with what is left avoids an overflowing sum and stops at the end. At position
        // 3 of 5, Skip(4) moves by 2 to position 5 and returns S_FALSE.
        const size_t left = m_instances.size() - m_position;
        m_position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_position = 0;
        return S_OK;
    }
    // The copy starts at the current position and then moves independently of this enumerator.
    STDMETHODIMP Clone(IEnumMoniker **copy) override {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        // The nothrow form covers only the object's own memory; copying the names can still throw,
        // and an exception must not cross a COM call.
        try {
            auto *clone = new (std::nothrow) DeviceMonikerEnum(m_category, m_instances, m_position);
            if (!clone)
                return E_OUTOFMEMORY;
            *copy = clone;
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    GUID m_category;
    std::vector<std::wstring> m_instances;
    size_t m_position;
};

class DeviceEnumerator final : public SingleInterfaceObject<ICreateDevEnum, IID_ICreateDevEnum> {
public:
    // S_FALSE and no enumerator when the category has no instance, as the system answers.
    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker **found, DWORD) override {
        if (!found)
            return E_POINTER;
        *found = nullptr;
        std::vector<std::wstring> instances;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, instancesPath(category).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            // Registry key names have at most 255 characters, so 256 leaves room for the
            // terminator.
            WCHAR name[256];
            DWORD length = 256;
            try {
                // The length is the buffer's capacity on input and the name's length on output, so
                // it is reset before each call; otherwise a short name would make the next longer
                // one fail. Any result other than success ends the list.
                for (DWORD i = 0; RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                                  ERROR_SUCCESS;
                     ++i, length = 256)
                    instances.emplace_back(name, length);
            } catch (const std::bad_alloc &) {
                // The handle has no owning object, so this early exit must close it itself.
                RegCloseKey(key);
                return E_OUTOFMEMORY;
            }
            RegCloseKey(key);
        }
        // A category key that is missing or cannot be opened and one without subkeys give the same
        // answer.
        if (instances.empty())
            return S_FALSE;
        auto *list = new (std::nothrow) DeviceMonikerEnum(category, std::move(instances));
        if (!list)
            return E_OUTOFMEMORY;
        *found = list;
        return S_OK;
    }
};

// The initializer exists for its side effect: it registers the class while static objects are
// being constructed, before main when linked into the program. The value itself carries no
// information.
const bool g_offered = [] {
    PlatformRegisterBuiltinClass(CLSID_SystemDeviceEnum, builtinClassObject<DeviceEnumerator, ICreateDevEnum>);
    return true;
}();

}  // namespace

// The caller receives the moniker's only reference, or null on failure. Copying the instance name
// can throw, which is turned into E_OUTOFMEMORY so that callers such as Next need to check only
// the result.
HRESULT createDeviceMoniker(REFCLSID category, const std::wstring &instance, IMoniker **out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        auto *moniker = new (std::nothrow) DeviceMoniker(category, instance);
        if (!moniker)
            return E_OUTOFMEMORY;
        *out = moniker;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
