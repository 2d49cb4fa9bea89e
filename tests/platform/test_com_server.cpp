// A minimal in-process COM server: one class whose objects answer ITestProbe,
// a class object per DllGetClassObject call, and DllCanUnloadNow that allows
// unloading once no object and no server lock remains.

#include <new>

#include "platform/dll_entry.h"
#include "platform/platform.h"
#include "tests/platform/test_com_server.h"

// DllMain keeps the module handle and counts process attaches, and Probe objects report both to
// the tests. A client gets a Factory from DllGetClassObject and has it make Probes. Both classes
// take their reference counting from Counted, which also keeps the module-wide liveObjects up to
// date. That count and serverLocks, changed through LockServer, decide what DllCanUnloadNow
// answers, so a client must release its objects and undo its locks before the module may go.
PLATFORM_DLL_ENTRY_POINT()

namespace {

HINSTANCE moduleInstance = nullptr;
LONG attachCount = 0;
LONG volatile liveObjects = 0;
LONG volatile serverLocks = 0;

template <typename Interface>
class Counted : public Interface {
public:
    Counted() { InterlockedIncrement(&liveObjects); }
    // Virtual because Release deletes through this base class.
    virtual ~Counted() { InterlockedDecrement(&liveObjects); }

    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The result is kept in a local, since the count itself is gone after the delete.
        LONG left = InterlockedDecrement(&m_references);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    HRESULT answer(REFIID riid, REFIID own, void **ppv)
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == own) {
            *ppv = static_cast<Interface *>(this);
            // The pointer handed out carries its own reference, which the caller releases.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    // A new object starts with one reference, which belongs to whoever created it.
    LONG volatile m_references = 1;
};

// A new object handing out `riid` of itself, gone again if it refuses.
template <class Object>
HRESULT createAndQuery(REFIID riid, void **ppv)
{
    Object *object = new (std::nothrow) Object;
    if (object == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the creator's reference. After a successful query the count goes from 2 to 1 and the
    // caller owns the object; after a refusal it goes from 1 to 0 and the object deletes itself.
    object->Release();
    return hr;
}

class Probe final : public Counted<ITestProbe> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return answer(riid, IID_ITestProbe, ppv); }
    STDMETHODIMP GetModulePath(LPSTR path, DWORD size) override
    {
        return GetModuleFileNameA(moduleInstance, path, size) != 0 ? S_OK : E_FAIL;
    }
    STDMETHODIMP_(HMODULE) GetModule() override { return moduleInstance; }
    STDMETHODIMP_(LONG) GetAttachCount() override { return attachCount; }
};

class Factory final : public Counted<IClassFactory> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return answer(riid, IID_IClassFactory, ppv); }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return createAndQuery<Probe>(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&serverLocks);
        else
            InterlockedDecrement(&serverLocks);
        return S_OK;
    }
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        moduleInstance = instance;
        ++attachCount;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_TestComServer)
        return CLASS_E_CLASSNOTAVAILABLE;
    return createAndQuery<Factory>(riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    // A class object that a client still holds counts as a live object too.
    return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}
