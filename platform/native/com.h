// The COM runtime subset: IUnknown, IClassFactory, activation, task memory and
// GUID text. Interfaces are abstract classes whose virtual tables follow the
// published slot order; they have no virtual destructor, as in COM.
#pragma once

#include "platform/native/errors.h"
#include "platform/native/guid.h"
#include "platform/native/types.h"

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

protected:
    // Protected and non-virtual: deleting through an interface pointer does not compile, so an
    // object ends through Release, and the destructor takes no slot in the virtual table.
    ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;

// CoCreateInstance asks a class for this interface, calls CreateInstance once and releases the
// factory. A caller that wants several objects can keep the factory from CoGetClassObject instead.
struct IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;

protected:
    ~IClassFactory() = default;
};
typedef IClassFactory *LPCLASSFACTORY;

// Bit flags: a registered class object matches a request when the two masks share a bit. Built-in
// classes and registry servers are considered only when CLSCTX_INPROC_SERVER is among the
// requested bits.
typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// CoInitializeEx keeps only the 0x2 bit, so a thread's mode is either multithreaded (0) or
// apartment threaded (2); the other flags are accepted and have no effect.
typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

// What CoGetApartmentType tells; natively no thread is in a neutral or the main apartment.
typedef enum _APTTYPE {
    APTTYPE_CURRENT = -1,
    APTTYPE_STA = 0,
    APTTYPE_MTA = 1,
    APTTYPE_NA = 2,
    APTTYPE_MAINSTA = 3,
} APTTYPE;
typedef enum _APTTYPEQUALIFIER {
    APTTYPEQUALIFIER_NONE = 0,
    APTTYPEQUALIFIER_IMPLICIT_MTA = 1,
} APTTYPEQUALIFIER;

typedef enum tagREGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
} REGCLS;

// What an in-process server exports.
typedef HRESULT(STDAPICALLTYPE *LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID *);
typedef HRESULT(STDAPICALLTYPE *LPFNCANUNLOADNOW)();

extern "C" {

PLATFORM_API HRESULT WINAPI CoInitialize(LPVOID pvReserved);
PLATFORM_API HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
PLATFORM_API void WINAPI CoUninitialize();
PLATFORM_API HRESULT WINAPI CoGetApartmentType(APTTYPE *pAptType, APTTYPEQUALIFIER *pAptQualifier);

PLATFORM_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                             REFIID riid, LPVOID *ppv);
PLATFORM_API HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved,
                                             REFIID riid, LPVOID *ppv);
// The cookie stored in lpdwRegister is the only handle to the registration; CoRevokeClassObject
// needs it to remove the entry and drop its reference.
PLATFORM_API HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext,
                                                  DWORD flags, LPDWORD lpdwRegister);
PLATFORM_API HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister);
PLATFORM_API void WINAPI CoFreeUnusedLibraries();
// Natively a library is unloaded at once, whatever the delay asked for.
PLATFORM_API void WINAPI CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

PLATFORM_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
PLATFORM_API LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
PLATFORM_API void WINAPI CoTaskMemFree(LPVOID pv);

PLATFORM_API HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
PLATFORM_API HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// Braces, hyphens and digits make 38 characters, so cchMax must be at least 39 to leave room for
// the terminator.
PLATFORM_API int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The text is task memory that the caller owns and frees with CoTaskMemFree.
PLATFORM_API HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz);
PLATFORM_API HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR *lplpsz);

} // extern "C"

// The exports of an in-process server, declared as the Windows headers do.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
