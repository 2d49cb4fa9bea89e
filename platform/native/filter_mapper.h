// The native filter mapper, served by the platform as the built-in class for
// CLSID_FilterMapper2 and CLSID_FilterMapper (builtin_classes.h), so that a class object
// registered with CoRegisterClassObject takes its place. It records each filter the way the
// system's mapper does, as a key
//   HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance name, else the filter's CLSID}
// with "FriendlyName" (REG_SZ), "CLSID" (REG_SZ, braced), "FilterData" (REG_BINARY, see
// filter_mapper_data.h) and "Merit" (REG_DWORD). A null category means the category of
// DirectShow filters, CLSID_LegacyAmFilterCategory.
//
// Both interfaces live on one object. IFilterMapper keeps its filters in the same keys:
// RegisterFilter writes a filter without pins, RegisterPin and RegisterPinType extend its
// FilterData. Searching (EnumMatchingFilters), categories, monikers and filter instances of
// the older interface are not offered natively and answer E_NOTIMPL.
#pragma once

#include "platform/native/dshow.h"
#include "platform/native/filter_mapper_data.h"

#include <string>

struct RegisteredFilter {
    std::wstring friendlyName;
    GUID clsid;
    DWORD merit;
    std::vector<RegisteredPin> pins;
};

// Reads what the mapper recorded for `filter` in `category` (null: the DirectShow filters
// category) under the instance name `instance` (null: the filter's CLSID). False when the
// filter is not registered there or its values are malformed.
PLATFORM_API bool readRegisteredFilter(const GUID &filter, RegisteredFilter *out, const GUID *category = nullptr,
                                       LPCWSTR instance = nullptr);
