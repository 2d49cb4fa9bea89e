// What capture devices add to DirectShow: the pin property set through which a host reads a
// pin's category, stream configuration with its audio capabilities record, buffer
// negotiation, and their identifiers and result codes. Published slot orders and values.
#pragma once

#include "platform/native/com.h"
#include "platform/native/dshow_records.h"
#include "platform/native/guid.h"
#include "platform/native/types.h"

// Describes how a host questions and configures a capture pin. The host obtains each interface
// from the pin with QueryInterface and the matching identifier. Through IKsPropertySet it can read
// the pin's category, through IAMStreamConfig it lists formats and picks one, and through
// IAMBufferNegotiation it proposes buffer sizes. The declarations hold no state; their layouts and
// values must match what separately built hosts expect.
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492L)

// These are bits of one mask: a property that can be both read and written reports 3.
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

typedef enum AMPROPERTY_PIN { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 } AMPROPERTY_PIN;

// GetStreamCaps writes this record through a plain byte pointer, so its layout is part of the
// contract. Each minimum, maximum and granularity describes a range and its step.
typedef struct _AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
} AUDIO_STREAM_CONFIG_CAPS;

// 16 bytes of GUID plus 9 times 4 make 52; a ULONG of 8 bytes would stop the build here.
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52, "AUDIO_STREAM_CONFIG_CAPS is a GUID and nine 32-bit fields");

struct IKsPropertySet : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                          DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                          DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                                          DWORD *pcbReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport) = 0;
};

struct IAMStreamConfig : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE *pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE **pmt) = 0;
    // Gives the number of entries and the bytes per record; the caller sizes the buffer for
    // GetStreamCaps from the latter.
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int *piCount, int *piSize) = 0;
    // The index runs from 0 to the count minus one. The caller frees the returned media type,
    // including its format block.
    virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE **pmt, BYTE *pSCC) = 0;
};

struct IAMBufferNegotiation : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES *pprop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorProperties(ALLOCATOR_PROPERTIES *pprop) = 0;
};

inline constexpr GUID IID_IKsPropertySet = {
    0x31efac30, 0x515c, 0x11d0, {0xa9, 0xaa, 0x00, 0xaa, 0x00, 0x61, 0xbe, 0x93}};
inline constexpr GUID IID_IAMStreamConfig = {
    0xc6e13340, 0x30ac, 0x11d0, {0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56}};
inline constexpr GUID IID_IAMBufferNegotiation = {
    0x56ed71a0, 0xaf5f, 0x11d0, {0xb3, 0xf0, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};
inline constexpr GUID AMPROPSETID_Pin = {0x9b00f101, 0x1567, 0x11d1, {0xb3, 0xf1, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};
// Differs from the preview category only in the last digit of the first field.
inline constexpr GUID PIN_CATEGORY_CAPTURE = {
    0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
inline constexpr GUID PIN_CATEGORY_PREVIEW = {
    0xfb6c4282, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};

#ifndef VFW_E_NOT_IN_GRAPH
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)
#endif
