/*
 * Turns the text of named settings into a DriverSettings value. loadDriverSettings starts from the
 * defaults, applies the values under the driver's registry key and then the environment variables,
 * so the environment wins. Both sources pass through applyDriverSetting, which trims the text,
 * picks a parser by registry name and commits the result only when the parse succeeds. The parsers
 * just return false on bad text; the error message is put together in one place.
 */
#include "drivers/simulated_asio/driver_settings.h"

#include "ASIOSource/conversion/sample_types.h"
#include "drivers/simulated_asio/sample_encoding.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

// loadDriverSettings walks this table once per source. A name added here also needs a branch in
// applyDriverSetting, or a load fails as soon as that setting is present, and the explicit size
// must grow with the list.
const SettingName kDriverSettingNames[24] = {
    {"Inputs", "SIMASIO_INPUTS"},         {"Outputs", "SIMASIO_OUTPUTS"},
    {"SampleRate", "SIMASIO_SAMPLE_RATE"}, {"AcceptedRates", "SIMASIO_ACCEPTED_RATES"},
    {"BufferSize", "SIMASIO_BUFFER_SIZE"}, {"SampleType", "SIMASIO_SAMPLE_TYPE"},
    {"Signal", "SIMASIO_SIGNAL"},         {"Overrun", "SIMASIO_OVERRUN"},
    {"ClockOffset", "SIMASIO_CLOCK_OFFSET"}, {"Jitter", "SIMASIO_JITTER"},
    {"InputSampleTypes", "SIMASIO_INPUT_SAMPLE_TYPES"},
    {"ResetAfter", "SIMASIO_RESET_AFTER"},       {"ResetBufferSize", "SIMASIO_RESET_BUFFER_SIZE"},
    {"SilentAfter", "SIMASIO_SILENT_AFTER"},     {"RateChangeAfter", "SIMASIO_RATE_CHANGE_AFTER"},
    {"ChangedRate", "SIMASIO_CHANGED_RATE"},     {"FailStart", "SIMASIO_FAIL_START"},
    {"SignalChannelOffset", "SIMASIO_SIGNAL_CHANNEL_OFFSET"},
    {"TimeStamps", "SIMASIO_TIME_STAMPS"},       {"SkipEvery", "SIMASIO_SKIP_EVERY"},
    {"SkipBuffers", "SIMASIO_SKIP_BUFFERS"},     {"SingleClient", "SIMASIO_SINGLE_CLIENT"},
    {"FaultAfter", "SIMASIO_FAULT_AFTER"},       {"HangStop", "SIMASIO_HANG_STOP"},
};

// The list covers inputs from 0 up to inputTypeCount; any other channel, a negative one included,
// gets the common type. With two types listed, input 1 takes inputTypes[1] and input 2 takes
// sampleType.
ASIOSampleType DriverSettings::inputType(int32_t channel) const {
    return channel >= 0 && channel < inputTypeCount ? inputTypes[channel] : sampleType;
}

bool DriverSettings::acceptsRate(double rate) const {
    // The current rate is accepted without being listed, so an empty list still leaves one usable
    // rate. Both comparisons are exact: 44100.5 does not match 44100.
    if (rate == sampleRate) return true;
    for (int32_t i = 0; i < acceptedRateCount; ++i) {
        if (acceptedRates[i] == rate) return true;
    }
    return false;
}

