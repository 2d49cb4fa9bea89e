// Monikers of the native device enumerator (device_enumerator.cpp), which the native filter
// mapper also hands out for the filters it registers. A device is the registry key
//   HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance}
// whose values are its property bag: REG_SZ values read as VT_BSTR, REG_DWORD values as VT_I4.
// Binding it to an object creates the class named by its "CLSID" value and, when the object
// has IPersistPropertyBag, loads it from that bag; a failed Load fails the bind. Its display
// name is "@device:sw:{category}\instance".
#pragma once

#include "platform/native/dshow.h"

#include <string>

// A moniker with one reference for the device `instance` of `category`.
HRESULT createDeviceMoniker(REFCLSID category, const std::wstring &instance, IMoniker **out);
