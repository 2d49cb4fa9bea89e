// What the end-to-end hosts keep of each media sample they receive, and how they hand a
// session of them to the recording checker: a WAV file and a log of the sample times.
#pragma once

#include "tests/e2e/host/check_log.h"

#include <string>
#include <vector>

struct GrabbedSample {
    bool hasTimes;
    REFERENCE_TIME start, stop;
    bool syncPoint;
    bool typeChanged;
    std::vector<BYTE> bytes;
};

GrabbedSample grabSample(IMediaSample *sample);

// Writes <prefix>-<session>.wav in the format of `type` and <prefix>-<session>-times.txt
// ("start stop bytes" per sample, "- - bytes" without times), and checks that every sample
// was a sync point without a type change.
bool writeSession(CheckLog &log, const std::vector<GrabbedSample> &samples, const AM_MEDIA_TYPE &type,
                  const std::string &prefix, int session);
