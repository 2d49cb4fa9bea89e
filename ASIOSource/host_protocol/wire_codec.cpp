#include "ASIOSource/host_protocol/wire_codec.h"

#include <algorithm>
#include <cstring>

namespace host_protocol {

void WireWriter::u16(uint16_t value)
{
    u8(static_cast<uint8_t>(value));
    u8(static_cast<uint8_t>(value >> 8));
}

void WireWriter::u32(uint32_t value)
{
    u16(static_cast<uint16_t>(value));
    u16(static_cast<uint16_t>(value >> 16));
}

void WireWriter::u64(uint64_t value)
{
    u32(static_cast<uint32_t>(value));
    u32(static_cast<uint32_t>(value >> 32));
}

void WireWriter::f64(double value)
{
    uint64_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    u64(bits);
}

void WireWriter::string(const std::string &value, uint32_t cap, StringKind kind)
{
    size_t length = std::min<size_t>({value.size(), cap, UINT16_MAX});
    // A text is cut before a continuation byte, so that what is sent stays whole characters.
    if (kind == StringKind::text && length < value.size())
        while (length > 0 && (static_cast<uint8_t>(value[length]) & 0xc0) == 0x80)
            --length;
    u16(static_cast<uint16_t>(length));
    m_out.insert(m_out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
}

void WireWriter::guid(const GUID &value)
{
    u32(value.Data1);
    u16(value.Data2);
    u16(value.Data3);
    for (uint8_t byte : value.Data4)
        u8(byte);
}

const uint8_t *WireReader::take(size_t bytes)
{
    if (!ok())
        return nullptr;
    if (m_size - m_position < bytes) {
        fail(ProtocolResult::truncated);
        return nullptr;
    }
    const uint8_t *at = m_data + m_position;
    m_position += bytes;
    return at;
}

void WireReader::fail(ProtocolResult result)
{
    if (ok())
        m_result = result;
}

uint8_t WireReader::u8()
{
    const uint8_t *at = take(1);
    return at ? at[0] : 0;
}

bool WireReader::boolean()
{
    const uint8_t value = u8();
    if (value > 1)
        fail(ProtocolResult::malformed);
    return value == 1;
}

uint16_t WireReader::u16()
{
    const uint8_t *at = take(2);
    return at ? static_cast<uint16_t>(at[0] | at[1] << 8) : 0;
}

uint32_t WireReader::u32()
{
    const uint8_t *at = take(4);
    if (at == nullptr)
        return 0;
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint64_t WireReader::u64()
{
    const uint64_t low = u32();
    const uint64_t high = u32();
    return low | high << 32;
}

double WireReader::f64()
{
    const uint64_t bits = u64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void WireReader::string(std::string &value, uint32_t cap, StringKind kind)
{
    value.clear();
    const uint16_t length = u16();
    if (!ok())
        return;
    if (length > cap) {
        fail(ProtocolResult::malformed);
        return;
    }
    const uint8_t *at = take(length);
    if (at == nullptr)
        return;
    const bool valid = kind == StringKind::text ? isValidUtf8(at, length) : std::memchr(at, 0, length) == nullptr;
    if (!valid) {
        fail(ProtocolResult::malformed);
        return;
    }
    value.assign(reinterpret_cast<const char *>(at), length);
}

void WireReader::guid(GUID &value)
{
    value.Data1 = u32();
    value.Data2 = u16();
    value.Data3 = u16();
    for (uint8_t &byte : value.Data4)
        byte = u8();
}

uint32_t WireReader::count(uint32_t cap, size_t entryBytes)
{
    const uint32_t value = u32();
    if (!ok())
        return 0;
    if (value > cap) {
        fail(ProtocolResult::outOfRange);
        return 0;
    }
    if ((m_size - m_position) / std::max<size_t>(entryBytes, 1) < value) {
        fail(ProtocolResult::truncated);
        return 0;
    }
    return value;
}

ProtocolResult WireReader::finish(bool allowTrailing) const
{
    if (!ok())
        return m_result;
    return m_position == m_size || allowTrailing ? ProtocolResult::ok : ProtocolResult::malformed;
}

bool isValidUtf8(const uint8_t *bytes, size_t size)
{
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        uint32_t least;
        if ((lead & 0xe0) == 0xc0) {
            extra = 1, code = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2, code = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t next = bytes[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3f);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace host_protocol
