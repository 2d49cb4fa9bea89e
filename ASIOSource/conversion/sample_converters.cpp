// The converters of the sample-type table, derived row by row at compile time: each row's
// layout picks its reader from sample_codecs.h, composed with each output format into the
// portable converters; where the pair has a fused vector kernel (kFusedPairs), the interleave
// entry points at the production kernel, which runs the best variant for this processor.
#include "ASIOSource/conversion/sample_converters.h"

#include "ASIOSource/conversion/sample_codecs.h"
#include "ASIOSource/conversion/sample_conversion_variants.h"

#include <utility>

namespace {

// The reader of a layout: bytes in the buffer, byte order, valid bits, family.
template <int32_t Bytes, bool Big, int32_t Bits, SampleFamily Family>
struct ReaderOf {
    // No row has fewer than 0 bytes: the assertion fails wherever a row has no reader.
    static_assert(Bytes < 0, "no reader in sample_codecs.h reads this layout of the sample-type table");
};
template <bool Big>
struct ReaderOf<2, Big, 16, SampleFamily::integer> {
    using type = Int16Source<Big>;
};
template <bool Big>
struct ReaderOf<3, Big, 24, SampleFamily::integer> {
    using type = Int24Source<Big>;
};
template <bool Big, int32_t Bits>
struct ReaderOf<4, Big, Bits, SampleFamily::integer> {
    using type = Int32Source<Big, Bits>;
};
template <bool Big>
struct ReaderOf<4, Big, 32, SampleFamily::floating> {
    using type = Float32Source<Big>;
};
template <bool Big>
struct ReaderOf<8, Big, 64, SampleFamily::floating> {
    using type = Float64Source<Big>;
};

template <int32_t Row>
using RowReader = typename ReaderOf<kSampleTypes[Row].bytes, kSampleTypes[Row].bigEndian, kSampleTypes[Row].validBits,
                                    kSampleTypes[Row].family>::type;

constexpr int fusedKernelOf(int32_t code, int32_t format) {
    for (const sample_conversion::FusedPair &pair : sample_conversion::kFusedPairs) {
        if (pair.type == code && static_cast<int32_t>(pair.output) == format)
            return pair.kernel;
    }
    return -1;
}

template <int32_t Row, class Output>
constexpr InterleaveConverter interleaveOf() {
    constexpr int kernel = fusedKernelOf(kSampleTypes[Row].code, Output::kFormat);
    if constexpr (kernel >= 0)
        return &sample_conversion::productionKernel<kernel>;
    else
        return &interleavePortable<RowReader<Row>, Output>;
}

template <int32_t Row>
constexpr SampleConverters convertersOf() {
    if constexpr (kSampleTypes[Row].family == SampleFamily::dsd) {
        return {};
    } else {
        using Reader = RowReader<Row>;
        return {{interleaveOf<Row, Int16Output>(), interleaveOf<Row, Int24Output>(), interleaveOf<Row, Int32Output>(),
                 interleaveOf<Row, Float32Output>()},
                {&convertColumn<Reader, Int16Output>, &convertColumn<Reader, Int24Output>,
                 &convertColumn<Reader, Int32Output>, &convertColumn<Reader, Float32Output>}};
    }
}

template <int32_t... Rows>
constexpr auto convertersOfRows(std::integer_sequence<int32_t, Rows...>) {
    struct All {
        SampleConverters rows[sizeof...(Rows)];
    };
    return All{{convertersOf<Rows>()...}};
}

// In the order of kSampleTypes.
constinit const auto kConverters = convertersOfRows(std::make_integer_sequence<int32_t, kSampleTypeCount>{});

} // namespace

const SampleConverters *findSampleConverters(int32_t code)
{
    const SampleTypeInfo *type = findSampleType(code);
    if (type == nullptr || type->family == SampleFamily::dsd)
        return nullptr;
    return &kConverters.rows[type - kSampleTypes];
}
