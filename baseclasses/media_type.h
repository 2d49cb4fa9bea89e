#pragma once
// CMediaType: an AM_MEDIA_TYPE that owns its format block (COM task memory) and its pUnk
// reference; copies get a block of their own. Plus the free functions for plain AM_MEDIA_TYPE
// records handed across interfaces.

#include "platform/platform.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    // An empty type: all GUIDs null, no format, fixed-size samples of 1 byte.
    CMediaType();
    explicit CMediaType(const GUID *majorType);
    // Copies the record and its format block; `result` (when given) receives E_OUTOFMEMORY
    // if the block could not be copied.
    CMediaType(const AM_MEDIA_TYPE &type, HRESULT *result = nullptr);
    CMediaType(const CMediaType &other);
    ~CMediaType();

    // Assignment copies; on failure the type is left empty.
    CMediaType &operator=(const AM_MEDIA_TYPE &type);
    CMediaType &operator=(const CMediaType &other);
    HRESULT Set(const AM_MEDIA_TYPE &type);

    // Equal when the major type, subtype, format type and format block agree.
    bool operator==(const AM_MEDIA_TYPE &other) const;
    bool operator!=(const AM_MEDIA_TYPE &other) const { return !(*this == other); }

    // A type is valid once it has a major type.
    BOOL IsValid() const;

    const GUID *Type() const { return &majortype; }
    const GUID *Subtype() const { return &subtype; }
    const GUID *FormatType() const { return &formattype; }
    void SetType(const GUID *type) { majortype = *type; }
    void SetSubtype(const GUID *type) { subtype = *type; }
    void SetFormatType(const GUID *type) { formattype = *type; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    // Fixed-size samples of `size` bytes; 0 marks the samples variable-size.
    void SetSampleSize(ULONG size);
    void SetVariableSize();

    BYTE *Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // A block of `length` bytes owned by the type (contents undefined unless the length is
    // unchanged); null when there is no memory, in which case the old block stays.
    BYTE *AllocFormatBuffer(ULONG length);
    // The same, keeping the first bytes of the old block.
    BYTE *ReallocFormatBuffer(ULONG length);
    // Copies `length` bytes into a block of that size; FALSE when there is no memory.
    BOOL SetFormat(const BYTE *format, ULONG length);
    void ResetFormatBuffer();

    // A type with a null major type or format type is partial, and matches every type that
    // agrees with it on the fields it does specify.
    BOOL IsPartiallySpecified() const;
    BOOL MatchesPartial(const CMediaType *partial) const;

    // Empties the record without freeing anything it held.
    void InitMediaType();
};

// Releases the format block and pUnk of a record and clears those fields.
void FreeMediaType(AM_MEDIA_TYPE &type);
// FreeMediaType, then frees the record itself (COM task memory); null is ignored.
void DeleteMediaType(AM_MEDIA_TYPE *type);
// A copy in COM task memory, for handing out through interfaces; null when there is no memory.
AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *source);
// Overwrites `target` (without freeing what it held) with a copy of `source` that owns its own
// format block and pUnk reference. E_OUTOFMEMORY leaves `target` without format and pUnk.
HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source);
