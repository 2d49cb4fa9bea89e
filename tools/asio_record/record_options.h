// The recorder's command line.
//
//   asiorecord --list
//   asiorecord --list-devices
//   asiorecord --sessions
//   asiorecord --version
//   asiorecord [--driver NAME | --device NAME] [--seconds N] [--output FILE] [--times FILE]
//              [--rate HZ] [--channels N] [--bits 16|24|32|float]
//
// --list-devices  the audio capture devices as hosts list them (friendly names)
// --sessions the driver sessions of the session hosts that run (both widths), each with its
//            subscribers: process, width, inputs, format and buffer counts. No host is started
//            for it.
// --driver   display name of the ASIO driver (default: the simulated driver)
// --device   friendly name of an audio capture device, bound as hosts bind it
// --seconds  length of the recording, a positive number (default 5): the file holds exactly
//            that many seconds of audio at the recorded rate, however long the driver takes
// --output   the WAV file to write (default recording.wav)
// --times    also write the start and stop time of every media sample to FILE, one line per
//            sample: "<start> <stop> <bytes>" in 100 ns units, or "- - <bytes>" for a sample
//            without times
// --rate, --channels, --bits
//            the format to record in, chosen among the formats the filter's pin lists
//            (IAMStreamConfig); an option left out keeps that field of the driver's default
//            format. --bits float asks for 32-bit float samples.
#pragma once

#include <string>

struct RecordOptions {
    bool list = false;
    bool listDevices = false;
    bool sessions = false;
    std::string device;  // when set, recorded from in place of --driver
    bool help = false;
    bool version = false;
    std::string driver;
    double seconds = 5.0;
    std::string output = "recording.wav";
    std::string timesLog;
    // The requested format; 0 keeps the default's field.
    int rate = 0;
    int channels = 0;
    int bits = 0;
    bool floatSamples = false;
    // How long the recorder waits for the first frame of audio after Run, and for more audio
    // once some has arrived, before it gives up (no options).
    double firstAudioTimeoutSeconds = 15.0;
    double stallTimeoutSeconds = 15.0;
};

// Parses argv[1..argc-1]. False with a message in `error` on an unknown option, a missing
// value or an unusable number.
bool parseRecordOptions(int argc, const char *const *argv, const std::string &defaultDriver, RecordOptions *options,
                        std::string *error);

const char *recordUsage();
