// The system device enumerator: ICreateDevEnum, its class and the device categories that this
// system uses.
#pragma once

#include "platform/native/monikers.h"

struct ICreateDevEnum : public IUnknown {
    STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker **ppEnumMoniker, DWORD dwFlags) PURE;
};

inline constexpr GUID IID_ICreateDevEnum = {0x29840822, 0x5b84, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
inline constexpr GUID CLSID_SystemDeviceEnum = {
    0x62be5d10, 0x60eb, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
inline constexpr GUID CLSID_AudioInputDeviceCategory = {
    0x33d9a762, 0x90c8, 0x11d0, {0xbd, 0x43, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
