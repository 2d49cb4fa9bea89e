// Classes that the native platform itself serves, the way Windows serves its
// system classes (the filter mapper, for instance) without anything in the
// registry. CoGetClassObject and CoCreateInstance consult this table after
// the class objects registered with CoRegisterClassObject and before
// HKEY_CLASSES_ROOT\CLSID, so a test can still put its own object first.
#pragma once

#include "platform/native/com.h"

extern "C" {

// Adds or replaces the class-object entry for `clsid`. Meant for static
// initialisers inside the platform library; safe at any time.
PLATFORM_API void PlatformRegisterBuiltinClass(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject);

} // extern "C"
