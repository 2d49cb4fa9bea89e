/*
 * Describes the filter to the base classes as static data: an output pin offering audio of any
 * subtype, the filter record that points to it, and the factory entry that joins both to
 * CreateInstance. The base classes find the table through the names g_Templates and g_cTemplates,
 * so those must stay.
 */
#include "ASIOSource/server/factory_table.h"

#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/filter/live_source.h"

namespace {

const wchar_t kFilterName[] = L"Pellumo ASIO Source";

// Graph builders never pick the filter on their own.
constexpr DWORD kMeritDoNotUse = 0x200000;

}  // namespace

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

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_ASIOSource, CLiveSource::CreateInstance, nullptr, &sudASIOSource},
};

// Computed from the array, so an added entry is counted without further change.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
