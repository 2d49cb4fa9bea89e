// The simulated driver module's COM server face: the four exports, the entry point and the
// class object that creates driver objects.
#include "drivers/simulated_asio/driver_registration.h"
#include "drivers/simulated_asio/module_counts.h"
#include "drivers/simulated_asio/simulated_asio_driver.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "platform/dll_entry.h"
#include "platform/platform.h"

#include <atomic>
#include <new>

namespace {

LONG g_objectCount = 0;
LONG g_lockCount = 0;
std::atomic<int64_t> g_buffersLost{0};
HINSTANCE g_module = nullptr;

class CSimulatedDriverFactory final : public IClassFactory {
public:
    CSimulatedDriverFactory() { moduleObjectCreated(); }
    ~CSimulatedDriverFactory() { moduleObjectDestroyed(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&m_refCount);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        CSimulatedAsioDriver *driver = new (std::nothrow) CSimulatedAsioDriver();
        if (!driver) return E_OUTOFMEMORY;
        const HRESULT hr = driver->QueryInterface(iid, out);
        driver->Release();  // the creation reference; a refused interface destroys the object
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        moduleLockServer(lock != FALSE);
        return S_OK;
    }

private:
    LONG m_refCount = 1;
};

}  // namespace

void moduleObjectCreated() { InterlockedIncrement(&g_objectCount); }
void moduleObjectDestroyed() { InterlockedDecrement(&g_objectCount); }
void moduleLockServer(bool lock) {
    if (lock) {
        InterlockedIncrement(&g_lockCount);
    } else {
        InterlockedDecrement(&g_lockCount);
    }
}
void moduleBuffersLost(int64_t count) { g_buffersLost.fetch_add(count, std::memory_order_relaxed); }

bool moduleCanUnload() {
    return InterlockedCompareExchange(&g_objectCount, 0, 0) == 0 && InterlockedCompareExchange(&g_lockCount, 0, 0) <= 0;
}

PLATFORM_DLL_ENTRY_POINT()

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_SimulatedAsioDriver)) return CLASS_E_CLASSNOTAVAILABLE;
    CSimulatedDriverFactory *factory = new (std::nothrow) CSimulatedDriverFactory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow() { return moduleCanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(g_module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
    return registerSimulatedDriver(path);
}

STDAPI DllUnregisterServer() { return unregisterSimulatedDriver(); }

// Buffers lost by the module's drivers in overrun mode since the module was loaded, counted
// when each driver stops.
extern "C" int64_t WINAPI SimulatedAsioLostBuffers() { return g_buffersLost.load(std::memory_order_relaxed); }
