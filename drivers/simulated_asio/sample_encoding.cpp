#include "drivers/simulated_asio/sample_encoding.h"

#include "ASIOSource/conversion/sample_types.h"

#include <cstring>

namespace {

// Samples of a one-bit type take one byte per sample frame here: the word's top byte, which no
// host converts. They exist for the message that hosts show for them.
int32_t widthOf(const SampleTypeInfo &type) {
    return type.family == SampleFamily::dsd ? 1 : type.bytes;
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
    const SampleTypeInfo *e = findSampleType(type);
    return e ? widthOf(*e) : 0;
}

void encodeSamples(ASIOSampleType type, const int32_t *words, int32_t count, uint8_t *out) {
    const SampleTypeInfo *e = findSampleType(type);
    if (!e) return;
    const int32_t width = widthOf(*e);
    // The integer types keep the word's top validBits (the one-bit types its top byte).
    const int32_t shift = e->family == SampleFamily::dsd ? 24 : 32 - e->validBits;
    for (int32_t i = 0; i < count; ++i, out += width) {
        uint64_t bits;
        if (e->family == SampleFamily::floating && width == 4) {
            const float value = static_cast<float>(words[i]) / 2147483648.0f;
            uint32_t raw;
            std::memcpy(&raw, &value, sizeof raw);
            bits = raw;
        } else if (e->family == SampleFamily::floating) {
            const double value = static_cast<double>(words[i]) / 2147483648.0;
            std::memcpy(&bits, &value, sizeof bits);
        } else {
            bits = static_cast<uint64_t>(static_cast<uint32_t>(words[i] >> shift));
        }
        storeBits(bits, width, e->bigEndian, out);
    }
}
