/* A C host of the public headers: it reaches the built module through its exports alone and
 * drives the filter through the C vtable macros, so a slot out of place, an identifier that
 * differs from the module's or a declaration that only compiles as C++ fails here. It also
 * reads the version resource of the module and of every other file named, which must carry
 * the version of the header.
 *
 *     sdk_c_host ASIOSource.dll [FILE...] */
#define COBJMACROS
#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <initguid.h> /* this file defines the header's identifiers */
#include <asiosource/asiosource.h>
#include <asiosource/asiosource_version.h>

#include <stdio.h>
#include <string.h>

#include "cxx14_host.h"

static int failures;

static void expect(int ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

/* The file and product version, numeric and as text, of one file's version resource. */
static void expectVersionResource(const char *path)
{
    const DWORD expected = MAKELONG(ASIOSOURCE_VERSION_MINOR, ASIOSOURCE_VERSION_MAJOR);
    const DWORD expectedLow = MAKELONG(0, ASIOSOURCE_VERSION_PATCH);
    char line[512];
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    void *block = size ? HeapAlloc(GetProcessHeap(), 0, size) : NULL;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    char *text = NULL;

    snprintf(line, sizeof line, "%s has a version resource", path);
    expect(block != NULL && GetFileVersionInfoA(path, 0, size, block), line);
    if (block == NULL)
        return;
    snprintf(line, sizeof line, "%s: file and product version are " ASIOSOURCE_VERSION_STRING ".0", path);
    expect(VerQueryValueA(block, "\\", (void **)&fixed, &length) && length >= sizeof *fixed &&
               fixed->dwFileVersionMS == expected && fixed->dwFileVersionLS == expectedLow &&
               fixed->dwProductVersionMS == expected && fixed->dwProductVersionLS == expectedLow,
           line);
    snprintf(line, sizeof line, "%s: ProductVersion text is " ASIOSOURCE_VERSION_STRING, path);
    expect(VerQueryValueA(block, "\\StringFileInfo\\040904B0\\ProductVersion", (void **)&text, &length) &&
               strcmp(text, ASIOSOURCE_VERSION_STRING) == 0,
           line);
    snprintf(line, sizeof line, "%s: FileVersion text is " ASIOSOURCE_VERSION_STRING, path);
    expect(VerQueryValueA(block, "\\StringFileInfo\\040904B0\\FileVersion", (void **)&text, &length) &&
               strcmp(text, ASIOSOURCE_VERSION_STRING) == 0,
           line);
    HeapFree(GetProcessHeap(), 0, block);
}

int main(int argc, char **argv)
{
    int i;
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void **);
    HMODULE module;
    GetClassObject getClassObject;
    IClassFactory *factory = NULL;
    IPLASIOSourceFilter *selector = NULL;
    IBaseFilter *filter = NULL;
    CLSID clsid;

    if (argc < 2) {
        fprintf(stderr, "usage: %s ASIOSource.dll [FILE...]\n", argv[0]);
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
    for (i = 1; i < argc; ++i)
        expectVersionResource(argv[i]);
    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
