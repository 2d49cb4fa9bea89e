/*
 * Turns a media sample into an independent copy, then writes a session of such copies as one WAV
 * file and a parallel text log, in arrival order, so that each log line's byte count locates its
 * audio in the WAV data.
 */
#include "tests/e2e/host/grabbed_samples.h"

#include "tools/asio_record/wav_file.h"

#include <cstdio>

GrabbedSample grabSample(IMediaSample *sample) {
    GrabbedSample g;
    // Only S_OK means both times are set; GetTime also succeeds with VFW_S_NO_STOP_TIME, which
    // counts here as having no times.
    g.hasTimes = sample->GetTime(&g.start, &g.stop) == S_OK;
    g.syncPoint = sample->IsSyncPoint() == S_OK;
    AM_MEDIA_TYPE *type = nullptr;
    g.typeChanged = sample->GetMediaType(&type) == S_OK;
    if (type) {
        if (type->pbFormat) CoTaskMemFree(type->pbFormat);
        CoTaskMemFree(type);
    }
    BYTE *data = nullptr;
    // Copies the valid length, not the buffer's capacity; bytes stays empty if GetPointer fails.
    if (SUCCEEDED(sample->GetPointer(&data))) g.bytes.assign(data, data + sample->GetActualDataLength());
    return g;
}

bool writeSession(CheckLog &log, const std::vector<GrabbedSample> &samples, const AM_MEDIA_TYPE &type,
                  const std::string &prefix, int session) {
    const std::string wavPath = prefix + "-" + std::to_string(session) + ".wav";
    const std::string timesPath = prefix + "-" + std::to_string(session) + "-times.txt";
    WavFile wav;
    std::string error;
    if (!log.expect(wav.open(wavPath, type.pbFormat, type.cbFormat, &error), "writing " + wavPath + " " + error))
        return false;
    std::FILE *times = std::fopen(timesPath.c_str(), "w");
    bool flags = true;
    for (const GrabbedSample &s : samples) {
        wav.append(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
        if (times) {
            if (s.hasTimes) {
                std::fprintf(times, "%lld %lld %u\n", static_cast<long long>(s.start), static_cast<long long>(s.stop),
                             static_cast<unsigned>(s.bytes.size()));
            } else {
                std::fprintf(times, "- - %u\n", static_cast<unsigned>(s.bytes.size()));
            }
        }
        // Accumulated so that a session logs one result; an empty session passes.
        flags = flags && s.syncPoint && !s.typeChanged;
    }
    if (times) std::fclose(times);
    log.expect(flags, "session " + std::to_string(session) + ": every sample is a sync point of the connection's type");
    // The result reflects closing the WAV only; a failed flag check is logged but does not change
    // it.
    return log.expect(wav.finish(&error), "closing " + wavPath + " " + error);
}
