// The sample-type table. The portable converters come from sample_codecs.h; where a pair has
// a fused vector kernel (sample_conversion_variants.h), the interleave entry points at the
// production kernel, which runs the best variant for this processor.
#include "ASIOSource/conversion/sample_types.h"

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/conversion/sample_codecs.h"
#include "ASIOSource/conversion/sample_conversion_variants.h"

namespace {

using sample_conversion::productionKernel;
namespace k = sample_conversion;

// Expands to four interleaving converters for source S, in the column order Int16, Int24, Int32,
// Float32. The rows written out by hand below must keep that order, because a swapped entry still
// has a fitting type and would only show as wrong samples.
#define PORTABLE_INTERLEAVE(S)                                                                                        \
    {                                                                                                                 \
        &interleavePortable<S, Int16Output>, &interleavePortable<S, Int24Output>,                                     \
            &interleavePortable<S, Int32Output>, &interleavePortable<S, Float32Output>                                \
    }
// The same four outputs in the same order, but with convertColumn. Every linear row takes this
// set, including the rows whose interleave entries are vector kernels.
#define COLUMNS(S)                                                                                                    \
    {                                                                                                                 \
        &convertColumn<S, Int16Output>, &convertColumn<S, Int24Output>, &convertColumn<S, Int32Output>,               \
            &convertColumn<S, Float32Output>                                                                          \
    }
// Builds a complete row from a reader: S supplies the container size, and the same S goes to both
// converter sets, so the size and the converters cannot disagree.
#define LINEAR(code, name, S, big, bits, family) {code, name, S::kBytes, big, bits, family, PORTABLE_INTERLEAVE(S), COLUMNS(S)}
// Valid bits come from the reader and may be fewer than the container holds: Int32MSB18 gives 4
// bytes but 18 bits.
#define INTEGER(code, name, S, big) LINEAR(code, name, S, big, S::kBits, SampleFamily::integer)
// A floating sample uses its whole container, so the bits follow from the size: 8 bytes give 64
// for Float64.
#define FLOATING(code, name, S, big) LINEAR(code, name, S, big, S::kBytes * 8, SampleFamily::floating)
// One-bit types have no whole number of bytes per sample, hence 0, and the empty braces leave both
// converter sets without a function. A caller must ask isConvertibleSampleType before it uses
// them.
#define ONE_BIT(code, name) {code, name, 0, false, 1, SampleFamily::dsd, {}, {}}

// Big selects the byte order and K the number of valid bits in a 32-bit container. The aliases
// also keep commas out of the macro arguments, where the preprocessor would split Int32In<true,
// 18> into two.
template <bool Big, int K>
using Int32In = Int32Source<Big, K>;
using Int32MSB16 = Int32In<true, 16>;
using Int32MSB18 = Int32In<true, 18>;
using Int32MSB20 = Int32In<true, 20>;
using Int32MSB24 = Int32In<true, 24>;
using Int32LSB16 = Int32In<false, 16>;
using Int32LSB18 = Int32In<false, 18>;
using Int32LSB20 = Int32In<false, 20>;
using Int32LSB24 = Int32In<false, 24>;
using Int32MSB = Int32In<true, 32>;
using Int32LSB = Int32In<false, 32>;

}  // namespace

// Rows written without a macro are those with at least one fused kernel. Int32MSB and Int24LSB
// have one for Int16 output alone and stay portable for the other three, while Int32LSB and
// Float32LSB have all four. Each kernel constant must name the row's own layout and the output of
// its column.
const SampleTypeInfo kSampleTypes[] = {
    INTEGER(ASIOSTInt16MSB, "Int16MSB", Int16Source<true>, true),
    INTEGER(ASIOSTInt24MSB, "Int24MSB", Int24Source<true>, true),
    {ASIOSTInt32MSB, "Int32MSB", 4, true, 32, SampleFamily::integer,
     {&productionKernel<k::kInt32SwappedToInt16>, &interleavePortable<Int32MSB, Int24Output>,
      &interleavePortable<Int32MSB, Int32Output>, &interleavePortable<Int32MSB, Float32Output>},
     COLUMNS(Int32MSB)},
    FLOATING(ASIOSTFloat32MSB, "Float32MSB", Float32Source<true>, true),
    FLOATING(ASIOSTFloat64MSB, "Float64MSB", Float64Source<true>, true),
    INTEGER(ASIOSTInt32MSB16, "Int32MSB16", Int32MSB16, true),
    INTEGER(ASIOSTInt32MSB18, "Int32MSB18", Int32MSB18, true),
    INTEGER(ASIOSTInt32MSB20, "Int32MSB20", Int32MSB20, true),
    INTEGER(ASIOSTInt32MSB24, "Int32MSB24", Int32MSB24, true),
    INTEGER(ASIOSTInt16LSB, "Int16LSB", Int16Source<false>, false),
    {ASIOSTInt24LSB, "Int24LSB", 3, false, 24, SampleFamily::integer,
     {&productionKernel<k::kInt24ToInt16>, &interleavePortable<Int24Source<false>, Int24Output>,
      &interleavePortable<Int24Source<false>, Int32Output>, &interleavePortable<Int24Source<false>, Float32Output>},
     COLUMNS(Int24Source<false>)},
    {ASIOSTInt32LSB, "Int32LSB", 4, false, 32, SampleFamily::integer,
     {&productionKernel<k::kInt32ToInt16>, &productionKernel<k::kInt32ToInt24>, &productionKernel<k::kInt32ToInt32>,
      &productionKernel<k::kInt32ToFloat32>},
     COLUMNS(Int32LSB)},
    {ASIOSTFloat32LSB, "Float32LSB", 4, false, 32, SampleFamily::floating,
     {&productionKernel<k::kFloat32ToInt16>, &productionKernel<k::kFloat32ToInt24>,
      &productionKernel<k::kFloat32ToInt32>, &productionKernel<k::kFloat32ToFloat32>},
     COLUMNS(Float32Source<false>)},
    FLOATING(ASIOSTFloat64LSB, "Float64LSB", Float64Source<false>, false),
    INTEGER(ASIOSTInt32LSB16, "Int32LSB16", Int32LSB16, false),
    INTEGER(ASIOSTInt32LSB18, "Int32LSB18", Int32LSB18, false),
    INTEGER(ASIOSTInt32LSB20, "Int32LSB20", Int32LSB20, false),
    INTEGER(ASIOSTInt32LSB24, "Int32LSB24", Int32LSB24, false),
    ONE_BIT(ASIOSTDSDInt8LSB1, "DSDInt8LSB1"),
    ONE_BIT(ASIOSTDSDInt8MSB1, "DSDInt8MSB1"),
    ONE_BIT(ASIOSTDSDInt8NER8, "DSDInt8NER8"),
};

// Derived from the array, so a new row is counted without a second edit; the 21 rows here give 21.
const int32_t kSampleTypeCount = static_cast<int32_t>(sizeof kSampleTypes / sizeof kSampleTypes[0]);

const SampleTypeInfo *findSampleType(int32_t code)
{
    for (const SampleTypeInfo &type : kSampleTypes) {
        // Matches the stored code and not the row's position, so codes may have gaps and rows may
        // move. If two rows shared a code, the first would win.
        if (type.code == code)
            return &type;
    }
    return nullptr;
}

bool isConvertibleSampleType(int32_t code)
{
    const SampleTypeInfo *type = findSampleType(code);
    // The null test has to come first, since an unknown code has no row to read a family from.
    // Such a code gives false, as does a DSD code, whose row exists but has no converters.
    return type != nullptr && type->family != SampleFamily::dsd;
}

