#pragma once
// Filter setup records and the registration routines: COM server keys in the registry and
// filter-mapper entries. A module describes each filter with an AMOVIESETUP_FILTER; the pin and
// media type records are the mapper's own REGFILTERPINS and REGPINTYPES.

#include "platform/platform.h"

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID *clsID;
    const WCHAR *strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN *lpPin;
};
typedef AMOVIESETUP_FILTER *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid} (default value `description`) and its subkey
// `serverType` (default value `path`, "ThreadingModel" = `threadingModel`). A registry
// failure returns 0x80070000 combined with the error code.
HRESULT AMovieSetupRegisterServer(CLSID clsid, LPCWSTR description, LPCWSTR path,
                                  LPCWSTR threadingModel = L"Both",
                                  LPCWSTR serverType = L"InprocServer32");
// Removes the HKEY_CLASSES_ROOT\CLSID\{clsid} tree; S_OK also when it does not exist.
HRESULT AMovieSetupUnregisterServer(CLSID clsid);
// Deletes `subKey` of `key` with everything below it, deepest keys first. An empty name gives
// E_FAIL; a key that cannot be opened leaves nothing to do; otherwise S_OK.
HRESULT EliminateSubKey(HKEY key, LPCWSTR subKey);

// Registers (or unregisters) one filter through IFilterMapper2: the old entry is removed, then
// (when registering) the filter is written as a version 1 REGFILTER2 in the default category.
// The result is that of the last call, with 0x80070002 (nothing registered) counting as S_OK.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER *setup, IFilterMapper2 *mapper,
                                   BOOL reg);
// The same through the older IFilterMapper: filter, then each pin, then each pin's media types;
// the first failure ends the sequence.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER *setup, IFilterMapper *mapper,
                                  BOOL reg);

// The module's file path (from the instance handle recorded at process attach) as a wide
// string of at most MAX_PATH characters; 0x80070000 combined with GetLastError() on failure.
HRESULT AMovieGetModulePath(WCHAR (&path)[MAX_PATH]);

// Registers (TRUE) or unregisters (FALSE) every class of the module's factory table: COM server
// keys first and filter-mapper entries second when registering, mapper entries first and keys
// (only if the mapper step succeeded) second when unregistering.
HRESULT AMovieDllRegisterServer2(BOOL reg);
