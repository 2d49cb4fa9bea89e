// Whole recordings in this process: the recorder registers the bundled modules in the native
// registry, records the simulated driver through the ASIO source filter and writes exactly
// the PCM that the conversion gives for the driver's test pattern.
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "drivers/simulated_asio/test_signal.h"
#include "tests/support/scratch_directory.h"
#include "tools/asio_record/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The filter's conversion of one 32-bit sample: trunc(float(s) * 2^-31 * 32767).
int16_t convertedSample(int32_t s) {
    // The factor is 2^-31. The largest input rounds to 2^31 as a float, giving 1.0 and 32767, and
    // the smallest gives -32767, so the cast cannot overflow. An input of 2^30 gives 0.5, then
    // 16383.5, cut to 16383.
    const float x = static_cast<float>(s) * 4.656612873077392578125e-10f;
    return static_cast<int16_t>(static_cast<double>(x) * 32767.0);
}

// The filter's buffer duration in 100 ns units, in single precision as it computes it.
int64_t bufferDuration(int32_t frames, int32_t rate) {
    // The fraction is cut, not rounded: 512 frames at 44100 Hz are about 116099.77 units and give
    // 116099.
    return static_cast<int64_t>(static_cast<float>(frames) / static_cast<float>(rate) * 10000000.0f);
}

std::string readStream(std::FILE *f) {
    std::string text;
    // The stream was just written; C requires a repositioning call before reading from it, and
    // this one also goes back to the start.
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(c));
    return text;
}

