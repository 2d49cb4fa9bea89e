#pragma once
// The factory table of the server tests, which act as the module: g_Templates holds a filter
// class with setup data and an init routine, and a class whose creation a test scripts.

#include <vector>

#include "baseclasses/baseclasses.h"

// {6D2F8A41-3B7C-4E09-9C5D-E1A7F03B8C26}
extern const CLSID CLSID_TemplateFilter;
// {A4C91E3D-2F68-4B17-8D0A-5B3E6C9F7D14}
extern const CLSID CLSID_ScriptedObject;
extern const WCHAR kTemplateFilterName[];
extern const WCHAR kScriptedObjectName[];
// The template filter's setup record: one output pin "Out" of major type audio.
extern const AMOVIESETUP_FILTER kTemplateFilterSetup;

// What the scripted class's creation function does next.
enum class Creation { ObjectAndSOk, NullAndFailure, NullAndSOk, ObjectAndFailure };
void scriptNextCreation(Creation creation);

struct InitCall {
    BOOL loading;
    const CLSID *clsid;
};
// Calls of the template filter's init routine, in order.
std::vector<InitCall> &initCalls();

// A filter without pins whose IAMovieSetup registers it with kTemplateFilterSetup.
CBaseFilter *createFilterWithSetupData();
