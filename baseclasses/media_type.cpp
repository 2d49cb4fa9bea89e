/*
 * Keeps the ownership of an AM_MEDIA_TYPE straight: the format block is COM task memory with a
 * single owner, and a non-null pUnk stands for one reference. The free functions do this for plain
 * records, and CMediaType builds on them: its constructors empty the record before filling it, Set
 * frees and then copies, and the destructor frees. Both buffer allocation methods share one helper
 * that swaps the block. CopyMediaType and InitMediaType overwrite pointers without freeing, so the
 * record they are given must own nothing by then.
 */
#include "baseclasses/media_type.h"

#include <cstring>

namespace {
// Zeroing makes the GUIDs equal to GUID_NULL and both pointers null, so FreeMediaType finds
// nothing to release in the result.
void emptyRecord(AM_MEDIA_TYPE &type)
{
    std::memset(&type, 0, sizeof type);
    type.lSampleSize = 1;
    type.bFixedSizeSamples = TRUE;
}

// Gives `type` a format block of `length` bytes, the one it has when that is the size already;
// with `keepContents` a new block starts with as much of the old one as fits.
BYTE *replaceFormatBlock(AM_MEDIA_TYPE &type, ULONG length, bool keepContents)
{
    // An equal length keeps the block and its contents, even when keepContents is false.
    if (type.pbFormat && type.cbFormat == length)
        return type.pbFormat;
    auto *block = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    // The old block goes only once the new one exists, so a failed allocation leaves the type
    // unchanged. Growing from 40 to 88 bytes with keepContents copies 40 and leaves 48 undefined;
    // shrinking from 88 to 40 copies the first 40.
    if (type.pbFormat) {
        if (keepContents)
            std::memcpy(block, type.pbFormat, type.cbFormat < length ? type.cbFormat : length);
        CoTaskMemFree(type.pbFormat);
    }
    type.pbFormat = block;
    type.cbFormat = length;
    return block;
}
} // namespace

void FreeMediaType(AM_MEDIA_TYPE &type)
{
    if (type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk)
        type.pUnk->Release();
    type.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source)
{
    if (!target || !source)
        return E_POINTER;
    if (target == source)
        return S_OK;
    *target = *source;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // The record assignment copied the source's pUnk, but no reference has been taken yet;
            // left in place, a later FreeMediaType would release the source's reference.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->pbFormat = nullptr;
        target->cbFormat = 0;
    }
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *source)
{
    if (!source)
        return nullptr;
    auto *type = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type)
        return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        // The failed copy left no format block or pUnk behind, so freeing the bare record is
        // enough.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

CMediaType::CMediaType()
{
    InitMediaType();
}

CMediaType::CMediaType(const GUID *majorType)
{
    InitMediaType();
    majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE &type, HRESULT *result)
{
    InitMediaType();
    // If this fails, the GUIDs and sample fields stay copied and only the format and pUnk are
    // missing, whereas Set empties the whole record.
    HRESULT hr = CopyMediaType(this, &type);
    if (result)
        *result = hr;
}

CMediaType::CMediaType(const CMediaType &other) : CMediaType(static_cast<const AM_MEDIA_TYPE &>(other))
{
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType &CMediaType::operator=(const AM_MEDIA_TYPE &type)
{
    Set(type);
    return *this;
}

CMediaType &CMediaType::operator=(const CMediaType &other)
{
    Set(other);
    return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE &type)
{
    // Must come before FreeMediaType, which would otherwise destroy the source of the copy.
    if (&type == this)
        return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr))
        InitMediaType();
    return hr;
}

// Sample size, the fixed-size and compression flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const AM_MEDIA_TYPE &other) const
{
    if (!IsEqualGUID(majortype, other.majortype) || !IsEqualGUID(subtype, other.subtype) ||
        !IsEqualGUID(formattype, other.formattype) || cbFormat != other.cbFormat)
        return false;
    return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

BOOL CMediaType::IsValid() const
{
    return !IsEqualGUID(majortype, GUID_NULL);
}

void CMediaType::SetSampleSize(ULONG size)
{
    if (size == 0) {
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
}

void CMediaType::SetVariableSize()
{
    bFixedSizeSamples = FALSE;
    lSampleSize = 0;
}

BYTE *CMediaType::AllocFormatBuffer(ULONG length)
{
    return replaceFormatBlock(*this, length, false);
}

BYTE *CMediaType::ReallocFormatBuffer(ULONG length)
{
    return replaceFormatBlock(*this, length, true);
}

BOOL CMediaType::SetFormat(const BYTE *format, ULONG length)
{
    BYTE *block = AllocFormatBuffer(length);
    if (!block)
        return FALSE;
    if (length)
        std::memcpy(block, format, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

BOOL CMediaType::IsPartiallySpecified() const
{
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

// Null GUIDs act as wildcards only in `partial`. If it names just a major type, any subtype and
// format of that major type match; once it names a format type, the format blocks must also agree
// byte for byte.
BOOL CMediaType::MatchesPartial(const CMediaType *partial) const
{
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype))
        return FALSE;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype))
        return FALSE;
    if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, partial->formattype) || cbFormat != partial->cbFormat)
            return FALSE;
        if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0)
            return FALSE;
    }
    return TRUE;
}

void CMediaType::InitMediaType()
{
    emptyRecord(*this);
}
