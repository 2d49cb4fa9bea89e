/*
 * Turns the command line into a RecordOptions and holds the usage text. Parsing fills a local copy
 * that reaches the caller only when every argument is accepted; on failure the caller's options
 * stay as they were and the error text is set. Plain switches are handled first, and options with
 * a value share one path that fetches the value and then checks it by kind. A repeated option
 * overrides the earlier one.
 */
#include "tools/asio_record/record_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A whole number from `low` to `high` written in decimal; false otherwise.
bool parseCount(const char *value, long low, long high, int *out) {
    char *end = nullptr;
    // "abc" leaves end at value and "48k" leaves it at the k; both are refused. strtol clamps a
    // number too large for long to the type's limit, which the range check then turns away.
    const long number = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || number < low || number > high) return false;
    *out = static_cast<int>(number);
    return true;
}

}  // namespace

// Ends in a newline, so callers print it as it is, without adding one.
const char *recordUsage() {
    return "usage: asiorecord --list | --list-devices | --sessions | --version\n"
           "       asiorecord [--driver NAME | --device NAME] [--seconds N] [--output FILE] [--times FILE]\n"
           "                  [--rate HZ] [--channels N] [--bits 16|24|32|float]\n"
           "Records from an ASIO driver through the ASIO source filter into a WAV file.\n"
           "  --list          list the installed ASIO drivers\n"
           "  --list-devices  list the audio capture devices as programs see them\n"
           "  --sessions      list the session hosts' driver sessions and the programs in them\n"
           "  --version       print the release of asiorecord and of the registered filter\n"
           "  --driver NAME   the driver's display name (default: the simulated driver)\n"
           "  --device NAME   record from the audio capture device of this name\n"
           "  --seconds N     record N seconds of audio (default 5)\n"
           "  --output FILE   the WAV file to write (default recording.wav)\n"
           "  --times FILE    write each media sample's start and stop time to FILE\n"
           "  --rate HZ       record at this sample rate, if the driver offers it\n"
           "  --channels N    record the first N inputs\n"
           "  --bits B        16, 24 or 32-bit integer samples, or float (default 16)\n";
}

// Switches only set flags and do not end the loop, so "--help --foo" still fails on the unknown
// option.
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
        if (!std::strcmp(arg, "--list-devices")) {
            parsed.listDevices = true;
            continue;
        }
        if (!std::strcmp(arg, "--sessions")) {
            parsed.sessions = true;
            continue;
        }
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            parsed.help = true;
            continue;
        }
        if (!std::strcmp(arg, "--version")) {
            parsed.version = true;
            continue;
        }
        // Exactly one of target, isSeconds and count is set by the chain below, and it decides how
        // the value is read.
        std::string *target = nullptr;
        bool isSeconds = false;
        int *count = nullptr;
        long low = 0, high = 0;
        if (!std::strcmp(arg, "--driver")) {
            target = &parsed.driver;
        } else if (!std::strcmp(arg, "--device")) {
            target = &parsed.device;
        } else if (!std::strcmp(arg, "--output")) {
            target = &parsed.output;
        } else if (!std::strcmp(arg, "--times")) {
            target = &parsed.timesLog;
        } else if (!std::strcmp(arg, "--seconds")) {
            isSeconds = true;
        } else if (!std::strcmp(arg, "--rate")) {
            // These bounds only screen the number; whether the driver offers the rate is not
            // checked here.
            count = &parsed.rate, low = 1000, high = 768000;
        } else if (!std::strcmp(arg, "--channels")) {
            count = &parsed.channels, low = 1, high = 32;
        } else if (!std::strcmp(arg, "--bits")) {
            // low and high stay 0, since the value is matched against fixed words and never
            // reaches parseCount().
            count = &parsed.bits;
        } else {
            *error = std::string("unknown option ") + arg;
            return false;
        }
        // A missing value and an empty one are both refused. A value may begin with dashes:
        // "--driver --list" selects a driver named "--list".
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = std::string(arg) + " needs a value";
            return false;
        }
        // Advances i past the value, so the loop does not take it for an option.
        const char *value = argv[++i];
        // The address tells --bits from the other counts, so this test must come before the
        // general one.
        if (count == &parsed.bits) {
            // Assigned on each --bits, so in "--bits float --bits 16" the later one clears the
            // flag. Float also sets bits to 32.
            parsed.floatSamples = !std::strcmp(value, "float");
            if (parsed.floatSamples) {
                parsed.bits = 32;
            } else if (!std::strcmp(value, "16") || !std::strcmp(value, "24") || !std::strcmp(value, "32")) {
                parsed.bits = std::atoi(value);
            } else {
                *error = std::string("--bits takes 16, 24, 32 or float, not ") + value;
                return false;
            }
        } else if (count) {
            if (!parseCount(value, low, high, count)) {
                *error = std::string(arg) + " needs a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not " + value;
                return false;
            }
        } else if (isSeconds) {
            char *end = nullptr;
            const double seconds = std::strtod(value, &end);
            // With no number to read, end stays at the start of the non-empty value, so the first
            // test refuses it. strtod also accepts "inf" and "nan", which isfinite() rejects;
            // "1.5" and "1e2" pass, up to 86400 seconds, a day.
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
