// The simulated driver module's COM server face: the COM exports, the entry point, the class
// objects that create driver objects (one per driver entry) and the counts tests read.
#include "drivers/simulated_asio/driver_registration.h"
#include "drivers/simulated_asio/module_counts.h"
#include "drivers/simulated_asio/simulated_asio_counts.h"
#include "drivers/simulated_asio/simulated_asio_driver.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "platform/dll_entry.h"
#include "platform/platform.h"

#include <atomic>
#include <cwchar>
#include <new>
#include <type_traits>

namespace {

// Class factories count themselves here as well as driver objects, so a host that holds only a
// factory still keeps the module loaded.
LONG g_objectCount = 0;
LONG g_lockCount = 0;
std::atomic<int64_t> g_buffersLost{0};
// Set once at process attach. registerEntry needs it because a null handle would make
// GetModuleFileNameA return the host program's path instead of this module's.
HINSTANCE g_module = nullptr;

struct EntryCounts {
    std::atomic<int64_t> created{0};
    std::atomic<int64_t> released{0};
    std::atomic<int64_t> started{0};
    std::atomic<int64_t> stopped{0};
};
EntryCounts g_entryCounts[kSimulatedDriverEntryCount];

class CSimulatedDriverFactory final : public IClassFactory {
public:
    explicit CSimulatedDriverFactory(int entry) : m_entry(entry) { moduleObjectCreated(); }
    ~CSimulatedDriverFactory() { moduleObjectDestroyed(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory *>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because m_refCount no longer exists once the object has
        // deleted itself.
        const LONG count = InterlockedDecrement(&m_refCount);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The out pointer is already null here, so this refusal and the out-of-memory one below
        // both leave the caller with null.
        if (outer) return CLASS_E_NOAGGREGATION;
        CSimulatedAsioDriver *driver = new (std::nothrow) CSimulatedAsioDriver(m_entry);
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
    // Starts at 1 for the creator: DllGetClassObject holds this reference across its
    // QueryInterface call and then releases it.
    LONG m_refCount = 1;
    int m_entry;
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
// Relaxed order is enough because the total stands alone: no other data is published through it.
void moduleBuffersLost(int64_t count) { g_buffersLost.fetch_add(count, std::memory_order_relaxed); }

// The entry is used as an index without a check, so callers must pass a value from 0 to
// kSimulatedDriverEntryCount - 1.
void moduleDriverEvent(int entry, DriverEvent event) {
    EntryCounts &counts = g_entryCounts[entry];
    switch (event) {
    case DriverEvent::created: counts.created.fetch_add(1); break;
    case DriverEvent::released: counts.released.fetch_add(1); break;
    case DriverEvent::started: counts.started.fetch_add(1); break;
    case DriverEvent::stopped: counts.stopped.fetch_add(1); break;
    }
}

bool moduleCanUnload() {
    // Exchanging 0 for 0 changes nothing and serves as an atomic read. The lock test is <= 0, so
    // an unlock without a matching lock, which takes the count to -1, does not keep the module
    // loaded.
    return InterlockedCompareExchange(&g_objectCount, 0, 0) == 0 && InterlockedCompareExchange(&g_lockCount, 0, 0) <= 0;
}

PLATFORM_DLL_ENTRY_POINT()

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // DllMain acts on process attach alone, so the calls for each starting and ending thread
        // are switched off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const int entry = simulatedDriverEntryOf(clsid);
    if (entry < 0) return CLASS_E_CLASSNOTAVAILABLE;
    CSimulatedDriverFactory *factory = new (std::nothrow) CSimulatedDriverFactory(entry);
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    // The count is 1 after construction and 2 after a granted interface, so this leaves the host's
    // one reference. After a refused interface it goes from 1 to 0, which deletes the factory and
    // lowers the module's object count again.
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow() { return moduleCanUnload() ? S_OK : S_FALSE; }

namespace {

HRESULT registerEntry(int entry) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(g_module, path, MAX_PATH);
    // A return of MAX_PATH means the path was cut to fit the buffer. Registering it would point
    // COM at a file that is not this module.
    if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
    return registerSimulatedDriver(entry, path);
}

}  // namespace

STDAPI DllRegisterServer() { return registerEntry(0); }

// Unregisters every entry, also those DllInstall added.
STDAPI DllUnregisterServer() {
    HRESULT result = S_OK;
    for (int entry = kSimulatedDriverEntryCount - 1; entry >= 0; --entry) {
        const HRESULT hr = unregisterSimulatedDriver(entry);
        // The loop goes on after a failure so that one entry's error does not leave the others
        // registered. The first failure is the one returned: if entry 1 fails and entry 0
        // succeeds, the caller still gets entry 1's error.
        if (SUCCEEDED(result)) result = hr;
    }
    return result;
}

// regsvr32 /i:second SimulatedAsioDriver.dll installs the second driver entry besides the
// first; regsvr32 /u /n /i:second removes it alone (without /n, regsvr32 also calls
// DllUnregisterServer, which removes both). regsvr32 /i:apartment registers the entries with
// "ThreadingModel" "Apartment", as most real drivers are; /i:both puts "Both" back. Any other
// command line is refused.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    if (!commandLine) return E_INVALIDARG;
    if (std::wcscmp(commandLine, L"second") == 0) return install ? registerEntry(1) : unregisterSimulatedDriver(1);
    const bool apartment = std::wcscmp(commandLine, L"apartment") == 0;
    if (!install || (!apartment && std::wcscmp(commandLine, L"both") != 0)) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (int entry = 0; entry < kSimulatedDriverEntryCount && SUCCEEDED(result); ++entry)
        result = setSimulatedThreadingModel(entry, apartment ? "Apartment" : "Both");
    return FAILED(result) ? result : S_OK;
}

// Buffers lost by the module's drivers in overrun mode since the module was loaded, counted
// when each driver stops.
extern "C" int64_t WINAPI SimulatedAsioLostBuffers() { return g_buffersLost.load(std::memory_order_relaxed); }

extern "C" HRESULT WINAPI SimulatedAsioDriverCounts(const CLSID *clsid, SimulatedAsioCounts *counts) {
    if (!clsid || !counts) return E_POINTER;
    const int entry = simulatedDriverEntryOf(*clsid);
    if (entry < 0) return E_INVALIDARG;
    // The four totals are loaded one after another, so a reading taken while another thread
    // creates or stops a driver may mix two moments. Tests should read when the drivers are idle.
    const EntryCounts &c = g_entryCounts[entry];
    *counts = SimulatedAsioCounts{c.created.load(), c.released.load(), c.started.load(), c.stopped.load()};
    return S_OK;
}

// The counts' type as the export's declaration in simulated_asio_counts.h gives it.
static_assert(std::is_same_v<decltype(&SimulatedAsioDriverCounts), SimulatedAsioCountsFunction>);
