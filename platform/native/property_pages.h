// ISpecifyPropertyPages and its counted array of class ids, through which an object names the
// property pages a host shows for it. Only the object's side: pages themselves are windows,
// which the native build has none of.
#pragma once

#include "platform/native/com.h"
#include "platform/native/guid.h"

typedef struct tagCAUUID {
    ULONG cElems;
    GUID *pElems;  // CoTaskMemAlloc'ed; the caller frees it with CoTaskMemFree
} CAUUID;

struct ISpecifyPropertyPages : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID *pPages) = 0;
};

inline constexpr GUID IID_ISpecifyPropertyPages = {
    0xb196b28b, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};
