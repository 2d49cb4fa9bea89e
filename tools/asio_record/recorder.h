// One run of the recorder: list the drivers, or record from one through CLSID_ASIOSource into
// a WAV file. The filter is used through COM alone: CoCreateInstance, IPLASIOSourceFilter,
// its output pin, its states and the graph's events: a capture the filter ends (EC_ERRORABORT)
// ends the recording at once, with the code and the filter's GetLastRunError sentence.
//
// Exit codes: 0 done; 1 the recording failed (unknown driver, filter not registered, no
// audio, a capture the filter ended, unwritable file, ...); 2 a usage error.
#pragma once

#include "tools/asio_record/record_options.h"

#include <cstdio>

struct RecorderStreams {
    std::FILE *out;     // results: the driver list, the summary
    std::FILE *err;     // errors
    std::FILE *status;  // the live status line; null for none
};

int runRecorder(const RecordOptions &options, const RecorderStreams &streams);
