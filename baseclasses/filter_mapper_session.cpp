/*
 * Opens COM and one filter mapper for the life of the object and passes each registration to the
 * mapper it got.
 */
#include "baseclasses/filter_mapper_session.h"

FilterMapperSession::FilterMapperSession()
{
    CoInitialize(nullptr);
    m_status = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void **>(&m_mapper2));
    // The older mapper is tried only when the newer one fails, so at most one pointer is set and
    // m_status holds the last attempt's result.
    if (FAILED(m_status)) {
        m_mapper2 = nullptr;
        m_status = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFilterMapper, reinterpret_cast<void **>(&m_mapper));
        if (FAILED(m_status))
            m_mapper = nullptr;
    }
}

FilterMapperSession::~FilterMapperSession()
{
    if (m_mapper2)
        m_mapper2->Release();
    if (m_mapper)
        m_mapper->Release();
    CoFreeUnusedLibraries();
    CoUninitialize();
}

HRESULT FilterMapperSession::Register(const AMOVIESETUP_FILTER *setup, BOOL reg)
{
    if (m_mapper2)
        return AMovieSetupRegisterFilter2(setup, m_mapper2, reg);
    if (m_mapper)
        return AMovieSetupRegisterFilter(setup, m_mapper, reg);
    // Reached only without a mapper, so this is a failure code.
    return m_status;
}
