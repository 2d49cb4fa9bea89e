// CDevicePersistence: the filter's IPersistPropertyBag, through which the system device
// enumerator binds an audio capture device entry to a filter with its driver selected.
//
// A device entry's property bag names the driver by its registry key under kDriverKeyProperty
// (the server writes it when it registers the entry). Load selects that driver as SetDriver
// does, probe and pin format included; Save writes the key of the selected driver.
#pragma once

#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

// The device property that names the driver's key under HKEY_LOCAL_MACHINE "software\asio".
inline constexpr WCHAR kDriverKeyProperty[] = L"ASIODriverKey";

// Load's answer when the bag has no readable kDriverKeyProperty text.
inline constexpr HRESULT kNoDriverKeyProperty = E_INVALIDARG;
// Load's answer when no reachable driver (driver_routes.h) has that key, and Save's when the
// selected name is no reachable driver's.
inline constexpr HRESULT kDriverNotInstalled = static_cast<HRESULT>(0x80070037);  // ERROR_DEV_NOT_EXIST

// Writes `keyName` into `bag` as the kDriverKeyProperty text: the bag's answer, E_OUTOFMEMORY,
// or the conversion's failure.
HRESULT writeDriverKeyProperty(IPropertyBag *bag, const char *keyName);

class CLiveSource;

class CDevicePersistence final : public IPersistPropertyBag {
public:
    // `filter` owns this object and answers its IUnknown.
    explicit CDevicePersistence(CLiveSource *filter) : m_filter(filter) {}

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetClassID(CLSID *id) override;
    STDMETHODIMP InitNew() override;
    // E_POINTER without a bag; kNoDriverKeyProperty, kDriverNotInstalled; VFW_E_NOT_STOPPED
    // while the filter runs or is paused. Otherwise SetDriver's result.
    STDMETHODIMP Load(IPropertyBag *bag, IErrorLog *log) override;
    // E_POINTER without a bag; E_UNEXPECTED when no driver is selected, kDriverNotInstalled;
    // otherwise writeDriverKeyProperty's answer.
    STDMETHODIMP Save(IPropertyBag *bag, BOOL clearDirty, BOOL saveAllProperties) override;

private:
    CLiveSource *m_filter;
};
