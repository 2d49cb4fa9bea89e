// The two-pass definition of the conversion, kept deliberately plain: every faster path
// is tested against it.
#include "ASIOSource/asio/sample_conversion.h"

namespace {
constexpr float kInt32ToUnit = 4.656612873077392578125e-10f; // 2^-31
}

void convertInt32ToFloat(const int32_t *const *channels, float *out, int32_t frames, int32_t channelCount) {
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channelCount; ++c) {
            float x = static_cast<float>(channels[c][i]) * kInt32ToUnit;
            if (x > 1.0f)
                x = 1.0f;
            else if (x < -1.0f)
                x = -1.0f;
            out[i * channelCount + c] = x;
        }
    }
}

void convertFloatToInt16(const float *in, int16_t *out, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        float x = in[k];
        if (x > 1.0f)
            x = 1.0f;
        else if (x < -1.0f)
            x = -1.0f;
        const double y = static_cast<double>(x) * 32767.0;
        out[k] = static_cast<int16_t>(y);
    }
}
