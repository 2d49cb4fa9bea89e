// A property bag in memory, for tests that hand a bag to IPersistPropertyBag: text and
// 32-bit integer properties, kept as the VARIANTs written. Reading a missing property fails
// with E_INVALIDARG; reading with a type asked for that differs from the stored one fails with
// DISP_E_TYPEMISMATCH (0x80020005).
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <map>
#include <string>

class MemoryPropertyBag final : public IPropertyBag {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IPropertyBag) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IPropertyBag *>(this);
        AddRef();
        return S_OK;
    }
    // Owned by the test, on its stack.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    STDMETHODIMP_(ULONG) Release() override { return --m_references; }

    STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override
    {
        auto found = m_values.find(name);
        if (found == m_values.end())
            return E_INVALIDARG;
        if (value->vt != VT_EMPTY && value->vt != found->second.vt)
            return static_cast<HRESULT>(0x80020005);
        value->vt = found->second.vt;
        if (found->second.vt == VT_BSTR)
            value->bstrVal = SysAllocString(found->second.text.c_str());
        else
            value->lVal = found->second.number;
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR name, VARIANT *value) override
    {
        ++writes;
        if (value->vt == VT_BSTR)
            setText(name, value->bstrVal ? value->bstrVal : L"");
        else if (value->vt == VT_I4)
            setNumber(name, value->lVal);
        else
            return E_INVALIDARG;
        return S_OK;
    }

    void setText(const std::wstring &name, const std::wstring &text) { m_values[name] = {VT_BSTR, text, 0}; }
    void setNumber(const std::wstring &name, LONG number) { m_values[name] = {VT_I4, L"", number}; }
    // The text of `name`, or "(missing)".
    std::wstring text(const std::wstring &name) const
    {
        auto found = m_values.find(name);
        return found == m_values.end() || found->second.vt != VT_BSTR ? L"(missing)" : found->second.text;
    }

    int writes = 0;

private:
    struct Stored {
        VARTYPE vt;
        std::wstring text;
        LONG number;
    };
    std::map<std::wstring, Stored> m_values;
    std::atomic<ULONG> m_references{1};
};
