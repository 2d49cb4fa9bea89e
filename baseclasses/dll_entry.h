#pragma once
// What a module's exports call: the class-object lookup, the unload test and the entry point.

#include "platform/platform.h"

// The module's instance handle, recorded by DllEntryPoint at process attach.
extern HINSTANCE g_hInst;

// A new class object for `clsid` from the factory table. The interface is tested first
// (IUnknown or IClassFactory, else E_NOINTERFACE), then the class
// (CLASS_E_CLASSNOTAVAILABLE when no template has it).
HRESULT AMovieDllGetClassObject(REFCLSID clsid, REFIID iid, void **out);
// S_FALSE while the server is locked or any framework object of the module is alive.
HRESULT AMovieDllCanUnloadNow();
// Process attach: thread notifications off, instance handle recorded, each template's init
// routine called with TRUE; process detach: each init routine with FALSE. Always TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);
