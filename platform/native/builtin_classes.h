// Classes that the native platform itself serves, the way Windows serves its
// system classes (the filter mapper, for instance) without anything in the
// registry. CoGetClassObject and CoCreateInstance consult this table after
// the class objects registered with CoRegisterClassObject and before
// HKEY_CLASSES_ROOT\CLSID, so a test can still put its own object first.
#pragma once

#include "platform/native/com.h"

#include <new>

extern "C" {

// Adds or replaces the class-object entry for `clsid`. Meant for static
// initialisers inside the platform library; safe at any time.
PLATFORM_API void PlatformRegisterBuiltinClass(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject);

} // extern "C"

// The class object of a built-in class `Object`: it lives as long as the process, so it keeps no
// reference count; it refuses aggregation and hands out `iid` of a new object, whose IUnknown
// is reached through its interface `Primary`. Register builtinClassObject<Object, Primary>.
template <typename Object, typename Primary>
class BuiltinClassObject final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory *>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Primary *object = new (std::nothrow) Object;
        if (!object)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

template <typename Object, typename Primary>
HRESULT STDAPICALLTYPE builtinClassObject(REFCLSID, REFIID iid, LPVOID *out)
{
    static BuiltinClassObject<Object, Primary> factory;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return factory.QueryInterface(iid, out);
}