namespace {

// The messages in applyDriverSetting spell this number out and must follow a change.
constexpr double kMaxSimulatedRate = 768000.0;

// The result is a view into `text`, not a copy, so the caller's string has to outlive it.
std::string_view trimmed(const char *text) {
    std::string_view s(text);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool parseInteger(std::string_view s, long lo, long hi, int32_t *out) {
    const std::string text(s);
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // errno catches a number beyond the range of long, and the end check refuses trailing
    // characters, as in "12x". `out` is written only after these checks, so a failed parse leaves
    // it alone.
    if (errno != 0 || *end != '\0' || value < lo || value > hi) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool parseRate(std::string_view s, double *out) {
    const std::string text(s);
    if (text.empty()) return false;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value > 0.0) so that a parsed NaN is refused as well; infinity fails the upper
    // bound.
    if (*end != '\0' || !(value > 0.0) || value > kMaxSimulatedRate) return false;
    *out = value;
    return true;
}

bool parseNumber(std::string_view s, double lo, double hi, double *out) {
    const std::string text(s);
    if (text.empty()) return false;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // NaN fails both comparisons, so the negated form refuses it, where value < lo || value > hi
    // would let it through.
    if (*end != '\0' || !(value >= lo && value <= hi)) return false;
    *out = value;
    return true;
}

bool parseRateList(std::string_view s, DriverSettings *settings) {
    double rates[kMaxAcceptedRates];
    int32_t count = 0;
    while (!s.empty()) {
        // Either separator ends an item, and the empty item between two in a row is skipped:
        // "44100, 48000" gives 44100, an empty item at the space, then 48000.
        const size_t cut = s.find_first_of(", ");
        const std::string_view item = s.substr(0, cut);
        if (!item.empty()) {
            // The count is checked first because parseRate writes straight into rates[count].
            if (count == kMaxAcceptedRates || !parseRate(item, &rates[count])) return false;
            ++count;
        }
        if (cut == std::string_view::npos) break;
        s.remove_prefix(cut + 1);
    }
    // Reached only when every item has parsed. The slots past `count` are uninitialised and are
    // not copied; empty text gives an empty list.
    std::memcpy(settings->acceptedRates, rates, sizeof(double) * static_cast<size_t>(count));
    settings->acceptedRateCount = count;
    return true;
}

bool parseSampleType(std::string_view s, ASIOSampleType *out) {
    int32_t code;
    // Text that parses as a number is taken as a type code and is not tried as a name; a code with
    // an encoded width of 0 is refused.
    if (parseInteger(s, -1000000, 1000000, &code)) {
        if (encodedSampleWidth(code) == 0) return false;
        *out = code;
        return true;
    }
    // The prefix is optional: "ASIOSTInt32LSB" and "Int32LSB" are both looked up as "Int32LSB".
    if (s.substr(0, 6) == "ASIOST") s.remove_prefix(6);
    for (const SampleTypeInfo &type : kSampleTypes) {
        if (s == type.name) {
            *out = type.code;
            return true;
        }
    }
    return false;
}

// Types separated by commas or spaces, one per input from input 0 on; empty: none.
bool parseSampleTypeList(std::string_view s, DriverSettings *settings) {
    ASIOSampleType types[kMaxSimulatedChannels];
    int32_t count = 0;
    while (!s.empty()) {
        const size_t cut = s.find_first_of(", ");
        const std::string_view item = s.substr(0, cut);
        if (!item.empty()) {
            if (count == kMaxSimulatedChannels || !parseSampleType(item, &types[count])) return false;
            ++count;
        }
        if (cut == std::string_view::npos) break;
        s.remove_prefix(cut + 1);
    }
    std::copy(types, types + count, settings->inputTypes);
    settings->inputTypeCount = count;
    return true;
}

bool parseSignal(std::string_view s, SignalKind *out) {
    if (s == "tone") {
        *out = SignalKind::Tone;
    } else if (s == "pattern") {
        *out = SignalKind::Pattern;
    } else {
        return false;
    }
    return true;
}

bool parseTimeStamps(std::string_view s, TimeStampKind *out) {
    if (s == "buffer") {
        *out = TimeStampKind::bufferDue;
    } else if (s == "callback") {
        *out = TimeStampKind::callbackInstant;
    } else {
        return false;
    }
    return true;
}

bool parseSwitch(std::string_view s, bool *out) {
    if (s == "on" || s == "1") {
        *out = true;
    } else if (s == "off" || s == "0") {
        *out = false;
    } else {
        return false;
    }
    return true;
}

// Reads an environment variable of the process. On Windows the process environment block is
// read directly, so that a module with its own C runtime sees what the host set.
bool readEnvironment(const char *name, std::string *value) {
#ifdef _WIN32
    char buffer[1024];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // On success n is the length without the terminator; when the buffer is too small it is the
    // size needed, so n at or above the buffer size means there is no usable text.
    if (n == 0 || n >= sizeof buffer) return false;
    value->assign(buffer, n);
    return true;
#else
    const char *text = std::getenv(name);
    if (!text) return false;
    *value = text;
    return true;
#endif
}

bool readRegistryValue(HKEY key, const char *name, std::string *value) {
    BYTE data[1024];
    DWORD type = 0;
    // One byte is held back for the terminator written below, since a registry string need not be
    // stored with one.
    DWORD size = sizeof data - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    // A DWORD becomes decimal text so that it goes through the same parsers as a string value: the
    // number 48000 is handed on as "48000".
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number;
        std::memcpy(&number, data, sizeof number);
        *value = std::to_string(number);
        return true;
    }
    data[size] = 0;
    *value = reinterpret_cast<const char *>(data);
    return true;
}

}  // namespace

