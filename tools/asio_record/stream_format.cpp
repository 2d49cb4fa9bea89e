/*
 * Picks a recording format by comparing what the user asked for with what the source's output pin
 * lists. Media types are reduced to four plain fields, the pin's current format fills in whatever
 * the options leave open, and the first listed type equal in all four is set on the pin. Types
 * that do not match are collected as text for the error message.
 */
#include "tools/asio_record/stream_format.h"

#include "baseclasses/baseclasses.h"
#include "tools/asio_record/hresult_text.h"
#include "tools/asio_record/recording_graph.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Fields {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool isFloat = false;
};

// A missing or short format block gives all zeros. Only the first 16 bytes are copied, because a
// plain PCM block may end there, before cbSize. Float is told by the subtype, not by the format
// tag.
Fields fieldsOf(const AM_MEDIA_TYPE &type) {
    Fields fields;
    if (type.pbFormat == nullptr || type.cbFormat < 16) return fields;
    WAVEFORMATEX wave;
    std::memset(&wave, 0, sizeof wave);
    std::memcpy(&wave, type.pbFormat, 16);
    fields.channels = wave.nChannels;
    fields.rate = static_cast<int>(wave.nSamplesPerSec);
    fields.bits = wave.wBitsPerSample;
    fields.isFloat = IsEqualGUID(type.subtype, MEDIASUBTYPE_IEEE_FLOAT) != 0;
    return fields;
}

std::string describe(const Fields &f) {
    char text[64];
    std::snprintf(text, sizeof text, "%d ch %d Hz %d-bit%s", f.channels, f.rate, f.bits, f.isFloat ? " float" : "");
    return text;
}

}  // namespace

bool keepsDefaultFormat(const RecordOptions &options) {
    return options.rate == 0 && options.channels == 0 && options.bits == 0;
}

bool chooseStreamFormat(IBaseFilter *source, const RecordOptions &options, std::string *error) {
    IPin *pin = findPin(source, PINDIR_OUTPUT);
    if (!pin) {
        *error = "the ASIO source filter has no output pin";
        return false;
    }
    IAMStreamConfig *config = nullptr;
    HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&config));
    pin->Release();
    if (FAILED(hr)) {
        *error = "the filter's pin has no IAMStreamConfig: " + hex(hr);
        return false;
    }

    Fields wanted;
    AM_MEDIA_TYPE *current = nullptr;
    if (SUCCEEDED(hr = config->GetFormat(&current))) {
        wanted = fieldsOf(*current);
        DeleteMediaType(current);
    }
    if (options.channels) wanted.channels = options.channels;
    if (options.rate) wanted.rate = options.rate;
    // The float flag counts only together with a sample size. If the current format is 32-bit
    // float, asking for a new rate alone keeps float, while asking for 32 bits without the flag
    // means integer samples.
    if (options.bits) {
        wanted.bits = options.bits;
        wanted.isFloat = options.floatSamples;
    }

    int count = 0, size = 0;
    if (SUCCEEDED(hr)) hr = config->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr) || size < static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS))) {
        config->Release();
        *error = "the filter's pin lists no formats: " + hex(hr);
        return false;
    }
    std::string offered;
    bool chosen = false;
    // Sized by what the pin reports, since GetStreamCaps fills it; the contents are not used here.
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count && !chosen; ++i) {
        AM_MEDIA_TYPE *type = nullptr;
        // Compared with S_OK because GetStreamCaps answers S_FALSE, a success code, for an index
        // past the end.
        if (config->GetStreamCaps(i, &type, caps.data()) != S_OK) continue;
        const Fields listed = fieldsOf(*type);
        if (listed.channels == wanted.channels && listed.rate == wanted.rate && listed.bits == wanted.bits &&
            listed.isFloat == wanted.isFloat) {
            // The loop ends here even if the pin refuses, and `hr` keeps the refusal until the
            // type and interface are released. That lets the code below tell "not offered" from
            // "refused".
            hr = config->SetFormat(type);
            chosen = true;
        } else {
            offered += (offered.empty() ? "" : ", ") + describe(listed);
        }
        DeleteMediaType(type);
    }
    config->Release();
    if (!chosen) {
        *error = "the driver offers no " + describe(wanted) + " format; it offers " + offered;
        return false;
    }
    if (FAILED(hr)) {
        *error = "the filter refused the format " + describe(wanted) + ": " + hex(hr);
        return false;
    }
    return true;
}
