// COM initialisation, the class-object table and in-process activation.
//
// CoGetClassObject looks in order at the class objects registered with
// CoRegisterClassObject, at the platform's built-in classes, and at
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value names a
// shared library that is loaded and asked through its DllGetClassObject. The
// libraries loaded that way stay loaded until CoFreeUnusedLibraries finds that
// their DllCanUnloadNow allows it.
//
// Apartments are modelled as far as creation needs them: a class whose
// InprocServer32 key says "ThreadingModel" "Apartment", or says no threading
// model (the main single-threaded apartment), cannot be created from a thread
// in the multithreaded apartment, since Windows would hand out a proxy, and no
// interface here has one: E_NOINTERFACE. Objects are never marshalled.

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "platform/native/builtin_classes.h"
#include "platform/native/com.h"
#include "platform/native/fault_injection.h"
#include "platform/native/kernel.h"
#include "platform/native/registry.h"
#include "platform/native/registry_store.h"
#include "platform/native/unicode.h"

namespace {

using platform::native::injectedFailure;

// Kept per thread, so initialising COM on one thread does not enable activation on another. The
// mode has meaning only while the count is above zero.
struct ThreadApartment {
    int initialisations = 0;
    DWORD mode = COINIT_APARTMENTTHREADED;
};
thread_local ThreadApartment apartment;

// Owns one reference to the object, taken in CoRegisterClassObject and given up in
// CoRevokeClassObject.
struct RegisteredClass {
    DWORD cookie;
    CLSID clsid;
    IUnknown *object;
    DWORD context;
};

struct BuiltinClass {
    CLSID clsid;
    LPFNGETCLASSOBJECT getClassObject;
};

// Stands for one loader reference to the library. canUnloadNow is null when the library does not
// export that function.
struct ServerModule {
    HMODULE module;
    LPFNCANUNLOADNOW canUnloadNow;
};

// The mutex guards all the fields below it. It is not recursive, so QueryInterface, Release,
// library loading and DllCanUnloadNow are called outside it: such code may call back into these
// functions and would deadlock.
struct ComState {
    std::mutex mutex;
    std::vector<RegisteredClass> registered;
    DWORD nextCookie = 1;
    std::vector<BuiltinClass> builtins;
    std::vector<ServerModule> modules;
};

ComState &comState()
{
    // Built on first use, so a static initialiser in another source file can register a built-in
    // class before this file's own statics are set up.
    static ComState state;
    return state;
}

// Converts a loader symbol to the function type it is known to have.
template <typename Function>
Function exportedFunction(HMODULE module, const char *name)
{
    FARPROC symbol = GetProcAddress(module, name);
    // A missing symbol stays null through both casts, which the callers rely on to detect an
    // absent export.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(symbol));
}

std::string inprocServerKey(REFCLSID clsid)
{
    // Room for the 38 characters of a braced GUID and the terminator.
    OLECHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return "CLSID\\" + platform::native::narrow(text) + "\\InprocServer32";
}

// Loads the server library once; COM holds one reference to each.
HRESULT loadServer(const std::string &path, LPFNGETCLASSOBJECT *getClassObject)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    *getClassObject = exportedFunction<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
    if (*getClassObject == nullptr) {
        // The module is not in the table yet, so nothing else would give back the reference just
        // taken.
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    ComState &state = comState();
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        known = std::any_of(state.modules.begin(), state.modules.end(),
                            [&](const ServerModule &server) { return server.module == module; });
        if (!known)
            state.modules.push_back({module, exportedFunction<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow")});
    }
    // LoadLibraryA counts every call. A second activation from the same library raises its count
    // from 1 to 2, and this brings it back to 1, so the single FreeLibrary in
    // CoFreeUnusedLibraries is enough to unload it.
    if (known)
        FreeLibrary(module);
    return S_OK;
}

bool sameText(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// True when the class's registration binds its objects to a single-threaded apartment and the
// calling thread is in the multithreaded one.
bool needsProxyHere(REFCLSID clsid)
{
    if (apartment.initialisations == 0 || apartment.mode == COINIT_APARTMENTTHREADED)
        return false;
    std::string server;
    if (!platform::native::readDefaultString(HKEY_CLASSES_ROOT, inprocServerKey(clsid), &server))
        return false;
    std::string model;
    if (!platform::native::readString(HKEY_CLASSES_ROOT, inprocServerKey(clsid), "ThreadingModel", &model))
        return true;
    return sameText(model, "Apartment");
}

// Picks the source while holding the lock, then calls into it after the lock is released. The
// callers have already checked ppv and COM initialisation.
HRESULT classObject(REFCLSID clsid, DWORD context, REFIID riid, LPVOID *ppv)
{
    ComState &state = comState();
    IUnknown *registered = nullptr;
    LPFNGETCLASSOBJECT builtin = nullptr;
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        // The most recent registration of a class wins.
        for (auto entry = state.registered.rbegin(); entry != state.registered.rend(); ++entry) {
            // Any shared bit is enough: an object registered for CLSCTX_LOCAL_SERVER (0x4) is
            // found by CLSCTX_ALL (0x17) but not by CLSCTX_INPROC_SERVER (0x1).
            if (entry->clsid == clsid && (entry->context & context) != 0) {
                registered = entry->object;
                // Taken under the lock, so a concurrent CoRevokeClassObject cannot drop the last
                // reference before QueryInterface runs below.
                registered->AddRef();
                break;
            }
        }
        if (registered == nullptr && (context & CLSCTX_INPROC_SERVER) != 0) {
            for (const BuiltinClass &entry : state.builtins)
                if (entry.clsid == clsid)
                    builtin = entry.getClassObject;
        }
    }
    if (registered != nullptr) {
        HRESULT hr = registered->QueryInterface(riid, ppv);
        registered->Release();
        return hr;
    }
    if (builtin != nullptr)
        return builtin(clsid, riid, ppv);
    // The registry lookup covers in-process libraries only, so a request for just a local or
    // remote server ends here.
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;

    std::string path;
    // An empty default value counts as no registration, the same as a missing one.
    if (!platform::native::readDefaultString(HKEY_CLASSES_ROOT, inprocServerKey(clsid), &path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    if (HRESULT hr = loadServer(path, &getClassObject); FAILED(hr))
        return hr;
    return getClassObject(clsid, riid, ppv);
}

} // namespace

extern "C" {

void PlatformRegisterBuiltinClass(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject)
{
    ComState &state = comState();
    std::lock_guard<std::mutex> hold(state.mutex);
    // Replacing in place keeps one entry per class, so the search in classObject has at most one
    // match.
    for (BuiltinClass &entry : state.builtins) {
        if (entry.clsid == clsid) {
            entry.getClassObject = getClassObject;
            return;
        }
    }
    state.builtins.push_back({clsid, getClassObject});
}

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    HRESULT hr;
    // Returns before the count changes, so an injected failure owes no CoUninitialize.
    if (injectedFailure("CoInitializeEx", &hr))
        return hr;
    if (pvReserved != nullptr)
        return E_INVALIDARG;
    // Drops the other flags before comparing: 0x6 and 0x2 both give 2, so a nested call with
    // either one agrees with the first.
    DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
    if (apartment.initialisations > 0 && apartment.mode != mode)
        return RPC_E_CHANGED_MODE;
    apartment.mode = mode;
    return ++apartment.initialisations == 1 ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved)
{
    HRESULT hr;
    if (injectedFailure("CoInitialize", &hr))
        return hr;
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT WINAPI CoGetApartmentType(APTTYPE *pAptType, APTTYPEQUALIFIER *pAptQualifier)
{
    if (pAptType == nullptr || pAptQualifier == nullptr)
        return E_INVALIDARG;
    *pAptQualifier = APTTYPEQUALIFIER_NONE;
    if (apartment.initialisations == 0) {
        *pAptType = APTTYPE_CURRENT;
        return CO_E_NOTINITIALIZED;
    }
    *pAptType = apartment.mode == COINIT_APARTMENTTHREADED ? APTTYPE_STA : APTTYPE_MTA;
    return S_OK;
}

void WINAPI CoUninitialize()
{
    // A surplus call is ignored; a negative count would make the next CoInitializeEx return
    // S_FALSE and leave the thread uninitialised.
    if (apartment.initialisations > 0)
        --apartment.initialisations;
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID *ppv)
{
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    HRESULT hr;
    if (injectedFailure("CoGetClassObject", &hr))
        return hr;
    if (apartment.initialisations == 0)
        return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) != 0 && needsProxyHere(rclsid))
        return E_NOINTERFACE;
    return classObject(rclsid, dwClsContext, riid, ppv);
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    HRESULT hr;
    if (injectedFailure("CoCreateInstance", &hr))
        return hr;
    if (apartment.initialisations == 0)
        return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) != 0 && needsProxyHere(rclsid))
        return E_NOINTERFACE;
    IClassFactory *factory = nullptr;
    if (FAILED(hr = classObject(rclsid, dwClsContext, IID_IClassFactory, reinterpret_cast<void **>(&factory))))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD, LPDWORD lpdwRegister)
{
    if (pUnk == nullptr || lpdwRegister == nullptr)
        return E_INVALIDARG;
    *lpdwRegister = 0;
    HRESULT hr;
    if (injectedFailure("CoRegisterClassObject", &hr))
        return hr;
    if (apartment.initialisations == 0)
        return CO_E_NOTINITIALIZED;
    // The table's own reference; the caller may release its pointer after registering.
    pUnk->AddRef();
    ComState &state = comState();
    std::lock_guard<std::mutex> hold(state.mutex);
    // Cookies start at 1, so the 0 stored on entry marks a failed registration.
    DWORD cookie = state.nextCookie++;
    state.registered.push_back({cookie, rclsid, pUnk, dwClsContext});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister)
{
    IUnknown *object = nullptr;
    {
        ComState &state = comState();
        std::lock_guard<std::mutex> hold(state.mutex);
        auto found = std::find_if(state.registered.begin(), state.registered.end(),
                                  [&](const RegisteredClass &entry) { return entry.cookie == dwRegister; });
        // Revoking the same cookie twice ends here the second time, so the object is released
        // once.
        if (found == state.registered.end())
            return CO_E_OBJNOTREG;
        object = found->object;
        state.registered.erase(found);
    }
    // Released after the lock is gone, because this may destroy the object and run its cleanup
    // code.
    object->Release();
    return S_OK;
}

