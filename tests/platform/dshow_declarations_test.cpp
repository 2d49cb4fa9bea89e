// The DirectShow declarations that our code compiles against must agree with the published
// ones: method slots, result codes, flag values, identifiers and record layouts. The same
// tables run natively (against our declarations) and in the Windows build (against the
// system headers), so a value that passes both is the one the Windows headers carry.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Position of a virtual method in its interface's table. Both compilers lay out a pointer to
// a virtual member as one plus the byte offset of its slot, followed by a this-adjustment.
template <typename MemberPointer>
long slotOf(MemberPointer method) {
    // Mirrors the two words of a pointer to a virtual member so that they can be read as plain
    // integers. The tagged slot offset comes first and the this-adjustment second, and the order
    // of these two fields is what makes the arithmetic below work.
    struct Representation {
        std::ptrdiff_t pointer;
        // Takes no part in the slot number. It is here so that the struct has the full size of the
        // member pointer and the copy below fills both words.
        std::ptrdiff_t adjustment;
    } representation;
    // A compiler that represents member pointers in another size stops the build here, before the
    // copy could read past the argument or leave half of the struct unset.
    static_assert(sizeof(MemberPointer) == sizeof(Representation));
    // Copying the bytes is the defined way to look inside a member pointer, as the language has no
    // cast from one to an integer.
    std::memcpy(&representation, &method, sizeof representation);
    // The low bit marks a virtual method. Without it the word is the address of an ordinary
    // function, which has no slot. The -1 returned then matches no expected value in the table,
    // the lowest of which is 3, so a method that lost its virtual shows up as a failed row.
    if ((representation.pointer & 1) == 0)
        return -1;
    // Removing the tag leaves the byte offset, and dividing by the pointer size gives the slot.
    // For slot 3 a 64-bit build holds 25, and (25 - 1) / 8 = 3; a 32-bit build holds 13, and (13 -
    // 1) / 4 = 3.
    return static_cast<long>((representation.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void *)));
}

// One row of the slot table. The measured and the expected slot sit side by side, so a single loop
// can compare them, and the text names the method when a row fails.
struct SlotCase {
    const char *method;
    // Worked out by slotOf while the table is being built, from the declarations this build
    // compiles against.
    long slot;
    long expected;
};

