/*
 * Looks the setting up in the registry afresh on each call and keeps nothing between calls.
 */
#include "ASIOSource/host_client/session_place.h"

#include "platform/platform.h"

SessionPlace userSessionPlace()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSessionHostKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return SessionPlace::host;
    DWORD value = 1;
    DWORD type = 0;
    DWORD bytes = sizeof value;
    const LSTATUS read = RegQueryValueExA(key, kSessionHostValue, nullptr, &type, reinterpret_cast<BYTE *>(&value), &bytes);
    RegCloseKey(key);
    // Only a DWORD of exactly 0 picks inProcess: a string "0" or a DWORD 2 gives host.
    const bool inProcess = read == ERROR_SUCCESS && type == REG_DWORD && bytes == sizeof value && value == 0;
    return inProcess ? SessionPlace::inProcess : SessionPlace::host;
}
