#pragma once
// The module's class-factory table: one CFactoryTemplate per COM class the module serves.
// The module defines g_Templates and g_cTemplates; the class objects, DllGetClassObject support,
// the entry point and registration are driven by them.

#include "platform/platform.h"
#include "baseclasses/setup.h"

class CUnknown;

// Creates an object (aggregated by `outer` when not null) without a reference; reports
// failures through `result`.
typedef CUnknown *(CALLBACK *LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT *result);
// Called with TRUE at process attach and FALSE at detach.
typedef void(CALLBACK *LPFNInitRoutine)(BOOL loading, const CLSID *clsid);

class CFactoryTemplate {
public:
    const WCHAR *m_Name;
    const CLSID *m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER *m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID clsid) const { return IsEqualCLSID(*m_ClsID, clsid); }
    CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *result) const
    {
        return m_lpfnNew(outer, result);
    }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
