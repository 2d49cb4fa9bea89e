/*
 * Converts filter registrations to and from one flat binary block, and builds pin lists from the
 * caller's REGFILTER2 records. Writer and Reader handle the same primitives in the same byte
 * order, and encodeFilterData and decodeFilterData must list the fields in the same sequence,
 * because the block has no tags to tell them apart. Counts and name lengths come before the data
 * they describe. A change to the layout needs both sides changed, along with the minimum entry
 * sizes used to check counts.
 */
#include "platform/native/filter_mapper_data.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace {

constexpr DWORD kFilterDataVersion = 2;

// Appends the low byte first by shifting, so the output does not depend on the byte order of the
// machine.
class Writer {
public:
    void dword(DWORD value) {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
    // Takes 16 bytes: the three integers low byte first, then Data4 in its given order.
    void guid(const GUID &value) {
        dword(value.Data1);
        word(value.Data2);
        word(value.Data3);
        m_bytes.insert(m_bytes.end(), value.Data4, value.Data4 + 8);
    }
    // Each character takes sizeof(WCHAR) bytes, so a block can be read only where WCHAR has the
    // same width.
    void wideChars(const std::wstring &text) {
        for (WCHAR c : text) {
            const auto code = static_cast<std::make_unsigned_t<WCHAR>>(c);
            for (size_t i = 0; i < sizeof(WCHAR); ++i)
                m_bytes.push_back(static_cast<BYTE>(code >> (8 * i)));
        }
    }
    std::vector<BYTE> take() { return std::move(m_bytes); }

private:
    void word(WORD value) {
        m_bytes.push_back(static_cast<BYTE>(value));
        m_bytes.push_back(static_cast<BYTE>(value >> 8));
    }
    std::vector<BYTE> m_bytes;
};

// A cursor over bytes it does not own; they must outlive it. Each read checks the space left first
// and returns false without moving when there is too little.
class Reader {
public:
    Reader(const BYTE *bytes, size_t size) : m_bytes(bytes), m_left(size) {}

    bool dword(DWORD *value) {
        if (m_left < 4)
            return false;
        *value = 0;
        for (int i = 0; i < 4; ++i)
            *value |= static_cast<DWORD>(m_bytes[i]) << (8 * i);
        advance(4);
        return true;
    }
    bool guid(GUID *value) {
        if (m_left < 16)
            return false;
        DWORD data1 = 0;
        // The result needs no check, since 16 bytes are known to be there. The call moves the
        // cursor by 4, so m_bytes[0] below is the first byte of Data2.
        dword(&data1);
        value->Data1 = data1;
        value->Data2 = static_cast<WORD>(m_bytes[0] | m_bytes[1] << 8);
        value->Data3 = static_cast<WORD>(m_bytes[2] | m_bytes[3] << 8);
        std::memcpy(value->Data4, m_bytes + 4, 8);
        advance(12);
        return true;
    }
    bool wideChars(DWORD count, std::wstring *text) {
        // Divides the space left instead of multiplying the count, which could overflow for a
        // large count where size_t is 32 bits.
        if (count > m_left / sizeof(WCHAR))
            return false;
        text->clear();
        for (DWORD n = 0; n < count; ++n) {
            std::make_unsigned_t<WCHAR> code = 0;
            for (size_t i = 0; i < sizeof(WCHAR); ++i)
                code |= static_cast<std::make_unsigned_t<WCHAR>>(m_bytes[i]) << (8 * i);
            text->push_back(static_cast<WCHAR>(code));
            advance(sizeof(WCHAR));
        }
        return true;
    }
    // A count read from the block can only be honest if that many entries of the smallest
    // size still fit; this keeps a corrupt count from reserving absurd amounts.
    bool plausible(DWORD count, size_t entryBytes) const { return count <= m_left / entryBytes; }
    bool atEnd() const { return m_left == 0; }

private:
    void advance(size_t n) {
        m_bytes += n;
        m_left -= n;
    }
    const BYTE *m_bytes;
    size_t m_left;
};

// Five DWORD fields and the category GUID make 36 bytes, the size of a pin without name, types or
// mediums. With 100 bytes left, a pin count above 2 is refused.
constexpr size_t kMinimumPinBytes = 5 * 4 + 16;

}  // namespace

// Writes a 16-byte header of version, merit, pin count and a zero, then the pins. A filter without
// pins is just the header. A pin named "In" with one media type adds 36 + 2 * sizeof(WCHAR) + 32
// bytes.
std::vector<BYTE> encodeFilterData(const RegisteredFilterData &data) {
    Writer out;
    out.dword(kFilterDataVersion);
    out.dword(data.merit);
    out.dword(static_cast<DWORD>(data.pins.size()));
    out.dword(0);
    for (const RegisteredPin &pin : data.pins) {
        out.dword(pin.flags);
        out.dword(pin.instances);
        out.dword(static_cast<DWORD>(pin.mediaTypes.size()));
        out.dword(static_cast<DWORD>(pin.mediums.size()));
        out.dword(static_cast<DWORD>(pin.name.size()));
        out.wideChars(pin.name);
        out.guid(pin.category);
        for (const RegisteredPinType &type : pin.mediaTypes) {
            out.guid(type.majorType);
            out.guid(type.subType);
        }
        for (const RegisteredPinMedium &medium : pin.mediums) {
            out.guid(medium.medium);
            out.dword(medium.dw1);
            out.dword(medium.dw2);
        }
    }
    return out.take();
}

