// The audio capture category's entries in the registry, as the programs of either width see
// them: each width's programs have a category of their own, as they have class registrations
// of their own.
#pragma once

#include "ASIOSource/asio/driver_catalogue.h"
#include "platform/platform.h"

#include <string>
#include <vector>

// The entry's value that names the width whose module or host serves its driver (a DWORD, 32
// or 64). An entry without it is served by the width whose category holds it.
inline constexpr WCHAR kServingWidthValue[] = L"ASIODriverWidth";

std::wstring guidText(REFGUID id);

// "CLSID\{category}\Instance", under HKEY_CLASSES_ROOT.
std::wstring categoryInstancesPath();

// The flag that opens a key in the view of `width`'s programs.
REGSAM viewOf(DriverWidth width);

// The instance names of the entries in `view`'s category whose "CLSID" value names `filter`;
// with `servedBy`, only those whose driver that width serves.
HRESULT entriesOf(REFCLSID filter, DriverWidth view, std::vector<std::wstring> *names,
                  const DriverWidth *servedBy = nullptr);

// Sets the entry `instance` of the own width's category as served by `width`.
HRESULT markServingWidth(const WCHAR *instance, DriverWidth width);
