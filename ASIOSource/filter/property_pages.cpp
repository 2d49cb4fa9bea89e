// CLiveSource's ISpecifyPropertyPages: the one page of its own (property_page.cpp), and the
// levels its meters show.
#include "ASIOSource/filter/live_source.h"

STDMETHODIMP CLiveSource::GetPages(CAUUID *pages)
{
    if (pages == nullptr)
        return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr)
        return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_ASIOSourcePropertyPage;
    pages->cElems = 1;
    return S_OK;
}

int STDMETHODCALLTYPE CLiveSource::ReadLevels(MeterReading *readings, int capacity, int elapsedMs)
{
    if (readings == nullptr)
        return 0;
    return m_pin->levels().read(readings, capacity, elapsedMs);
}
