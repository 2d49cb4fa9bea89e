// The module's COM server: the class-factory table and the filter's setup records, which drive
// the base classes' class objects and registration routines, and the four exports that hand
// them out. They live in one file because the base classes reach the table only through the
// exports: whatever links the exports links the table.
#include "ASIOSource/asio/capture_service.h"
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/filter/live_source.h"
#include "ASIOSource/filter/property_page.h"
#include "ASIOSource/host_client/routing_capture_service.h"
#include "ASIOSource/server/device_registration.h"
#include "baseclasses/baseclasses.h"

namespace {

const wchar_t kFilterName[] = L"Pellumo ASIO Source";

// Graph builders never pick the filter on their own.
constexpr DWORD kMeritDoNotUse = 0x200000;

const AMOVIESETUP_MEDIATYPE sudASIOSourcePinTypes = {&MEDIATYPE_Audio, &GUID_NULL};

const AMOVIESETUP_PIN sudASIOSourcePin = {
    const_cast<LPWSTR>(L"Out"),
    FALSE,      // bRendered
    TRUE,       // bOutput
    FALSE,      // bZero
    FALSE,      // bMany
    &GUID_NULL, // clsConnectsToFilter
    nullptr,    // strConnectsToPin
    1,
    &sudASIOSourcePinTypes,
};

const AMOVIESETUP_FILTER sudASIOSource = {&CLSID_ASIOSource, kFilterName, kMeritDoNotUse, 1, &sudASIOSourcePin};

// The module's filters reach their sessions in the session host or in this process, as each
// is configured.
CUnknown *WINAPI createSource(LPUNKNOWN outer, HRESULT *result)
{
    return CLiveSource::Create(outer, result, routingCaptureService());
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_ASIOSource, createSource, nullptr, &sudASIOSource},
#ifdef _WIN32
    // The filter's property page: a COM class only, no filter.
    {L"Pellumo ASIO Source Properties", &CLSID_ASIOSourcePropertyPage, CSourcePropertyPage::CreateInstance, nullptr,
     nullptr},
#endif
};

int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

#ifdef _WIN32
// The export list (ASIOSource.def) names them.
#define ASIOSOURCE_EXPORT
#else
// Everything else in the native module stays hidden (and its version script keeps it local).
#define ASIOSOURCE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    return AMovieDllGetClassObject(clsid, iid, out);
}

// The engine's apartment thread and the session host connection's reader run the module's
// code, so they end before the module may go; this is no loader-locked call, so they are joined.
extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    if (AMovieDllCanUnloadNow() != S_OK)
        return S_FALSE;
    routingCaptureService().endDriverApartment();
    return S_OK;
}

// The filter's own registration first, then one audio capture device entry per ASIO driver.
extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer()
{
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    return FAILED(hr) ? hr : registerCaptureDevices(sudASIOSource);
}

// The device entries first, then the filter's own registration; the first failure is returned.
extern "C" ASIOSOURCE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    const HRESULT devices = unregisterCaptureDevices(CLSID_ASIOSource);
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    return FAILED(devices) ? devices : hr;
}
