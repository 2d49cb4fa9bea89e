// The module's four exports. The base classes do the work, driven by the factory table.
#include "baseclasses/baseclasses.h"

#ifdef _WIN32
// The export list (ASIOSource.def) names them.
#define ASIOSOURCE_EXPORT
#else
// Everything else in the native module stays hidden (and its version script keeps it local).
#define ASIOSOURCE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    return AMovieDllGetClassObject(clsid, iid, out);
}

extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }

extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
