#pragma once
// FilterMapperSession (internal): COM initialised on this thread and the system's filter mapper,
// IFilterMapper2 or else the older IFilterMapper, for the length of one registration. The end of
// the session releases the mapper, then calls CoFreeUnusedLibraries and CoUninitialize.

#include "platform/platform.h"
#include "baseclasses/setup.h"

class FilterMapperSession {
public:
    FilterMapperSession();
    ~FilterMapperSession();
    FilterMapperSession(const FilterMapperSession &) = delete;
    FilterMapperSession &operator=(const FilterMapperSession &) = delete;

    // S_OK once a mapper exists, else the failure of creating the older one.
    HRESULT Status() const { return m_status; }
    // The newer mapper when it was created, else null; the session holds the reference.
    IFilterMapper2 *Mapper2() const { return m_mapper2; }
    // Registers (or unregisters) one filter through whichever mapper was created.
    HRESULT Register(const AMOVIESETUP_FILTER *setup, BOOL reg);

private:
    IFilterMapper2 *m_mapper2 = nullptr;
    IFilterMapper *m_mapper = nullptr;
    HRESULT m_status;
};
