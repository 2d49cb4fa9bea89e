/*
 * Both public functions share one walk over the category, forEachDevice, and differ in the visitor
 * they give it. The listing visitor never ends the walk; the binding one ends it at the first
 * match and keeps the bind result apart from the walk's own. COM must be initialised on the
 * calling thread beforehand.
 */
#include "tools/asio_record/capture_devices.h"

namespace {

// The first call returns the size including the terminator, so a three-letter name needs 4 bytes
// and is trimmed back to 3. A size of 1 or less means empty text or a failed conversion, and both
// give an empty string.
std::string narrow(const WCHAR *text) {
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return std::string();
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    result.resize(static_cast<size_t>(bytes - 1));
    return result;
}

std::string friendlyNameOf(IMoniker *moniker) {
    IPropertyBag *bag = nullptr;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag))))
        return std::string();
    VARIANT value;
    VariantInit(&value);
    // An entry whose name cannot be read keeps this empty string and is still visited. The text
    // has to be copied before VariantClear frees the BSTR.
    std::string name;
    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) name = narrow(value.bstrVal);
    VariantClear(&value);
    bag->Release();
    return name;
}

// Calls `visit(moniker, friendly name)` for each entry until it returns true.
template <typename Visit>
HRESULT forEachDevice(Visit visit) {
    ICreateDevEnum *devices = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void **>(&devices));
    if (FAILED(hr)) return hr;
    IEnumMoniker *list = nullptr;
    hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &list, 0);
    devices->Release();
    // An empty category leaves `list` null, so this return must come before the loop.
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;  // S_FALSE: an empty category
    IMoniker *moniker = nullptr;
    bool done = false;
    while (!done && list->Next(1, &moniker, nullptr) == S_OK) {
        done = visit(moniker, friendlyNameOf(moniker));
        // The walk's reference ends here; a visitor that wants to keep the moniker must add its
        // own.
        moniker->Release();
    }
    list->Release();
    return S_OK;
}

}  // namespace

HRESULT listCaptureDevices(std::vector<std::string> *names) {
    return forEachDevice([&](IMoniker *, const std::string &name) {
        names->push_back(name);
        return false;
    });
}

HRESULT bindCaptureDevice(const std::string &name, IBaseFilter **filter) {
    *filter = nullptr;
    // Stands unless a name matches, since a walk that finds nothing still returns S_OK.
    HRESULT bound = VFW_E_NOT_FOUND;
    const HRESULT hr = forEachDevice([&](IMoniker *moniker, const std::string &friendlyName) {
        if (friendlyName != name) return false;
        // A failed bind also ends the walk and reaches the caller; a later entry with the same
        // name is not tried.
        bound = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(filter));
        return true;
    });
    return FAILED(hr) ? hr : bound;
}
