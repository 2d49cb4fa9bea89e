/* A C host of the public header: it reaches the built module through its exports alone and
 * drives the filter through the C vtable macros, so a slot out of place, an identifier that
 * differs from the module's or a declaration that only compiles as C++ fails here. */
#define COBJMACROS
#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <initguid.h> /* this file defines the header's identifiers */
#include <asiosource/asiosource.h>

#include <stdio.h>

#include "cxx14_host.h"

static int failures;

static void expect(int ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

int main(int argc, char **argv)
{
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void **);
    HMODULE module;
    GetClassObject getClassObject;
    IClassFactory *factory = NULL;
    IPLASIOSourceFilter *selector = NULL;
    IBaseFilter *filter = NULL;
    CLSID clsid;

    if (argc != 2) {
        fprintf(stderr, "usage: %s ASIOSource.dll\n", argv[0]);
        return 2;
    }
    module = LoadLibraryA(argv[1]);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    getClassObject = (GetClassObject)(void (*)(void))GetProcAddress(module, "DllGetClassObject");
    expect(getClassObject != NULL, "the module exports DllGetClassObject");
    if (getClassObject == NULL)
        return 1;
    CoInitializeEx(NULL, COINIT_MULTITHREADED);

    expect(getClassObject(&CLSID_ASIOSource, &IID_IClassFactory, (void **)&factory) == S_OK,
           "CLSID_ASIOSource is the module's class");
    if (factory == NULL)
        return 1;
    expect(IClassFactory_CreateInstance(factory, NULL, &IID_IPLASIOSourceFilter, (void **)&selector) == S_OK,
           "the filter is created for IID_IPLASIOSourceFilter");
    IClassFactory_Release(factory);
    if (selector == NULL)
        return 1;

    expect(IPLASIOSourceFilter_SetDriver(selector, NULL) == E_POINTER, "SetDriver(NULL) gives E_POINTER");
    expect(IPLASIOSourceFilter_SetDriver(selector, "No Such ASIO Driver") == S_OK,
           "SetDriver of an unknown name is accepted while stopped");

    expect(IPLASIOSourceFilter_QueryInterface(selector, &IID_IBaseFilter, (void **)&filter) == S_OK,
           "IPLASIOSourceFilter::QueryInterface gives IBaseFilter");
    if (filter != NULL) {
        expect(IBaseFilter_GetClassID(filter, &clsid) == S_OK && IsEqualCLSID(&clsid, &CLSID_ASIOSource),
               "the filter's class is CLSID_ASIOSource");
        failures += cxx14HostChecks((IUnknown *)filter);
        expect(IBaseFilter_Release(filter) > 0, "the selector still holds the filter");
    }
    expect(IPLASIOSourceFilter_Release(selector) == 0, "the last Release frees the filter");

    CoUninitialize();
    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
