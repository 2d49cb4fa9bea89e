// The module's entry point: the base classes record the instance handle (which registration
// uses to find the module's path) and turn off thread notifications.
#include "baseclasses/baseclasses.h"
#include "platform/dll_entry.h"

PLATFORM_DLL_ENTRY_POINT()

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return DllEntryPoint(instance, reason, reserved);
}
