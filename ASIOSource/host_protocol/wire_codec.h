// Explicit little-endian field encoding for the host protocol. Every field has a fixed width
// whatever the process's pointer width, and nothing is ever copied as a native struct, so a
// 32-bit and a 64-bit process read each other's bytes exactly.
//
// WireReader treats its input as hostile: each read checks the bytes that remain, strings are
// checked against their cap before anything is allocated, and the first failure sticks, so a
// decoder reads all of its fields and asks once at the end whether they were there.
#pragma once

#include "ASIOSource/host_protocol/protocol_results.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>



namespace host_protocol {

// What a string field may hold besides its length cap.
enum class StringKind {
    text,           // valid UTF-8 without NUL: sentences, kernel object names, account texts
    registryBytes,  // any bytes but NUL: names as the registry or the driver gives them
};

class WireWriter {
public:
    explicit WireWriter(std::vector<uint8_t> &out) : m_out(out) {}

    void u8(uint8_t value) { m_out.push_back(value); }
    void boolean(bool value) { u8(value ? 1 : 0); }
    void u16(uint16_t value);
    void u32(uint32_t value);
    void u64(uint64_t value);
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void i64(int64_t value) { u64(static_cast<uint64_t>(value)); }
    void f64(double value);
    // A 16-bit length and the bytes. The caller keeps to the field's cap: the encoder cuts
    // a longer string at the cap (a text at the last whole character before it).
    void string(const std::string &value, uint32_t cap, StringKind kind);
    void guid(const GUID &value);

private:
    std::vector<uint8_t> &m_out;
};

class WireReader {
public:
    WireReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint8_t u8();
    bool boolean();  // 0 or 1; anything else is malformed
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64();
    void string(std::string &value, uint32_t cap, StringKind kind);
    void guid(GUID &value);

    // A count of entries that follow, each at least `entryBytes` long: more than `cap`, or
    // more than the remaining bytes can hold, fails before the caller sizes anything by it.
    uint32_t count(uint32_t cap, size_t entryBytes);
    // A field whose value lies outside what the message allows.
    void outOfRange() { fail(ProtocolResult::outOfRange); }
    // Leaves the rest unread and accepted: fields of a version this side does not speak.
    void skipRest() { m_position = m_size; }

    bool ok() const { return m_result == ProtocolResult::ok; }
    // The first failure, or ok. Unread bytes are malformed unless `allowTrailing`: only a
    // peer of a newer minor version appends fields this side does not know.
    ProtocolResult finish(bool allowTrailing) const;

private:
    const uint8_t *take(size_t bytes);
    void fail(ProtocolResult result);

    const uint8_t *m_data;
    size_t m_size;
    size_t m_position = 0;
    ProtocolResult m_result = ProtocolResult::ok;
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF) without NUL.
bool isValidUtf8(const uint8_t *bytes, size_t size);

}  // namespace host_protocol