bool applyDriverSetting(DriverSettings *settings, const char *registryValue, const char *text, std::string *error) {
    const std::string_view name(registryValue);
    const std::string_view s = trimmed(text);
    // The parsers write into a copy, so a refused text leaves `settings` as it was.
    DriverSettings next = *settings;
    bool ok = false;
    const char *expected = "";
    if (name == "Inputs") {
        ok = parseInteger(s, 0, kMaxSimulatedChannels, &next.inputChannels);
        expected = "a channel count from 0 to 64";
    } else if (name == "Outputs") {
        ok = parseInteger(s, 0, kMaxSimulatedChannels, &next.outputChannels);
        expected = "a channel count from 0 to 64";
    } else if (name == "SampleRate") {
        ok = parseRate(s, &next.sampleRate);
        expected = "a rate above 0 and at most 768000";
    } else if (name == "AcceptedRates") {
        ok = parseRateList(s, &next);
        expected = "a list of up to 16 rates";
    } else if (name == "BufferSize") {
        ok = parseInteger(s, kMinSimulatedBufferFrames, kMaxSimulatedBufferFrames, &next.bufferFrames);
        expected = "a frame count from 1 to 16384";
    } else if (name == "SampleType") {
        ok = parseSampleType(s, &next.sampleType);
        expected = "a sample type the driver produces";
    } else if (name == "Signal") {
        ok = parseSignal(s, &next.signal);
        expected = "tone or pattern";
    } else if (name == "ClockOffset") {
        ok = parseNumber(s, -100000.0, 100000.0, &next.clockOffsetPpm);
        expected = "a number of ppm from -100000 to 100000";
    } else if (name == "Jitter") {
        ok = parseNumber(s, 0.0, 50.0, &next.jitterMs);
        expected = "a number of milliseconds from 0 to 50";
    } else if (name == "InputSampleTypes") {
        ok = parseSampleTypeList(s, &next);
        expected = "a list of up to 64 sample types the driver produces";
    } else if (name == "Overrun") {
        ok = parseSwitch(s, &next.overrun);
        expected = "on or off";
    } else if (name == "ResetAfter" || name == "SilentAfter" || name == "RateChangeAfter" || name == "FaultAfter") {
        // RateChangeAfter is the arm left over, so a name added to the condition above also needs
        // its own arm here.
        int32_t *count = name == "ResetAfter"    ? &next.resetAfter
                         : name == "SilentAfter" ? &next.silentAfter
                         : name == "FaultAfter"  ? &next.faultAfter
                                                 : &next.rateChangeAfter;
        ok = parseInteger(s, 0, 1000000, count);
        expected = "a buffer count from 0 to 1000000";
    } else if (name == "ResetBufferSize") {
        ok = parseInteger(s, 0, kMaxSimulatedBufferFrames, &next.resetBufferFrames);
        expected = "a frame count from 0 to 16384";
    } else if (name == "ChangedRate") {
        ok = parseRate(s, &next.changedRate);
        expected = "a rate above 0 and at most 768000";
    } else if (name == "FailStart" || name == "SingleClient" || name == "HangStop") {
        ok = parseSwitch(s, name == "FailStart"      ? &next.failStart
                            : name == "SingleClient" ? &next.singleClient
                                                     : &next.hangStop);
        expected = "on or off";
    } else if (name == "SignalChannelOffset") {
        ok = parseInteger(s, 0, kMaxSignalChannelOffset, &next.signalChannelOffset);
        expected = "a channel offset from 0 to 1000";
    } else if (name == "TimeStamps") {
        ok = parseTimeStamps(s, &next.timeStamps);
        expected = "buffer or callback";
    } else if (name == "SkipEvery") {
        ok = parseInteger(s, 0, 1000000, &next.skipEvery);
        expected = "a buffer count from 0 to 1000000";
    } else if (name == "SkipBuffers") {
        ok = parseInteger(s, 1, 1000, &next.skipBuffers);
        expected = "a buffer count from 1 to 1000";
    } else {
        expected = "a known setting";
    }
    if (!ok) {
        // The message has to begin with the registry name, because loadDriverSettings cuts that
        // many characters off to put the variable's name in front. "65" for Inputs gives: Inputs
        // "65" is not a channel count from 0 to 64.
        if (error) *error = std::string(registryValue) + " \"" + std::string(s) + "\" is not " + expected;
        return false;
    }
    *settings = next;
    return true;
}

bool loadDriverSettings(const char *driverName, DriverSettings *settings, std::string *error) {
    // Starts from the struct's defaults, not from what `settings` holds; the caller's struct is
    // assigned only when both sources have passed.
    DriverSettings loaded;
    HKEY key = nullptr;
    const std::string keyName = std::string("software\\asio\\") + driverName;
    // A key that cannot be opened is no error: the defaults stand and the environment is still
    // read.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        bool ok = true;
        for (const SettingName &setting : kDriverSettingNames) {
            std::string text;
            if (readRegistryValue(key, setting.registryValue, &text) &&
                !applyDriverSetting(&loaded, setting.registryValue, text.c_str(), error)) {
                // Leaves the loop instead of returning, so that the key is closed first.
                ok = false;
                break;
            }
        }
        RegCloseKey(key);
        if (!ok) return false;
    }
    // Runs second so that a variable overrides the registry: BufferSize 512 in the key with
    // SIMASIO_BUFFER_SIZE set to 256 gives 256.
    for (const SettingName &setting : kDriverSettingNames) {
        std::string text;
        if (readEnvironment(setting.environmentVariable, &text) &&
            !applyDriverSetting(&loaded, setting.registryValue, text.c_str(), error)) {
            // Name the variable rather than the registry value in the message.
            *error = setting.environmentVariable + error->substr(std::strlen(setting.registryValue));
            return false;
        }
    }
    *settings = loaded;
    return true;
}
