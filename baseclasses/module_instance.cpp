/*
 * Defines the module-wide instance handle, which starts out null.
 */
#include "baseclasses/dll_entry.h"

HINSTANCE g_hInst = nullptr;
