// Monikers and property bags in their published slot order: IMoniker with the IPersistStream
// methods it inherits, IEnumMoniker, IPropertyBag, IErrorLog and IPersistPropertyBag. Streams
// and bind contexts are only passed through, so they stay incomplete.
#pragma once

#include "platform/native/automation.h"
#include "platform/native/com.h"
#include "platform/native/dshow_interfaces.h"
#include "platform/native/guid.h"

// Fixes the binary contract by which objects are named, enumerated and configured. An IEnumMoniker
// hands out monikers, and binding one to storage can yield an IPropertyBag whose values travel as
// VARIANTs. An object with IPersistPropertyBag loads its settings from such a bag and can report
// bad properties to an IErrorLog. Every method is pure virtual, so callers and implementers depend
// on declaration order: inserting or moving one shifts the slots after it.
struct IStream;
struct IBindCtx;

// Both views share the same eight bytes. LowPart comes first, so they agree on a little-endian
// host: LowPart 1 with HighPart 1 reads as QuadPart 0x100000001.
typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER;

// Used only through a pointer in AddError, so no definition is needed here.
struct EXCEPINFO;

// These slots follow those of IUnknown and IPersist, and IMoniker's own come after them.
struct IPersistStream : public IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream *pStm) PURE;
    STDMETHOD(Save)(IStream *pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER *pcbSize) PURE;
};

struct IMoniker : public IPersistStream {
    STDMETHOD(BindToObject)(IBindCtx *pbc, IMoniker *pmkToLeft, REFIID riidResult, void **ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx *pbc, IMoniker *pmkToLeft, REFIID riid, void **ppvObj) PURE;
    STDMETHOD(Reduce)(IBindCtx *pbc, DWORD dwReduceHowFar, IMoniker **ppmkToLeft, IMoniker **ppmkReduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker *pmkRight, BOOL fOnlyIfNotGeneric, IMoniker **ppmkComposite) PURE;
    // IEnumMoniker is defined further down, so an included header has to declare the name first.
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker **ppenumMoniker) PURE;
    // Answers S_OK for equal and S_FALSE for different. Both pass SUCCEEDED, so compare with S_OK.
    STDMETHOD(IsEqual)(IMoniker *pmkOtherMoniker) PURE;
    STDMETHOD(Hash)(DWORD *pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx *pbc, IMoniker *pmkToLeft, IMoniker *pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx *pbc, IMoniker *pmkToLeft, FILETIME *pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker **ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker *pmkOther, IMoniker **ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker *pmkOther, IMoniker **ppmkRelPath) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx *pbc, IMoniker *pmkToLeft, LPOLESTR *ppszDisplayName) PURE;
    STDMETHOD(ParseDisplayName)(IBindCtx *pbc, IMoniker *pmkToLeft, LPOLESTR pszDisplayName, ULONG *pchEaten,
                                IMoniker **ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD *pdwMksys) PURE;
};

struct IEnumMoniker : public IUnknown {
    // Returning fewer than celt items gives S_FALSE, also a success code, so loops should test for
    // S_OK. The caller releases each moniker received.
    STDMETHOD(Next)(ULONG celt, IMoniker **rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker **ppenum) PURE;
};

struct IErrorLog : public IUnknown {
    STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO *pExcepInfo) PURE;
};

struct IPropertyBag : public IUnknown {
    // The VARIANT is also input: its vt asks for a type, so initialize it before the call.
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT *pVar, IErrorLog *pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT *pVar) PURE;
};

// Derives from IPersist separately from IPersistStream. A class implementing both has two IUnknown
// bases and must choose one when converting to IUnknown.
struct IPersistPropertyBag : public IPersist {
    // Starts the object with defaults when there is no bag to load, so it is called instead of
    // Load.
    STDMETHOD(InitNew)() PURE;
    STDMETHOD(Load)(IPropertyBag *pPropBag, IErrorLog *pErrorLog) PURE;
    STDMETHOD(Save)(IPropertyBag *pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) PURE;
};

// Each interface has its own id. A moniker's QueryInterface has to answer to its base interfaces'
// ids as well as IID_IMoniker.
inline constexpr GUID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IMoniker = {0x0000000f, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IErrorLog = {0x3127ca40, 0x446e, 0x11ce, {0x81, 0x35, 0x00, 0xaa, 0x00, 0x4b, 0xb8, 0x51}};
inline constexpr GUID IID_IPropertyBag = {0x55272a00, 0x42cb, 0x11ce, {0x81, 0x35, 0x00, 0xaa, 0x00, 0x4b, 0xb8, 0x51}};
inline constexpr GUID IID_IPersistPropertyBag = {
    0x37d84f60, 0x42cb, 0x11ce, {0x81, 0x35, 0x00, 0xaa, 0x00, 0x4b, 0xb8, 0x51}};
