// Gives a native shared library the Windows DLL entry point. A module that
// defines `extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)` writes
// PLATFORM_DLL_ENTRY_POINT() once, in one .cpp, before that definition or in
// another file. DllMain then runs with DLL_PROCESS_ATTACH when the library is
// loaded and DLL_PROCESS_DETACH when it is unloaded (or the process exits),
// with the module's handle, which GetModuleFileNameA and GetProcAddress accept.
// On Windows the system calls DllMain itself and the macro is empty.
#pragma once

#include "platform/platform.h"

#ifdef _WIN32

#define PLATFORM_DLL_ENTRY_POINT()

#else

// DllMain is hidden so that each module's entry calls its own DllMain, not a
// same-named symbol of the executable or of another library.
#define PLATFORM_DLL_ENTRY_POINT()                                                             \
    extern "C" __attribute__((visibility("hidden"))) BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID); \
    namespace {                                                                                \
    __attribute__((constructor)) void platformDllProcessAttach()                               \
    {                                                                                          \
        DllMain(PlatformModuleFromAddress(reinterpret_cast<const void *>(&platformDllProcessAttach)), \
                DLL_PROCESS_ATTACH, nullptr);                                                  \
    }                                                                                          \
    __attribute__((destructor)) void platformDllProcessDetach()                                \
    {                                                                                          \
        DllMain(PlatformModuleFromAddress(reinterpret_cast<const void *>(&platformDllProcessDetach)), \
                DLL_PROCESS_DETACH, nullptr);                                                  \
    }                                                                                          \
    }

#endif