// Builds a row from the bare names: SLOT(IPin, Connect, 3) yields the text "IPin::Connect" by
// joining adjacent literals, and passes &IPin::Connect to slotOf. The method must not be
// overloaded in its interface, because the template could not then deduce which overload is meant.
#define SLOT(interfaceName, methodName, expectedSlot) \
    SlotCase { #interfaceName "::" #methodName, slotOf(&interfaceName::methodName), expectedSlot }

// A COM call goes through the slot number and not the name, so a method declared out of order
// would still compile but reach a different function in an object built against the system
// headers. Comparing slot numbers exposes such a swap without creating any object.
TEST(DirectShowDeclarations, everyInterfaceMethodSitsInItsPublishedSlot) {
    // Slots count from 0 and include inherited methods. The three of IUnknown take 0 to 2, so an
    // interface derived straight from it starts at 3. Longer chains continue the count: IPersist
    // adds slot 3, IMediaFilter goes on with 4 to 9 and IBaseFilter with 10 to 14. IAMPushSource
    // starts at 4 because GetLatency of IAMLatency holds slot 3. Adding a method to a base
    // interface therefore shifts the rows of those derived from it.
    const SlotCase cases[] = {
        SLOT(IPersist, GetClassID, 3),
        SLOT(IMediaFilter, Stop, 4),
        SLOT(IMediaFilter, Pause, 5),
        SLOT(IMediaFilter, Run, 6),
        SLOT(IMediaFilter, GetState, 7),
        SLOT(IMediaFilter, SetSyncSource, 8),
        SLOT(IMediaFilter, GetSyncSource, 9),
        SLOT(IBaseFilter, EnumPins, 10),
        SLOT(IBaseFilter, FindPin, 11),
        SLOT(IBaseFilter, QueryFilterInfo, 12),
        SLOT(IBaseFilter, JoinFilterGraph, 13),
        SLOT(IBaseFilter, QueryVendorInfo, 14),
        SLOT(IReferenceClock, GetTime, 3),
        SLOT(IReferenceClock, AdviseTime, 4),
        SLOT(IReferenceClock, AdvisePeriodic, 5),
        SLOT(IReferenceClock, Unadvise, 6),
        SLOT(IPin, Connect, 3),
        SLOT(IPin, ReceiveConnection, 4),
        SLOT(IPin, Disconnect, 5),
        SLOT(IPin, ConnectedTo, 6),
        SLOT(IPin, ConnectionMediaType, 7),
        SLOT(IPin, QueryPinInfo, 8),
        SLOT(IPin, QueryDirection, 9),
        SLOT(IPin, QueryId, 10),
        SLOT(IPin, QueryAccept, 11),
        SLOT(IPin, EnumMediaTypes, 12),
        SLOT(IPin, QueryInternalConnections, 13),
        SLOT(IPin, EndOfStream, 14),
        SLOT(IPin, BeginFlush, 15),
        SLOT(IPin, EndFlush, 16),
        SLOT(IPin, NewSegment, 17),
        SLOT(IEnumPins, Next, 3),
        SLOT(IEnumPins, Skip, 4),
        SLOT(IEnumPins, Reset, 5),
        SLOT(IEnumPins, Clone, 6),
        SLOT(IEnumMediaTypes, Next, 3),
        SLOT(IEnumMediaTypes, Skip, 4),
        SLOT(IEnumMediaTypes, Reset, 5),
        SLOT(IEnumMediaTypes, Clone, 6),
        SLOT(IEnumFilters, Next, 3),
        SLOT(IEnumFilters, Skip, 4),
        SLOT(IEnumFilters, Reset, 5),
        SLOT(IEnumFilters, Clone, 6),
        SLOT(IEnumRegFilters, Next, 3),
        SLOT(IEnumRegFilters, Skip, 4),
        SLOT(IEnumRegFilters, Reset, 5),
        SLOT(IEnumRegFilters, Clone, 6),
        SLOT(IFilterGraph, AddFilter, 3),
        SLOT(IFilterGraph, RemoveFilter, 4),
        SLOT(IFilterGraph, EnumFilters, 5),
        SLOT(IFilterGraph, FindFilterByName, 6),
        SLOT(IFilterGraph, ConnectDirect, 7),
        SLOT(IFilterGraph, Reconnect, 8),
        SLOT(IFilterGraph, Disconnect, 9),
        SLOT(IFilterGraph, SetDefaultSyncSource, 10),
        SLOT(IMediaSample, GetPointer, 3),
        SLOT(IMediaSample, GetSize, 4),
        SLOT(IMediaSample, GetTime, 5),
        SLOT(IMediaSample, SetTime, 6),
        SLOT(IMediaSample, IsSyncPoint, 7),
        SLOT(IMediaSample, SetSyncPoint, 8),
        SLOT(IMediaSample, IsPreroll, 9),
        SLOT(IMediaSample, SetPreroll, 10),
        SLOT(IMediaSample, GetActualDataLength, 11),
        SLOT(IMediaSample, SetActualDataLength, 12),
        SLOT(IMediaSample, GetMediaType, 13),
        SLOT(IMediaSample, SetMediaType, 14),
        SLOT(IMediaSample, IsDiscontinuity, 15),
        SLOT(IMediaSample, SetDiscontinuity, 16),
        SLOT(IMediaSample, GetMediaTime, 17),
        SLOT(IMediaSample, SetMediaTime, 18),
        SLOT(IMemAllocator, SetProperties, 3),
        SLOT(IMemAllocator, GetProperties, 4),
        SLOT(IMemAllocator, Commit, 5),
        SLOT(IMemAllocator, Decommit, 6),
        SLOT(IMemAllocator, GetBuffer, 7),
        SLOT(IMemAllocator, ReleaseBuffer, 8),
        SLOT(IMemInputPin, GetAllocator, 3),
        SLOT(IMemInputPin, NotifyAllocator, 4),
        SLOT(IMemInputPin, GetAllocatorRequirements, 5),
        SLOT(IMemInputPin, Receive, 6),
        SLOT(IMemInputPin, ReceiveMultiple, 7),
        SLOT(IMemInputPin, ReceiveCanBlock, 8),
        SLOT(IQualityControl, Notify, 3),
        SLOT(IQualityControl, SetSink, 4),
        SLOT(IAMovieSetup, Register, 3),
        SLOT(IAMovieSetup, Unregister, 4),
        SLOT(IAMFilterMiscFlags, GetMiscFlags, 3),
        SLOT(IAMLatency, GetLatency, 3),
        SLOT(IAMPushSource, GetPushSourceFlags, 4),
        SLOT(IAMPushSource, SetPushSourceFlags, 5),
        SLOT(IAMPushSource, SetStreamOffset, 6),
        SLOT(IAMPushSource, GetStreamOffset, 7),
        SLOT(IAMPushSource, GetMaxStreamOffset, 8),
        SLOT(IAMPushSource, SetMaxStreamOffset, 9),
        SLOT(IFilterMapper, RegisterFilter, 3),
        SLOT(IFilterMapper, RegisterFilterInstance, 4),
        SLOT(IFilterMapper, RegisterPin, 5),
        SLOT(IFilterMapper, RegisterPinType, 6),
        SLOT(IFilterMapper, UnregisterFilter, 7),
        SLOT(IFilterMapper, UnregisterFilterInstance, 8),
        SLOT(IFilterMapper, UnregisterPin, 9),
        SLOT(IFilterMapper, EnumMatchingFilters, 10),
        SLOT(IFilterMapper2, CreateCategory, 3),
        SLOT(IFilterMapper2, UnregisterFilter, 4),
        SLOT(IFilterMapper2, RegisterFilter, 5),
        SLOT(IFilterMapper2, EnumMatchingFilters, 6),
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports the full set of wrong
    // slots. A single misplaced method usually shows as a run of neighbouring failures.
    for (const SlotCase &c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.method;
}

// One row of the result code and flag tables. Both numbers are 64 bits wide, which leaves room for
// a 32-bit code with its top bit set to be stored as a positive number.
struct ValueCase {
    const char *name;
    std::int64_t value;
    std::int64_t expected;
};

// The # operator takes the argument before macro expansion, so a failure prints the symbolic name
// even where the constant is itself a macro. The casts bring enumerators and signed or unsigned
// constants to one type, which avoids comparisons of mixed signedness.
#define VALUE(name, expected) \
    ValueCase { #name, static_cast<std::int64_t>(name), static_cast<std::int64_t>(expected) }
// An HRESULT is a signed 32-bit number, so widening it directly would copy the sign into the upper
// half: 0x80040200 is -2147220992 and would become 0xFFFFFFFF80040200. Going through uint32_t
// first gives 2147746304, which is what the literal 0x80040200 in the row stands for. Success
// codes, with the top bit clear, come out the same either way.
#define CODE(name, expected) \
    ValueCase { #name, static_cast<std::int64_t>(static_cast<std::uint32_t>(name)), expected }

// Callers branch on these codes with SUCCEEDED and FAILED as well as by value, so both the
// severity bit and the remaining bits have to be right.
TEST(DirectShowDeclarations, resultCodesCarryTheirPublishedValues) {
    // The VFW_S_ rows have the top bit clear and count as success, the VFW_E_ rows have it set and
    // count as failure. VFW_S_DUPLICATE_NAME and VFW_E_DUPLICATE_NAME differ in that bit alone,
    // 0x0004022D against 0x8004022D, so a mix-up between the two would turn a warning into an
    // error.
    const ValueCase cases[] = {
        CODE(VFW_S_NO_MORE_ITEMS, 0x00040103),
        CODE(VFW_S_DUPLICATE_NAME, 0x0004022D),
        CODE(VFW_S_STATE_INTERMEDIATE, 0x00040237),
        CODE(VFW_S_PARTIAL_RENDER, 0x00040242),
        CODE(VFW_S_SOME_DATA_IGNORED, 0x00040245),
        CODE(VFW_S_CONNECTIONS_DEFERRED, 0x00040246),
        CODE(VFW_S_RESOURCE_NOT_NEEDED, 0x00040250),
        CODE(VFW_S_MEDIA_TYPE_IGNORED, 0x00040254),
        CODE(VFW_S_CANT_CUE, 0x00040268),
        CODE(VFW_S_NO_STOP_TIME, 0x00040270),
        CODE(VFW_E_INVALIDMEDIATYPE, 0x80040200),
        CODE(VFW_E_INVALIDSUBTYPE, 0x80040201),
        CODE(VFW_E_NEED_OWNER, 0x80040202),
        CODE(VFW_E_ENUM_OUT_OF_SYNC, 0x80040203),
        CODE(VFW_E_ALREADY_CONNECTED, 0x80040204),
        CODE(VFW_E_FILTER_ACTIVE, 0x80040205),
        CODE(VFW_E_NO_TYPES, 0x80040206),
        CODE(VFW_E_NO_ACCEPTABLE_TYPES, 0x80040207),
        CODE(VFW_E_INVALID_DIRECTION, 0x80040208),
        CODE(VFW_E_NOT_CONNECTED, 0x80040209),
        CODE(VFW_E_NO_ALLOCATOR, 0x8004020A),
        CODE(VFW_E_RUNTIME_ERROR, 0x8004020B),
        CODE(VFW_E_BUFFER_NOTSET, 0x8004020C),
        CODE(VFW_E_BUFFER_OVERFLOW, 0x8004020D),
        CODE(VFW_E_BADALIGN, 0x8004020E),
        CODE(VFW_E_ALREADY_COMMITTED, 0x8004020F),
        CODE(VFW_E_BUFFERS_OUTSTANDING, 0x80040210),
        CODE(VFW_E_NOT_COMMITTED, 0x80040211),
        CODE(VFW_E_SIZENOTSET, 0x80040212),
        CODE(VFW_E_NO_CLOCK, 0x80040213),
        CODE(VFW_E_NO_SINK, 0x80040214),
        CODE(VFW_E_NO_INTERFACE, 0x80040215),
        CODE(VFW_E_NOT_FOUND, 0x80040216),
        CODE(VFW_E_CANNOT_CONNECT, 0x80040217),
        CODE(VFW_E_CANNOT_RENDER, 0x80040218),
        CODE(VFW_E_CHANGING_FORMAT, 0x80040219),
        CODE(VFW_E_STATE_CHANGED, 0x80040223),
        CODE(VFW_E_NOT_STOPPED, 0x80040224),
        CODE(VFW_E_NOT_PAUSED, 0x80040225),
        CODE(VFW_E_NOT_RUNNING, 0x80040226),
        CODE(VFW_E_WRONG_STATE, 0x80040227),
        CODE(VFW_E_START_TIME_AFTER_END, 0x80040228),
        CODE(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A),
        CODE(VFW_E_SAMPLE_REJECTED, 0x8004022B),
        CODE(VFW_E_SAMPLE_REJECTED_EOS, 0x8004022C),
        CODE(VFW_E_DUPLICATE_NAME, 0x8004022D),
        CODE(VFW_E_TIMEOUT, 0x8004022E),
        CODE(VFW_E_ENUM_OUT_OF_RANGE, 0x80040230),
        CODE(VFW_E_CIRCULAR_GRAPH, 0x80040231),
        CODE(VFW_E_TIME_ALREADY_PASSED, 0x80040233),
        CODE(VFW_E_ALREADY_CANCELLED, 0x80040234),
        CODE(VFW_E_ADVISE_ALREADY_SET, 0x80040236),
        CODE(VFW_E_NO_ADVISE_SET, 0x80040239),
        CODE(VFW_E_INVALID_CLSID, 0x80040247),
        CODE(VFW_E_INVALID_MEDIA_TYPE, 0x80040248),
        CODE(VFW_E_SAMPLE_TIME_NOT_SET, 0x80040249),
        CODE(VFW_E_MEDIA_TIME_NOT_SET, 0x80040251),
        CODE(VFW_E_NO_TRANSPORT, 0x80040266),
    };
    for (const ValueCase &c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

TEST(DirectShowDeclarations, flagsAndEnumerationsCarryTheirPublishedValues) {
    // The table mixes two kinds of constants. Groups such as AM_SAMPLE_, REG_PINFLAG_B_ and
    // SPEAKER_ are single bits meant to be combined, so ZERO, RENDERER and MANY together make 1 |
    // 2 | 4 = 7. Groups such as PINDIR_, State_ and Famine/Flood are plain enumerations that start
    // at 0 and depend on the order of their declaration. The merits are plain numbers too:
    // MERIT_HW_COMPRESSOR is 0x100050, a little above MERIT_SW_COMPRESSOR.
    const ValueCase cases[] = {
        VALUE(MERIT_PREFERRED, 0x800000),
        VALUE(MERIT_NORMAL, 0x600000),
        VALUE(MERIT_UNLIKELY, 0x400000),
        VALUE(MERIT_DO_NOT_USE, 0x200000),
        VALUE(MERIT_SW_COMPRESSOR, 0x100000),
        VALUE(MERIT_HW_COMPRESSOR, 0x100050),
        VALUE(AM_FILTER_MISC_FLAGS_IS_RENDERER, 1),
        VALUE(AM_FILTER_MISC_FLAGS_IS_SOURCE, 2),
        VALUE(AM_SAMPLE_SPLICEPOINT, 0x1),
        VALUE(AM_SAMPLE_PREROLL, 0x2),
        VALUE(AM_SAMPLE_DATADISCONTINUITY, 0x4),
        VALUE(AM_SAMPLE_TYPECHANGED, 0x8),
        VALUE(AM_SAMPLE_TIMEVALID, 0x10),
        VALUE(AM_SAMPLE_TIMEDISCONTINUITY, 0x40),
        VALUE(AM_SAMPLE_FLUSH_ON_PAUSE, 0x80),
        VALUE(AM_SAMPLE_STOPVALID, 0x100),
        VALUE(AM_SAMPLE_ENDOFSTREAM, 0x200),
        VALUE(AM_STREAM_MEDIA, 0),
        VALUE(AM_STREAM_CONTROL, 1),
        VALUE(AM_GBF_PREVFRAMESKIPPED, 1),
        VALUE(AM_GBF_NOTASYNCPOINT, 2),
        VALUE(AM_GBF_NOWAIT, 4),
        VALUE(AM_GBF_NODDSURFACELOCK, 8),
        VALUE(AM_PUSHSOURCECAPS_INTERNAL_RM, 0x1),
        VALUE(AM_PUSHSOURCECAPS_NOT_LIVE, 0x2),
        VALUE(AM_PUSHSOURCECAPS_PRIVATE_CLOCK, 0x4),
        VALUE(AM_PUSHSOURCEREQS_USE_STREAM_CLOCK, 0x10000),
        VALUE(AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN, 0x20000),
        VALUE(REG_PINFLAG_B_ZERO, 0x1),
        VALUE(REG_PINFLAG_B_RENDERER, 0x2),
        VALUE(REG_PINFLAG_B_MANY, 0x4),
        VALUE(REG_PINFLAG_B_OUTPUT, 0x8),
        VALUE(PINDIR_INPUT, 0),
        VALUE(PINDIR_OUTPUT, 1),
        VALUE(State_Stopped, 0),
        VALUE(State_Paused, 1),
        VALUE(State_Running, 2),
        VALUE(Famine, 0),
        VALUE(Flood, 1),
        VALUE(MAX_PIN_NAME, 128),
        VALUE(MAX_FILTER_NAME, 128),
        VALUE(WAVE_FORMAT_PCM, 1),
        VALUE(WAVE_FORMAT_IEEE_FLOAT, 3),
        VALUE(WAVE_FORMAT_EXTENSIBLE, 0xFFFE),
        VALUE(SPEAKER_FRONT_LEFT, 0x1),
        VALUE(SPEAKER_FRONT_RIGHT, 0x2),
        VALUE(SPEAKER_FRONT_CENTER, 0x4),
        VALUE(SPEAKER_LOW_FREQUENCY, 0x8),
        VALUE(SPEAKER_BACK_LEFT, 0x10),
        VALUE(SPEAKER_BACK_RIGHT, 0x20),
    };
    for (const ValueCase &c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

// Writes a GUID in the usual registry form, with braces and upper-case hexadecimal digits. The
// first three groups are printed as numbers, so the result does not depend on the byte order in
// memory; the last two groups are the eight bytes of Data4 in sequence, split after the second.
std::string guidText(const GUID &guid) {
    // The text has 32 digits, 4 hyphens and 2 braces, 38 characters, plus the terminating zero.
    char text[39];
    // Data1 is cast because its type may be a long, while %08X expects an unsigned int. The
    // shorter fields are promoted to int when passed and need no cast.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// One row of the identifier table. The expected value is kept as text, so that it can be compared
// with the output of guidText and a failure shows two readable identifiers instead of raw bytes.
struct IdentifierCase {
    const char *name;
    // Refers to the declared identifier without copying it, so the GUID must live at least as long
    // as the row.
    const GUID &identifier;
    const char *expected;
};

// The expected text has to follow guidText exactly, braces and upper-case digits included, since
// the comparison is made character by character.
#define IDENTIFIER(name, expected) \
    IdentifierCase { #name, name, expected }

// QueryInterface and CoCreateInstance compare identifiers byte by byte, so one wrong digit would
// make an interface or class impossible to find although the code still compiles.
TEST(DirectShowDeclarations, identifiersCarryTheirPublishedValues) {
    // Many interface identifiers here differ in the last digits of the first group alone, as with
    // ...891 for IID_IPin and ...892 for IID_IEnumPins, which makes a copying slip easy to miss by
    // eye. The MEDIASUBTYPE_ rows and their KSDATAFORMAT_SUBTYPE_ counterparts expect equal text,
    // and their first group repeats the format tag: 1 for PCM and 3 for IEEE float.
    const IdentifierCase cases[] = {
        IDENTIFIER(IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"),
        IDENTIFIER(IID_IMediaFilter, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IEnumPins, "{56A86892-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IEnumFilters, "{56A86893-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IEnumMediaTypes, "{89C31040-846B-11CE-97D3-00AA0055595A}"),
        IDENTIFIER(IID_IFilterGraph, "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IMediaSample, "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IMemAllocator, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IReferenceClock, "{56A86897-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IQualityControl, "{56A868A5-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IAMovieSetup, "{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}"),
        IDENTIFIER(IID_IAMFilterMiscFlags, "{2DD74950-A890-11D1-ABE8-00A0C905F375}"),
        IDENTIFIER(IID_IAMLatency, "{62EA93BA-EC62-11D2-B770-00C04FB6BD3D}"),
        IDENTIFIER(IID_IAMPushSource, "{F185FE76-E64E-11D2-B76E-00C04FB6BD3D}"),
        IDENTIFIER(IID_IEnumRegFilters, "{56A868A4-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IFilterMapper, "{56A868A3-0AD4-11CE-B03A-0020AF0BA770}"),
        IDENTIFIER(IID_IFilterMapper2, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}"),
        IDENTIFIER(CLSID_FilterMapper, "{E436EBB2-524F-11CE-9F53-0020AF0BA770}"),
        IDENTIFIER(CLSID_FilterMapper2, "{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"),
        IDENTIFIER(CLSID_MemoryAllocator, "{1E651CC0-B199-11D0-8212-00C04FC32C45}"),
        IDENTIFIER(CLSID_LegacyAmFilterCategory, "{083863F1-70DE-11D0-BD40-00A0C911CE86}"),
        IDENTIFIER(MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"),
        IDENTIFIER(MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"),
        IDENTIFIER(MEDIASUBTYPE_IEEE_FLOAT, "{00000003-0000-0010-8000-00AA00389B71}"),
        IDENTIFIER(FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"),
        IDENTIFIER(KSDATAFORMAT_SUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"),
        IDENTIFIER(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, "{00000003-0000-0010-8000-00AA00389B71}"),
    };
    for (const IdentifierCase &c : cases)
        EXPECT_EQ(guidText(c.identifier), c.expected) << c.name;
}

// Layouts that do not depend on the width of WCHAR, for 64-bit and for 32-bit pointers: W(a, b)
// is a on a 64-bit build, b on a 32-bit one.
static_assert(sizeof(void *) == 8 || sizeof(void *) == 4, "the tables below describe 64-bit and 32-bit layouts");
// It has to be constexpr, since its result is used inside static_assert. The checks that follow
// are therefore settled while compiling, and a wrong layout stops the build instead of failing a
// test.
constexpr size_t W(size_t on64, size_t on32) { return sizeof(void *) == 8 ? on64 : on32; }
// The size of 18 holds only if the structure is packed. With ordinary alignment its four-byte
// members would round it up to 20, and format blocks exchanged with other components would no
// longer match.
static_assert(sizeof(WAVEFORMATEX) == 18 && offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 &&
              offsetof(WAVEFORMATEX, wBitsPerSample) == 14 && offsetof(WAVEFORMATEX, cbSize) == 16);
// The extension starts at byte 18, directly behind the packed base. From there 2 bytes lead to the
// channel mask at 20, 4 more to SubFormat at 24, and its 16 bytes end at 40. Padding in the base
// would move the whole extension.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40 && offsetof(WAVEFORMATEXTENSIBLE, Samples.wValidBitsPerSample) == 18 &&
              offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 && offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
// Two GUIDs fill the first 32 bytes and the third ends at 60. A 32-bit pointer can follow there at
// once, while a 64-bit one is aligned to 64. The same rounding puts pbFormat at 80 after a
// four-byte cbFormat at 72, against 68 after 64 on a 32-bit build.
static_assert(sizeof(AM_MEDIA_TYPE) == W(88, 72) && offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32 &&
              offsetof(AM_MEDIA_TYPE, lSampleSize) == 40 && offsetof(AM_MEDIA_TYPE, formattype) == 44 &&
              offsetof(AM_MEDIA_TYPE, pUnk) == W(64, 60) && offsetof(AM_MEDIA_TYPE, cbFormat) == W(72, 64) &&
              offsetof(AM_MEDIA_TYPE, pbFormat) == W(80, 68));
// Four members of 4 bytes each. A native build on a platform with an eight-byte long would fail
// here if the members were declared with that type.
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16 && offsetof(ALLOCATOR_PROPERTIES, cbBuffer) == 4 &&
              offsetof(ALLOCATOR_PROPERTIES, cbAlign) == 8 && offsetof(ALLOCATOR_PROPERTIES, cbPrefix) == 12);
// Two four-byte members are followed by two eight-byte ones, so the time stamp begins at 16 and no
// padding is needed on either pointer width.
static_assert(sizeof(Quality) == 24 && offsetof(Quality, Proportion) == 4 && offsetof(Quality, TimeStamp) == 16);
// A media type entry is two pointers to GUIDs and so shrinks with the pointer size. A medium holds
// its GUID by value, 16 bytes, and two DWORDs, which makes 24 on both builds.
static_assert(sizeof(REGPINTYPES) == W(16, 8) && sizeof(REGPINMEDIUM) == 24);
// Four BOOLs of 4 bytes lie between the name pointer and clsConnectsToFilter, which gives 8 + 16 =
// 24 or 4 + 16 = 20. On 64-bit builds nMediaTypes at 40 is followed by 4 bytes of padding, which
// brings lpMediaType to 48.
static_assert(sizeof(REGFILTERPINS) == W(56, 36) && offsetof(REGFILTERPINS, bRendered) == W(8, 4) &&
              offsetof(REGFILTERPINS, clsConnectsToFilter) == W(24, 20) &&
              offsetof(REGFILTERPINS, nMediaTypes) == W(40, 28) && offsetof(REGFILTERPINS, lpMediaType) == W(48, 32));
// Each of the two counts is followed by the pointer to its array. On 64-bit builds a four-byte gap
// follows each count, so the pointers land on multiples of 8: the count at 8 has its pointer at
// 16, and the count at 24 is followed by one at 32.
static_assert(sizeof(REGFILTERPINS2) == W(48, 28) && offsetof(REGFILTERPINS2, nMediaTypes) == 8 &&
              offsetof(REGFILTERPINS2, lpMediaType) == W(16, 12) && offsetof(REGFILTERPINS2, nMediums) == W(24, 16) &&
              offsetof(REGFILTERPINS2, clsPinCategory) == W(40, 24));
// The version 1 pair cPins and rgPins and the version 2 pair cPins2 and rgPins2 share the same
// bytes. Nothing but dwVersion tells which pin structure the pointer leads to, so a record has to
// set the version that belongs to the pair it fills in.
static_assert(sizeof(REGFILTER2) == W(24, 16) && offsetof(REGFILTER2, dwMerit) == 4 && offsetof(REGFILTER2, cPins) == 8 &&
              offsetof(REGFILTER2, rgPins) == W(16, 12) && offsetof(REGFILTER2, cPins2) == 8 &&
              offsetof(REGFILTER2, rgPins2) == W(16, 12));

}  // namespace
