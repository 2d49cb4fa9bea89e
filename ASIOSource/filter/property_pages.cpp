// CLiveSource's ISpecifyPropertyPages: the one page of its own (property_page.cpp).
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
