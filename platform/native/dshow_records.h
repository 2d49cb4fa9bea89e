// DirectShow and wave-format records with the field names, types and layouts of the Windows
// headers. The wave formats are byte-packed (18 and 40 bytes) because they travel as format
// blocks; the rest use natural alignment. The assertions at the end pin those layouts.
#pragma once

#include "platform/native/com.h"
#include "platform/native/guid.h"
#include "platform/native/types.h"

#include <cstddef>

struct IBaseFilter;
struct IFilterGraph;

// majortype and subtype name the kind of data, while formattype says which record the block at
// pbFormat holds. That block of cbFormat bytes lies outside the struct, so a plain struct copy
// shares both the block and the pUnk reference without adding one.
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    BYTE *pbFormat;
} AM_MEDIA_TYPE;

typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

// Counts WCHAR elements, not bytes: the array in PIN_INFO takes 128 * sizeof(WCHAR) bytes.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

typedef struct _PinInfo {
    IBaseFilter *pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph *pGraph;
} FILTER_INFO;

typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;

typedef struct tagQuality {
    QualityMessageType Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
} Quality;

// Filter registration records of IFilterMapper2::RegisterFilter.
typedef struct {
    // Both are pointers and may be null; the conversion in filter_mapper_data.cpp then records
    // GUID_NULL.
    const CLSID *clsMajorType;
    const CLSID *clsMinorType;
} REGPINTYPES;

typedef struct {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
} REGPINMEDIUM;

typedef struct {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    // The mapper's conversion does not carry the two connection hints into the stored data.
    const CLSID *clsConnectsToFilter;
    const WCHAR *strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES *lpMediaType;
} REGFILTERPINS;

typedef struct {
    // Holds the REG_PINFLAG_B_ bits directly, where REGFILTERPINS spreads them over four BOOL
    // fields.
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES *lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM *lpMedium;
    const CLSID *clsPinCategory;
} REGFILTERPINS2;

// dwVersion 1 describes the pins with rgPins, version 2 with rgPins2.
typedef struct {
    DWORD dwVersion;
    DWORD dwMerit;
    // Both arms start with a count at offset 8, followed by a pointer at offset 12 in 32-bit
    // builds and 16 in 64-bit ones. Check dwVersion before reading, since the same pointer bits
    // mean different element types.
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS *rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2 *rgPins2;
        };
    };
} REGFILTER2;

// What IEnumRegFilters hands out for each filter.
typedef struct {
    CLSID Clsid;
    LPWSTR Name;
} REGFILTER;

#pragma pack(push, 1)

typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;

// Packing matters here: with natural alignment WAVEFORMATEX would grow to 20 bytes, which would
// push dwChannelMask to 24 and SubFormat to 28, for 44 bytes in all instead of 40.
typedef struct {
    WAVEFORMATEX Format;
    // The three names share the two bytes at offset 18; the format in use decides which one
    // applies.
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;

#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(WAVEFORMATEX, nBlockAlign) == 12 &&
                  offsetof(WAVEFORMATEX, cbSize) == 16,
              "WAVEFORMATEX field offsets");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18 && offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 &&
                  offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24,
              "WAVEFORMATEXTENSIBLE field offsets");

static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44, "AM_MEDIA_TYPE.formattype offset");
// Rounds offset 60, the end of formattype, up to pointer alignment: (60 + 7) / 8 * 8 = 64 with
// 8-byte pointers, (60 + 3) / 4 * 4 = 60 with 4-byte ones.
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == (44 + 16 + alignof(void *) - 1) / alignof(void *) * alignof(void *),
              "AM_MEDIA_TYPE.pUnk offset");
// cbFormat is 4 bytes, but padding makes it fill a whole pointer slot in 64-bit builds: pUnk at
// 64, cbFormat at 72, pbFormat at 80.
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == offsetof(AM_MEDIA_TYPE, pUnk) + 2 * sizeof(void *),
              "AM_MEDIA_TYPE.pbFormat offset");
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES is four 32-bit fields");
static_assert(sizeof(PIN_DIRECTION) == 4 && sizeof(FILTER_STATE) == 4, "enumerations are 32-bit");
static_assert(offsetof(PIN_INFO, dir) == sizeof(void *) && offsetof(PIN_INFO, achName) == sizeof(void *) + 4,
              "PIN_INFO layout");
// 128 characters of 2 or 4 bytes end on a multiple of 8, so no padding comes before pGraph.
static_assert(offsetof(FILTER_INFO, pGraph) == MAX_FILTER_NAME * sizeof(WCHAR) &&
                  sizeof(FILTER_INFO) == MAX_FILTER_NAME * sizeof(WCHAR) + sizeof(void *),
              "FILTER_INFO layout");
static_assert(sizeof(Quality) == 24 && offsetof(Quality, Late) == 8, "Quality layout");
static_assert(sizeof(REGPINMEDIUM) == 24, "REGPINMEDIUM layout");
static_assert(offsetof(REGFILTER2, cPins) == 8 && offsetof(REGFILTER2, rgPins2) == 8 + sizeof(void *),
              "REGFILTER2 layout");
