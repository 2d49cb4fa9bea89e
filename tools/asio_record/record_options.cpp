#include "tools/asio_record/record_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

const char *recordUsage() {
    return "usage: asiorecord --list\n"
           "       asiorecord [--driver NAME] [--seconds N] [--output FILE] [--times FILE]\n"
           "Records from an ASIO driver through the ASIO source filter into a WAV file.\n"
           "  --list          list the installed ASIO drivers\n"
           "  --driver NAME   the driver's display name (default: the simulated driver)\n"
           "  --seconds N     length of the recording in seconds (default 5)\n"
           "  --output FILE   the WAV file to write (default recording.wav)\n"
           "  --times FILE    write each media sample's start and stop time to FILE\n";
}

bool parseRecordOptions(int argc, const char *const *argv, const std::string &defaultDriver, RecordOptions *options,
                        std::string *error) {
    RecordOptions parsed;
    parsed.driver = defaultDriver;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--list")) {
            parsed.list = true;
            continue;
        }
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            parsed.help = true;
            continue;
        }
        std::string *target = nullptr;
        bool isSeconds = false;
        if (!std::strcmp(arg, "--driver")) {
            target = &parsed.driver;
        } else if (!std::strcmp(arg, "--output")) {
            target = &parsed.output;
        } else if (!std::strcmp(arg, "--times")) {
            target = &parsed.timesLog;
        } else if (!std::strcmp(arg, "--seconds")) {
            isSeconds = true;
        } else {
            *error = std::string("unknown option ") + arg;
            return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = std::string(arg) + " needs a value";
            return false;
        }
        const char *value = argv[++i];
        if (isSeconds) {
            char *end = nullptr;
            const double seconds = std::strtod(value, &end);
            if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0.0 || seconds > 86400.0) {
                *error = std::string("--seconds needs a positive number of seconds, not ") + value;
                return false;
            }
            parsed.seconds = seconds;
        } else {
            *target = value;
        }
    }
    *options = parsed;
    return true;
}
