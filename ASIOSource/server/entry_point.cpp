// The module's entry point: the base classes record the instance handle (which registration
// uses to find the module's path) and turn off thread notifications.
//
// A host may load and unload the module many times (CoFreeUnusedLibraries unloads it once no
// object is left), and each load builds a driver list of its own; so an unload frees the
// list's memory, but not at process exit, when the system reclaims all.
#include "ASIOSource/host_client/routing_capture_service.h"
#include "baseclasses/baseclasses.h"
#include "platform/dll_entry.h"

PLATFORM_DLL_ENTRY_POINT()

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    const BOOL result = DllEntryPoint(instance, reason, reserved);
    const bool unloadedByFreeLibrary = reason == DLL_PROCESS_DETACH && reserved == nullptr;
    if (unloadedByFreeLibrary)
        routingCaptureService().freeDriverList();
    return result;
}
