// Registration of every class in the module's factory table.

#include "baseclasses/factory_template.h"
#include "baseclasses/filter_mapper_session.h"
#include "baseclasses/setup.h"

// Registers or removes each template in two passes, COM server keys and filter mapper entries,
// with the order depending on reg.
HRESULT AMovieDllRegisterServer2(BOOL reg)
{
    WCHAR path[MAX_PATH];
    HRESULT hr = AMovieGetModulePath(path);
    if (FAILED(hr))
        return hr;

    // A failure here returns at once and leaves the keys of earlier templates in place.
    if (reg) {
        for (int i = 0; i < g_cTemplates; ++i) {
            const CFactoryTemplate &t = g_Templates[i];
            if (FAILED(hr = AMovieSetupRegisterServer(*t.m_ClsID, t.m_Name, path)))
                return hr;
        }
    }

    {
        FilterMapperSession mapper;
        hr = mapper.Status();
        for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
            if (g_Templates[i].m_pAMovieSetup_Filter)
                hr = mapper.Register(g_Templates[i].m_pAMovieSetup_Filter, reg);
        }
    }

    // Server keys are removed only after the mapper pass succeeded, so a failure there keeps them
    // all.
    if (FAILED(hr) || reg)
        return hr;
    for (int i = 0; i < g_cTemplates; ++i)
        AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
    return S_OK;
}