std::vector<uint8_t> readFile(const std::string &path) {
    // A file that cannot be opened yields an empty vector, which the callers' size checks turn
    // into a failure.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RecorderRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the recorder in this process, so environment variables set by a test reach it directly. Its
// two text outputs go to temporary files, which are read back before closing because closing
// deletes them.
RecorderRun record(const RecordOptions &options) {
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    RecorderRun run;
    run.exitCode = runRecorder(options, RecorderStreams{out, err, nullptr});
    run.out = readStream(out);
    run.err = readStream(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}

// 0.5 s of the simulated pattern at 44100 Hz in stereo 16-bit PCM, and its sample times.
void expectPatternRecording(const std::string &output, const std::string &timesLog) {
    const std::vector<uint8_t> wav = readFile(output);
    constexpr size_t kHeader = 44;
    constexpr int32_t kFrames = 22050;  // 0.5 s at 44100 Hz, the rate the filter asks for
    // 44 + 22050 * 4 is 88244 bytes. This must come first, since the reads below index into the
    // file without further checks.
    ASSERT_EQ(kHeader + kFrames * 4u, wav.size());
    int16_t format[8];
    // The fmt chunk's body starts at byte 20. Seen as 16-bit words, 2 to 5 are the sample rate and
    // byte rate, which are skipped here.
    std::memcpy(format, &wav[20], 16);
    EXPECT_EQ(1, format[0]);      // PCM
    EXPECT_EQ(2, format[1]);      // channels
    EXPECT_EQ(4, format[6]);      // block alignment
    EXPECT_EQ(16, format[7]);     // bits
    // The filter drops the first buffer of a run, so the file starts at driver frame 512.
    for (int32_t k = 0; k < kFrames; ++k) {
        for (int32_t c = 0; c < 2; ++c) {
            int16_t sample;
            // Samples are interleaved, two bytes each: frame 1 of channel 1 is at 44 + (1 * 2 + 1)
            // * 2 = 50.
            std::memcpy(&sample, &wav[kHeader + (static_cast<size_t>(k) * 2 + c) * 2], 2);
            ASSERT_EQ(convertedSample(patternSample(c, 512u + k)), sample) << "frame " << k << " channel " << c;
        }
    }

    std::ifstream times(timesLog);
    const int64_t duration = bufferDuration(512, 44100);
    ASSERT_EQ(116099, duration);
    int64_t start = 0, stop = 0, bytes = 0, expectedStart = 0, lines = 0;
    // Each buffer must start exactly where the previous one stopped, at 0, 116099, 232198 and so
    // on. The times therefore add up the truncated duration instead of being computed afresh from
    // the frame count. A malformed line ends the loop and shows up in the line count.
    while (times >> start >> stop >> bytes) {
        EXPECT_EQ(expectedStart, start) << "line " << lines;
        EXPECT_EQ(start + duration, stop);
        EXPECT_EQ(512 * 4, bytes);
        expectedStart = stop;
        ++lines;
    }
    // Rounded up, 22050 frames need 44 buffers. 43 of them hold 22016 frames, so the file takes
    // just 34 from the last one, yet its log line still shows the full 2048 bytes.
    EXPECT_EQ((kFrames + 511) / 512, lines);
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Selects the signal that patternSample predicts; the comparisons of samples depend on it.
        setenv("SIMASIO_SIGNAL", "pattern", 1);
        m_options.driver = kSimulatedAsioDriverName;
        m_options.seconds = 0.5;
        m_options.output = m_scratch.path("recorder_test.wav");
        m_options.timesLog = m_scratch.path("recorder_test_times.txt");
    }
    void TearDown() override {
        // Runs even when an assertion ends a test early, so these two settings do not leak into
        // the next test.
        unsetenv("SIMASIO_SIGNAL");
        unsetenv("SIMASIO_INPUTS");
    }
    ScratchDirectory m_scratch;
    RecordOptions m_options;
};

// The same recording, with the driver selected by name or bound as an audio capture device.
TEST_F(RecorderTest, RecordsTheRequestedLengthOfTheDriversPatternIntoAWavFileWithContinuousTimes) {
    for (const bool asDevice : {false, true}) {
        SCOPED_TRACE(asDevice ? "by capture device" : "by driver name");
        RecordOptions options = m_options;
        if (asDevice) {
            // A driver name that matches nothing shows that the device alone decides what is
            // recorded.
            options.driver = "No Such Card, unused";
            options.device = kSimulatedAsioDriverName;
        }
        const RecorderRun run = record(options);
        ASSERT_EQ(0, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.out.find("22050 frames")) << run.out;
        expectPatternRecording(m_options.output, m_options.timesLog);
    }
}

TEST_F(RecorderTest, ReportsTheDriversRateAgainstTheSystemClockAndItsJitter) {
    setenv("SIMASIO_CLOCK_OFFSET", "-2000", 1);
    // Over 2 s an offset of 2000 ppm amounts to 4 ms, which stands out against the 1 ms steps of
    // the driver's clock.
    m_options.seconds = 2.0;
    const RecorderRun run = record(m_options);
    unsetenv("SIMASIO_CLOCK_OFFSET");
    ASSERT_EQ(0, run.exitCode) << run.err;
    const size_t at = run.out.find("driver clock: ");
    ASSERT_NE(std::string::npos, at) << run.out;
    double ppm = 0, jitter = -1;
    // Both numbers must be read, so a change in the wording of this output line fails here and not
    // in the range checks.
    ASSERT_EQ(2, std::sscanf(run.out.c_str() + at, "driver clock: %lf ppm against the system clock, jitter %lf ms", &ppm,
                             &jitter))
        << run.out;
    EXPECT_NEAR(-2000.0, ppm, 150.0) << run.out;
    // The lower bound rejects a jitter of zero, which would mean that the clock's steps were not
    // measured.
    EXPECT_GT(jitter, 0.05) << "the millisecond steps of the driver's system time";
    EXPECT_LT(jitter, 0.6);
    EXPECT_NE(std::string::npos, run.out.find("from the driver's time records")) << run.out;
}

// The data chunk of a RIFF WAVE file and the fmt chunk's bits per sample.
std::vector<uint8_t> dataChunk(const std::vector<uint8_t> &wav, uint16_t *bits) {
    // Starts after the 12 bytes of RIFF, size and WAVE, then goes from chunk to chunk. Searching
    // for the data chunk keeps the test independent of the fmt chunk's length.
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &wav[at + 4], 4);
        // The bits per sample are 14 bytes into the fmt body, which follows the 8-byte chunk
        // header.
        if (!std::memcmp(&wav[at], "fmt ", 4)) std::memcpy(bits, &wav[at + 8 + 14], 2);
        if (!std::memcmp(&wav[at], "data", 4))
            return std::vector<uint8_t>(wav.begin() + static_cast<long>(at + 8),
                                        wav.begin() + static_cast<long>(std::min<size_t>(wav.size(), at + 8 + size)));
        // Chunks are padded to an even length, the padding not being counted in the size: a chunk
        // of 5 bytes advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST_F(RecorderTest, RecordsInTheRateChannelsAndSampleSizeChosenThroughTheStreamConfiguration) {
    setenv("SIMASIO_INPUTS", "4", 1);
    setenv("SIMASIO_ACCEPTED_RATES", "44100,96000", 1);
    // The driver's words in each output: 16 bits by the conversion, 24 bits the top three
    // bytes, 32 bits the word, float the word over 2^31.
    const struct {
        int bits;
        bool isFloat;
        const char *says;
    } cases[] = {
        {16, false, "1 channel, 16-bit PCM, 96000 Hz"},
        {24, false, "1 channel, 24-bit PCM, 96000 Hz"},
        {32, false, "1 channel, 32-bit PCM, 96000 Hz"},
        {32, true, "1 channel, 32-bit float, 96000 Hz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits + (c.isFloat ? 100 : 0));
        m_options.rate = 96000;
        m_options.channels = 1;
        m_options.bits = c.bits;
        m_options.floatSamples = c.isFloat;
        m_options.seconds = 0.1;
        const RecorderRun run = record(m_options);
        ASSERT_EQ(0, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.out.find(c.says)) << run.out;

        const std::vector<uint8_t> wav = readFile(m_options.output);
        uint32_t rate = 0;
        std::memcpy(&rate, &wav[24], 4);
        EXPECT_EQ(96000u, rate);
        uint16_t bits = 0;
        const std::vector<uint8_t> data = dataChunk(wav, &bits);
        EXPECT_EQ(c.bits, bits);
        constexpr int32_t kFrames = 9600;
        const size_t width = static_cast<size_t>(c.bits / 8);
        ASSERT_EQ(kFrames * width, data.size());
        for (int32_t k = 0; k < kFrames; ++k) {
            const int32_t word = patternSample(0, 512u + k);
            const uint8_t *p = &data[static_cast<size_t>(k) * width];
            if (c.isFloat) {
                float x;
                std::memcpy(&x, p, 4);
                ASSERT_EQ(static_cast<float>(word) * 4.656612873077392578125e-10f, x) << "frame " << k;
            } else if (c.bits == 32) {
                int32_t v;
                std::memcpy(&v, p, 4);
                ASSERT_EQ(word, v) << "frame " << k;
            } else if (c.bits == 24) {
                const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                       static_cast<uint32_t>(p[1]) << 16 |
                                                       static_cast<uint32_t>(p[2]) << 24) >> 8;
                ASSERT_EQ(word >> 8, v) << "frame " << k;
            } else {
                int16_t v;
                std::memcpy(&v, p, 2);
                ASSERT_EQ(convertedSample(word), v) << "frame " << k;
            }
        }
    }

    m_options.bits = 16;
    m_options.floatSamples = false;
    m_options.rate = 22050;
    const RecorderRun refused = record(m_options);
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("offers no 1 ch 22050 Hz 16-bit format")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("1 ch 96000 Hz 24-bit")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("1 ch 96000 Hz 32-bit float")) << refused.err;
    unsetenv("SIMASIO_ACCEPTED_RATES");
}

