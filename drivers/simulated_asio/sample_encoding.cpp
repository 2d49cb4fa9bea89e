#include "drivers/simulated_asio/sample_encoding.h"

#include <cstring>

namespace {

struct Encoding {
    ASIOSampleType type;
    int32_t width;
    bool bigEndian;
    int32_t shift;  // right shift of the word for the integer types
    bool isFloat;
};

// The one-bit types carry one byte per sample frame here: the word's top byte, which no
// host converts. They exist for the message that hosts show for them.

constexpr Encoding kEncodings[] = {
    {ASIOSTInt16LSB, 2, false, 16, false},   {ASIOSTInt24LSB, 3, false, 8, false},
    {ASIOSTInt32LSB, 4, false, 0, false},    {ASIOSTFloat32LSB, 4, false, 0, true},
    {ASIOSTFloat64LSB, 8, false, 0, true},   {ASIOSTInt32LSB16, 4, false, 16, false},
    {ASIOSTInt32LSB18, 4, false, 14, false}, {ASIOSTInt32LSB20, 4, false, 12, false},
    {ASIOSTInt32LSB24, 4, false, 8, false},  {ASIOSTInt16MSB, 2, true, 16, false},
    {ASIOSTInt24MSB, 3, true, 8, false},     {ASIOSTInt32MSB, 4, true, 0, false},
    {ASIOSTFloat32MSB, 4, true, 0, true},    {ASIOSTFloat64MSB, 8, true, 0, true},
    {ASIOSTInt32MSB16, 4, true, 16, false},  {ASIOSTInt32MSB18, 4, true, 14, false},
    {ASIOSTInt32MSB20, 4, true, 12, false},  {ASIOSTInt32MSB24, 4, true, 8, false},
    {ASIOSTDSDInt8LSB1, 1, false, 24, false}, {ASIOSTDSDInt8MSB1, 1, false, 24, false},
    {ASIOSTDSDInt8NER8, 1, false, 24, false},
};

const Encoding *findEncoding(ASIOSampleType type) {
    for (const Encoding &e : kEncodings) {
        if (e.type == type) return &e;
    }
    return nullptr;
}

// Stores the low `width` bytes of `bits` in the requested byte order.
void storeBits(uint64_t bits, int32_t width, bool bigEndian, uint8_t *out) {
    for (int32_t b = 0; b < width; ++b) {
        const uint8_t byte = static_cast<uint8_t>(bits >> (8 * b));
        out[bigEndian ? width - 1 - b : b] = byte;
    }
}

}  // namespace

int32_t encodedSampleWidth(ASIOSampleType type) {
    const Encoding *e = findEncoding(type);
    return e ? e->width : 0;
}

void encodeSamples(ASIOSampleType type, const int32_t *words, int32_t count, uint8_t *out) {
    const Encoding *e = findEncoding(type);
    if (!e) return;
    for (int32_t i = 0; i < count; ++i, out += e->width) {
        uint64_t bits;
        if (e->isFloat && e->width == 4) {
            const float value = static_cast<float>(words[i]) / 2147483648.0f;
            uint32_t raw;
            std::memcpy(&raw, &value, sizeof raw);
            bits = raw;
        } else if (e->isFloat) {
            const double value = static_cast<double>(words[i]) / 2147483648.0;
            std::memcpy(&bits, &value, sizeof bits);
        } else {
            bits = static_cast<uint64_t>(static_cast<uint32_t>(words[i] >> e->shift));
        }
        storeBits(bits, e->width, e->bigEndian, out);
    }
}
