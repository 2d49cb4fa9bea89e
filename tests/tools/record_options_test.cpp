// The recorder's command line.
#include "tools/asio_record/record_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds argument lists to parseRecordOptions and checks either the options it filled in or the
// message of its refusal. The parse helper adds the program name and collects the result, the
// options and the error in one value, so a test lists only what a user would type.
struct Parsed {
    bool ok;
    RecordOptions options;
    std::string error;
};

Parsed parse(std::vector<const char *> args) {
    // Argument 0 is the program's name on a real command line. The vector is a copy, so the tables
    // of cases keep their lists unchanged.
    args.insert(args.begin(), "asiorecord");
    Parsed p;
    // The default driver's name is the caller's to give; it comes back in the options when no
    // --driver is present.
    p.ok = parseRecordOptions(static_cast<int>(args.size()), args.data(), "Default Driver", &p.options, &p.error);
    return p;
}

TEST(RecordOptions, DefaultsNameTheDefaultDriverFiveSecondsAndRecordingWav) {
    const Parsed p = parse({});
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.options.list);
    EXPECT_FALSE(p.options.listDevices);
    EXPECT_EQ("", p.options.device);
    EXPECT_EQ("Default Driver", p.options.driver);
    EXPECT_EQ(5.0, p.options.seconds);
    EXPECT_EQ("recording.wav", p.options.output);
    EXPECT_EQ("", p.options.timesLog);
}

TEST(RecordOptions, EveryOptionIsTakenAndTheLastOfARepeatedOneWins) {
    // Flags stand between options with values here, to show that --list and --list-devices take no
    // argument from what follows. Listing and naming a device together is no error to the parser.
    const Parsed p = parse({"--driver", "Card A", "--seconds", "2.5", "--output", "a.wav", "--times", "t.txt",
                            "--driver", "Card B", "--list", "--device", "Mic A", "--list-devices", "--device",
                            "Mic B"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.list);
    EXPECT_TRUE(p.options.listDevices);
    EXPECT_EQ("Mic B", p.options.device);
    EXPECT_EQ("Card B", p.options.driver);
    EXPECT_EQ(2.5, p.options.seconds);
    EXPECT_EQ("a.wav", p.options.output);
    EXPECT_EQ("t.txt", p.options.timesLog);
    // Zero stands for a rate, channel count or sample size that the user left open.
    EXPECT_EQ(0, p.options.rate) << "no format asked for";
    EXPECT_EQ(0, p.options.channels);
    EXPECT_EQ(0, p.options.bits);
    EXPECT_FALSE(p.options.version);
    EXPECT_FALSE(p.options.sessions);
    EXPECT_TRUE(parse({"--version"}).options.version);
    EXPECT_TRUE(parse({"--sessions"}).options.sessions);
}

TEST(RecordOptions, RateChannelsAndBitsNameTheFormat) {
    // "float" sets 32 bits and the float flag together, so a later "16" has to clear the flag as
    // well; the last case checks that. The 32 channels are the upper limit, as 33 are refused in
    // the next test.
    const struct {
        std::vector<const char *> args;
        int rate, channels, bits;
        bool isFloat;
    } cases[] = {
        {{"--rate", "96000", "--channels", "1", "--bits", "16"}, 96000, 1, 16, false},
        {{"--bits", "24"}, 0, 0, 24, false},
        {{"--bits", "32", "--channels", "32"}, 0, 32, 32, false},
        {{"--bits", "float", "--rate", "8000"}, 8000, 0, 32, true},
        {{"--bits", "float", "--bits", "16"}, 0, 0, 16, false},
    };
    for (const auto &c : cases) {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(c.rate, p.options.rate);
        EXPECT_EQ(c.channels, p.options.channels);
        EXPECT_EQ(c.bits, p.options.bits);
        EXPECT_EQ(c.isFloat, p.options.floatSamples);
    }
}

TEST(RecordOptions, UnknownOptionsMissingValuesAndUnusableSecondsAreRefused) {
    // A number with text after it, such as "2s" or "44.1k", is refused whole instead of being read
    // up to the first letter, and "inf" is refused although it reads as a number. Each message has
    // to name the option at fault.
    const struct {
        std::vector<const char *> args;
        const char *mentions;
    } cases[] = {
        {{"--loud"}, "--loud"},           {{"--driver"}, "--driver"},       {{"--device"}, "--device"},       {{"--output", ""}, "--output"},
        {{"--seconds", "0"}, "--seconds"}, {{"--seconds", "-1"}, "--seconds"}, {{"--seconds", "2s"}, "--seconds"},
        {{"--seconds", "inf"}, "--seconds"},
        {{"--rate", "44.1k"}, "--rate"},   {{"--rate", "0"}, "--rate"},       {{"--rate"}, "--rate"},
        {{"--channels", "0"}, "--channels"}, {{"--channels", "33"}, "--channels"},
        {{"--bits", "8"}, "--bits"},       {{"--bits", "16.0"}, "--bits"},
    };
    for (const auto &c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.args[0];
        EXPECT_NE(std::string::npos, p.error.find(c.mentions)) << p.error;
    }
}

}  // namespace
