// The one table of the ASIO sample types: for each code its name, the bytes one sample takes in
// a driver's buffer, its byte order, its valid bits and its family. The engine, the simulated
// driver and the tests' fake driver all read it; the converters of each row are derived from it
// (sample_converters.h), and the run's conversion plan (conversion_plan.h) is picked from those
// when capture starts: nothing on the driver's thread asks about a type again.
//
// A new type is a row here (and its code in asio_interface.h). A layout that no row has had
// before also needs a reader in sample_codecs.h, which the build asks for, and the reference
// (sample_conversion_reference.cpp), which the tests ask for.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/asio/output_sample_format.h"

#include <cstdint>
#include <iterator>

enum class SampleFamily { integer, floating, dsd };

struct SampleTypeInfo {
    int32_t code;       // the ASIOSampleType
    const char *name;   // the ASIO name without its "ASIOST" prefix
    int32_t bytes;      // per sample in the driver's buffer; 0 for the one-bit types
    bool bigEndian;
    int32_t validBits;  // k: right-aligned in the container, sign-extended from bit k-1
    SampleFamily family;
};

// Every type of the ASIO interface, in code order.
inline constexpr SampleTypeInfo kSampleTypes[] = {
    {ASIOSTInt16MSB, "Int16MSB", 2, true, 16, SampleFamily::integer},
    {ASIOSTInt24MSB, "Int24MSB", 3, true, 24, SampleFamily::integer},
    {ASIOSTInt32MSB, "Int32MSB", 4, true, 32, SampleFamily::integer},
    {ASIOSTFloat32MSB, "Float32MSB", 4, true, 32, SampleFamily::floating},
    {ASIOSTFloat64MSB, "Float64MSB", 8, true, 64, SampleFamily::floating},
    {ASIOSTInt32MSB16, "Int32MSB16", 4, true, 16, SampleFamily::integer},
    {ASIOSTInt32MSB18, "Int32MSB18", 4, true, 18, SampleFamily::integer},
    {ASIOSTInt32MSB20, "Int32MSB20", 4, true, 20, SampleFamily::integer},
    {ASIOSTInt32MSB24, "Int32MSB24", 4, true, 24, SampleFamily::integer},
    {ASIOSTInt16LSB, "Int16LSB", 2, false, 16, SampleFamily::integer},
    {ASIOSTInt24LSB, "Int24LSB", 3, false, 24, SampleFamily::integer},
    {ASIOSTInt32LSB, "Int32LSB", 4, false, 32, SampleFamily::integer},
    {ASIOSTFloat32LSB, "Float32LSB", 4, false, 32, SampleFamily::floating},
    {ASIOSTFloat64LSB, "Float64LSB", 8, false, 64, SampleFamily::floating},
    {ASIOSTInt32LSB16, "Int32LSB16", 4, false, 16, SampleFamily::integer},
    {ASIOSTInt32LSB18, "Int32LSB18", 4, false, 18, SampleFamily::integer},
    {ASIOSTInt32LSB20, "Int32LSB20", 4, false, 20, SampleFamily::integer},
    {ASIOSTInt32LSB24, "Int32LSB24", 4, false, 24, SampleFamily::integer},
    {ASIOSTDSDInt8LSB1, "DSDInt8LSB1", 0, false, 1, SampleFamily::dsd},
    {ASIOSTDSDInt8MSB1, "DSDInt8MSB1", 0, false, 1, SampleFamily::dsd},
    {ASIOSTDSDInt8NER8, "DSDInt8NER8", 0, false, 1, SampleFamily::dsd},
};
inline constexpr int32_t kSampleTypeCount = static_cast<int32_t>(std::size(kSampleTypes));

// The row of `code`; null for a code the interface leaves undefined.
constexpr const SampleTypeInfo *findSampleType(int32_t code)
{
    for (const SampleTypeInfo &type : kSampleTypes) {
        if (type.code == code)
            return &type;
    }
    return nullptr;
}

// True when samples of `code` are converted (every linear type).
constexpr bool isConvertibleSampleType(int32_t code)
{
    const SampleTypeInfo *type = findSampleType(code);
    return type != nullptr && type->family != SampleFamily::dsd;
}