bool decodeFilterData(const BYTE *bytes, size_t size, RegisteredFilterData *data) {
    Reader in(bytes, size);
    DWORD version = 0, pinCount = 0, reserved = 0;
    RegisteredFilterData result{};
    // The || chain reads the fields in order and stops at the first failure, so reordering its
    // terms changes what is read. The reserved field is consumed but its value is not checked.
    if (!in.dword(&version) || version != kFilterDataVersion || !in.dword(&result.merit) || !in.dword(&pinCount) ||
        !in.dword(&reserved) || !in.plausible(pinCount, kMinimumPinBytes))
        return false;
    for (DWORD p = 0; p < pinCount; ++p) {
        RegisteredPin pin{};
        DWORD typeCount = 0, mediumCount = 0, nameLength = 0;
        // The type and medium counts are checked after the name and category, when the space left
        // is what their entries must fit in. A type is two GUIDs, 32 bytes; a medium is a GUID and
        // two DWORDs, 24 bytes.
        if (!in.dword(&pin.flags) || !in.dword(&pin.instances) || !in.dword(&typeCount) || !in.dword(&mediumCount) ||
            !in.dword(&nameLength) || !in.wideChars(nameLength, &pin.name) || !in.guid(&pin.category) ||
            !in.plausible(typeCount, 32) || !in.plausible(mediumCount, 24))
            return false;
        for (DWORD t = 0; t < typeCount; ++t) {
            RegisteredPinType type{};
            if (!in.guid(&type.majorType) || !in.guid(&type.subType))
                return false;
            pin.mediaTypes.push_back(type);
        }
        for (DWORD m = 0; m < mediumCount; ++m) {
            RegisteredPinMedium medium{};
            if (!in.guid(&medium.medium) || !in.dword(&medium.dw1) || !in.dword(&medium.dw2))
                return false;
            pin.mediums.push_back(medium);
        }
        result.pins.push_back(std::move(pin));
    }
    // Leftover bytes mean that the counts and the block disagree, so the block is refused. *data
    // is assigned only after this test.
    if (!in.atEnd())
        return false;
    *data = std::move(result);
    return true;
}

namespace {

// Returns a reference, so GUID_NULL must be an object that outlives the call.
const GUID &orNull(const CLSID *id) { return id ? *id : GUID_NULL; }

// A null array is accepted when the count is 0.
HRESULT appendTypes(UINT count, const REGPINTYPES *types, RegisteredPin *pin) {
    if (count > 0 && !types)
        return E_POINTER;
    for (UINT t = 0; t < count; ++t)
        pin->mediaTypes.push_back({orNull(types[t].clsMajorType), orNull(types[t].clsMinorType)});
    return S_OK;
}

}  // namespace

// Replaces the contents of *pins. On an error it may still hold the pins converted so far, so
// callers should use it only after success.
HRESULT pinsFromRegFilter2(const REGFILTER2 &record, std::vector<RegisteredPin> *pins) {
    pins->clear();
    if (record.dwVersion == 1) {
        if (record.cPins > 0 && !record.rgPins)
            return E_POINTER;
        for (ULONG p = 0; p < record.cPins; ++p) {
            const REGFILTERPINS &source = record.rgPins[p];
            RegisteredPin pin{};
            if (source.strName)
                pin.name = source.strName;
            // The four BOOL fields become flag bits. Instances, category and mediums have no
            // source in version 1 and stay zero or empty.
            pin.flags = (source.bZero ? REG_PINFLAG_B_ZERO : 0) | (source.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                        (source.bMany ? REG_PINFLAG_B_MANY : 0) | (source.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
            if (HRESULT hr = appendTypes(source.nMediaTypes, source.lpMediaType, &pin); FAILED(hr))
                return hr;
            pins->push_back(std::move(pin));
        }
        return S_OK;
    }
    if (record.dwVersion == 2) {
        if (record.cPins2 > 0 && !record.rgPins2)
            return E_POINTER;
        for (ULONG p = 0; p < record.cPins2; ++p) {
            const REGFILTERPINS2 &source = record.rgPins2[p];
            RegisteredPin pin{};
            // Version 2 pins carry ready-made flags and no name, so the stored name is empty.
            pin.flags = source.dwFlags;
            pin.instances = source.cInstances;
            pin.category = orNull(source.clsPinCategory);
            if (HRESULT hr = appendTypes(source.nMediaTypes, source.lpMediaType, &pin); FAILED(hr))
                return hr;
            if (source.nMediums > 0 && !source.lpMedium)
                return E_POINTER;
            for (UINT m = 0; m < source.nMediums; ++m)
                pin.mediums.push_back({source.lpMedium[m].clsMedium, source.lpMedium[m].dw1, source.lpMedium[m].dw2});
            pins->push_back(std::move(pin));
        }
        return S_OK;
    }
    // With any other version there is no telling which union arm is valid, so neither is read.
    return E_NOTIMPL;
}