TEST_F(RecorderTest, FailuresExitWithOneAndSayWhy) {
    const struct {
        const char *name;
        const char *driver;
        std::string output;
        const char *setting;  // a simulated driver's setting for the case, or null
        const char *value;
        std::vector<const char *> mentions;
    } cases[] = {
        {"unknown driver", "No Such Card", m_options.output, nullptr, nullptr,
         {"\"No Such Card\"", kSimulatedAsioDriverName}},
        {"unwritable output", kSimulatedAsioDriverName, m_scratch.path("no-such-directory/out.wav"), nullptr, nullptr,
         {"cannot write"}},
        // A driver without inputs cannot fill the connection's channels: its start fails.
        {"driver without inputs", kSimulatedAsioDriverName, m_options.output, "SIMASIO_INPUTS", "0",
         {"produced no audio (0x80040A0B: ", "now has 0 inputs"}},
        // Its first buffer of 16384 frames takes 0.37 s at 44100 Hz, longer than the patience.
        {"driver slower than the patience", kSimulatedAsioDriverName, m_options.output, "SIMASIO_BUFFER_SIZE", "16384",
         {"produced no audio (none within 0.3 s of Run)"}},
        // 8 buffers a stream, far fewer than the 22050 frames asked for: the recorder's patience
        // ends before the filter gives up on the driver.
        {"driver falling silent", kSimulatedAsioDriverName, m_options.output, "SIMASIO_SILENT_AFTER", "8",
         {"the driver \"Simulated ASIO Driver\" stopped delivering after ", " of 22050 frames (none more for 0.3 s)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordOptions options = m_options;
        options.driver = c.driver;
        options.output = c.output;
        options.firstAudioTimeoutSeconds = 0.3;
        options.stallTimeoutSeconds = 0.3;
        if (c.setting) setenv(c.setting, c.value, 1);
        const RecorderRun run = record(options);
        if (c.setting) unsetenv(c.setting);
        EXPECT_EQ(1, run.exitCode);
        for (const char *m : c.mentions) EXPECT_NE(std::string::npos, run.err.find(m)) << run.err;
    }
}

// A capture the filter ends ends the recording on the graph's EC_ERRORABORT, long before the
// recorder's own patience (15 s, left as it is) would: the message gives the reported code
// and the filter's sentence for it, never the patience's words.
TEST_F(RecorderTest, AFailedCaptureEndsOnTheGraphsErrorAbortWithTheCodeAndTheFiltersSentence) {
    const struct {
        const char *name;
        const char *setting;
        const char *value;
        std::vector<const char *> mentions;
    } cases[] = {
        {"driver refusing to start", "SIMASIO_FAIL_START", "1",
         {"the driver \"Simulated ASIO Driver\" produced no audio (0x80040A07: The ASIO driver \"Simulated ASIO "
          "Driver\" did not start"}},
        {"unsupported sample type", "SIMASIO_SAMPLE_TYPE", "DSDInt8LSB1",
         {"produced no audio (0x80040A08: The ASIO driver \"Simulated ASIO Driver\" delivers samples of type"}},
        // 20 buffers a stream, far fewer than the 22050 frames asked for; the filter restarts the
        // silent driver once, then ends the capture.
        {"driver falling silent", "SIMASIO_SILENT_AFTER", "20",
         {"the driver \"Simulated ASIO Driver\" stopped delivering after ",
          " of 22050 frames (0x80040A0C: The ASIO driver \"Simulated ASIO Driver\" stopped calling back"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setenv(c.setting, c.value, 1);
        const RecorderRun run = record(m_options);
        unsetenv(c.setting);
        EXPECT_EQ(1, run.exitCode);
        for (const char *m : c.mentions) EXPECT_NE(std::string::npos, run.err.find(m)) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("none within")) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("none more")) << run.err;
    }
}

TEST_F(RecorderTest, ListingDevicesNamesTheSimulatedDriverAsHostsSeeItAndAnUnknownDeviceIsRefused) {
    RecordOptions options = m_options;
    options.listDevices = true;
    RecorderRun run = record(options);
    EXPECT_EQ(0, run.exitCode) << run.err;
    // Comparing the whole output also proves that no other device is listed.
    EXPECT_EQ(std::string(kSimulatedAsioDriverName) + "\n", run.out);

    options.listDevices = false;
    options.device = "No Such Device";
    run = record(options);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("\"No Such Device\"")) << run.err;
    // The refusal lists the available devices, indented by two spaces.
    EXPECT_NE(std::string::npos, run.err.find(std::string("  ") + kSimulatedAsioDriverName)) << run.err;
}

TEST_F(RecorderTest, ListingNamesTheBundledSimulatedDriver) {
    m_options.list = true;
    const RecorderRun run = record(m_options);
    EXPECT_EQ(0, run.exitCode);
    // An exact match, so an extra driver in the list would fail too.
    EXPECT_EQ(std::string(kSimulatedAsioDriverName) + "\n", run.out);
}

}  // namespace
