/*
 * Plays the part of the server module by defining the g_Templates table and its count, where the
 * base classes look up what a module can create. Each entry pairs a class identifier with a
 * creation function, and both functions build the same kind of pinless filter when they return an
 * object. Tests steer the second through nextCreation and read the recorded init calls back from a
 * shared list.
 */
#include "tests/baseclasses/test_templates.h"

const CLSID CLSID_TemplateFilter = {
    0x6d2f8a41, 0x3b7c, 0x4e09, {0x9c, 0x5d, 0xe1, 0xa7, 0xf0, 0x3b, 0x8c, 0x26}};
const CLSID CLSID_ScriptedObject = {
    0xa4c91e3d, 0x2f68, 0x4b17, {0x8d, 0x0a, 0x5b, 0x3e, 0x6c, 0x9f, 0x7d, 0x14}};
const WCHAR kTemplateFilterName[] = L"Base classes template filter";
const WCHAR kScriptedObjectName[] = L"Base classes scripted object";

namespace {

WCHAR outPinName[] = L"Out";
const AMOVIESETUP_MEDIATYPE outPinTypes = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_PIN outPin = {outPinName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &outPinTypes};

class CPinlessFilter : public CBaseFilter {
public:
    CPinlessFilter(LPUNKNOWN outer, const AMOVIESETUP_FILTER *setup)
        : CBaseFilter("Pinless filter", outer, &m_lock, CLSID_TemplateFilter), m_setup(setup)
    {
    }
    int GetPinCount() override { return 0; }
    CBasePin *GetPin(int) override { return nullptr; }
    const AMOVIESETUP_FILTER *GetSetupData() override { return m_setup; }

private:
    CCritSec m_lock;
    const AMOVIESETUP_FILTER *m_setup;
};

Creation nextCreation = Creation::ObjectAndSOk;

CUnknown *CALLBACK createTemplateFilter(LPUNKNOWN outer, HRESULT *)
{
    return new CPinlessFilter(outer, nullptr);
}

CUnknown *CALLBACK createScriptedObject(LPUNKNOWN outer, HRESULT *result)
{
    Creation creation = nextCreation;
    // Reset before the switch, so a script holds for one creation and the next falls back to an
    // object with success. The two S_OK cases leave *result untouched, so the caller must have set
    // it beforehand.
    nextCreation = Creation::ObjectAndSOk;
    switch (creation) {
    case Creation::ObjectAndSOk: return new CPinlessFilter(outer, nullptr);
    case Creation::NullAndFailure: *result = E_ACCESSDENIED; return nullptr;
    case Creation::NullAndSOk: return nullptr;
    case Creation::ObjectAndFailure: *result = E_UNEXPECTED; return new CPinlessFilter(outer, nullptr);
    }
    return nullptr;
}

void CALLBACK recordInit(BOOL loading, const CLSID *clsid)
{
    initCalls().push_back({loading, clsid});
}

} // namespace

const AMOVIESETUP_FILTER kTemplateFilterSetup = {&CLSID_TemplateFilter, kTemplateFilterName, MERIT_DO_NOT_USE,
                                                 1, &outPin};

void scriptNextCreation(Creation creation)
{
    nextCreation = creation;
}

std::vector<InitCall> &initCalls()
{
    static std::vector<InitCall> calls;
    return calls;
}

CBaseFilter *createFilterWithSetupData()
{
    // No reference is taken here; the caller has to add the first one.
    return new CPinlessFilter(nullptr, &kTemplateFilterSetup);
}

CFactoryTemplate g_Templates[] = {
    {kTemplateFilterName, &CLSID_TemplateFilter, createTemplateFilter, recordInit, &kTemplateFilterSetup},
    {kScriptedObjectName, &CLSID_ScriptedObject, createScriptedObject, nullptr, nullptr},
};
// Counted from the array, so a new entry needs no change here.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