// A library without DllCanUnloadNow stays loaded, as on Windows. Unlike
// Windows, which may wait some minutes before it unloads a library that
// allows it, the native runtime unloads it at once.
void WINAPI CoFreeUnusedLibraries()
{
    // Works on a copy, so DllCanUnloadNow runs without the lock and the table may change during
    // the loop.
    std::vector<ServerModule> modules;
    {
        ComState &state = comState();
        std::lock_guard<std::mutex> hold(state.mutex);
        modules = state.modules;
    }
    for (const ServerModule &server : modules) {
        // Compared with S_OK rather than tested with FAILED, because S_FALSE, the answer of a
        // library still in use, is also a success code.
        if (server.canUnloadNow == nullptr || server.canUnloadNow() != S_OK)
            continue;
        {
            ComState &state = comState();
            std::lock_guard<std::mutex> hold(state.mutex);
            auto found = std::find_if(state.modules.begin(), state.modules.end(),
                                      [&](const ServerModule &entry) { return entry.module == server.module; });
            // Another thread may have removed the entry since the copy was made. Only the thread
            // that erases it goes on to FreeLibrary, so COM's reference is dropped once.
            if (found == state.modules.end())
                continue;
            state.modules.erase(found);
        }
        FreeLibrary(server.module);
    }
}

void WINAPI CoFreeUnusedLibrariesEx(DWORD, DWORD)
{
    CoFreeUnusedLibraries();
}

} // extern "C"
