// How the simulated driver stores its 32-bit signal words in the sample type it announces.
// The word is the full-scale value; narrower types keep its most significant bits, the
// 32-bit containers with 16 to 24 valid bits hold it right-aligned (shifted down), the float
// types hold word / 2^31. LSB types are little-endian and MSB types big-endian whatever the
// machine's byte order. The one-bit (DSD) types hold the word's top byte, one per frame.
#pragma once

#include "ASIOSource/asio/asio_interface.h"

#include <cstdint>

// Bytes per sample of a type the driver can produce; 0 for a type it does not produce.
int32_t encodedSampleWidth(ASIOSampleType type);

// Writes `count` words as consecutive samples of `type` at `out`, which holds
// count * encodedSampleWidth(type) bytes. Nothing is written for a type of width 0.
void encodeSamples(ASIOSampleType type, const int32_t *words, int32_t count, uint8_t *out);
