#pragma once
// CVersionedEnumerator: what the framework's enumerators share. An enumerator holds a reference
// on the object whose items it walks (a filter's pins, a pin's media types), keeps its position
// there, and fails with VFW_E_ENUM_OUT_OF_SYNC once that object's version has changed, until
// Reset.
//
// The enumerator class `Enum` derives from this and provides
//   Enum(Owner *owner, const Enum *source)        a new enumerator at the first item, or a copy
//                                                 of `source`'s position and version
//   static REFIID interfaceId()                   the interface it answers QueryInterface for
//   static LONG versionOf(Owner *owner)           the owner's current version
//   HRESULT fetch(ULONG count, Item *items, ULONG *got)
//                                                 hands out up to `count` items from m_position
//   HRESULT skip(ULONG count)                     S_OK, or S_FALSE when the items ran out
// and defines its destructor out of line, where Owner is a complete type.

#include <new>

#include "platform/platform.h"
#include "baseclasses/unknown.h"

template <class Enum, class Interface, class Owner, class Item>
class CVersionedEnumerator : public CUnknown, public Interface {
public:
    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, Enum::interfaceId()))
            return GetInterface(static_cast<Interface *>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item *items, ULONG *fetched) override
    {
        if (!items)
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        else if (count > 1)
            return E_INVALIDARG;
        if (outOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        if (HRESULT hr = self()->fetch(count, items, &got); FAILED(hr))
            return hr;
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        if (outOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        return self()->skip(count);
    }

    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_position = 0;
        m_version = Enum::versionOf(m_owner);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(Interface **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        auto *copy = new (std::nothrow) Enum(m_owner, self());
        if (!copy)
            return E_OUTOFMEMORY;
        return GetInterface(static_cast<Interface *>(copy), reinterpret_cast<void **>(out));
    }

protected:
    CVersionedEnumerator(const TCHAR *name, Owner *owner, const Enum *source)
        : CUnknown(name, nullptr), m_owner(owner), m_position(source ? source->m_position : 0),
          m_version(source ? source->m_version : Enum::versionOf(owner))
    {
        m_owner->AddRef();
    }

    ~CVersionedEnumerator() override { m_owner->Release(); }

    Owner *const m_owner;
    int m_position;

private:
    bool outOfSync() const { return Enum::versionOf(m_owner) != m_version; }
    Enum *self() { return static_cast<Enum *>(this); }

    LONG m_version;
};
