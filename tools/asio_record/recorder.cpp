/*
 * Runs one invocation of the recorder: prints one of the three lists, or captures a source
 * filter's audio into a WAV file and reports how it went. A recording goes through steps that each
 * need the one before: get the source, choose its format, create the sink, connect both in a
 * graph, open the output, run to the frame limit, stop, finish the file, print the summary.
 * Session holds the source, sink and graph across these steps and lets go of them in its
 * destructor. A step that fails prints its own message, so run() only has to turn false into exit
 * code 1. COM stays initialised for the whole life of the Session.
 */
#include "tools/asio_record/recorder.h"

#include "ASIOSource/filter/asio_source_interfaces.h"
#include "platform/platform.h"
#include "tools/asio_record/hresult_text.h"
#include "tools/asio_record/capture_devices.h"
#include "tools/asio_record/host_session_list.h"
#include "tools/asio_record/installed_drivers.h"
#include "tools/asio_record/recording_graph.h"
#include "tools/asio_record/stream_format.h"
#include "tools/asio_record/clock_report.h"
#include "tools/asio_record/stream_stats.h"
#include "tools/asio_record/wav_sink_filter.h"
#ifndef _WIN32
#include "tools/asio_record/bundled_modules.h"
#endif

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The live line is redrawn at most five times a second, although the loop in record() wakes more
// often than that.
constexpr std::chrono::milliseconds kStatusInterval(200);
// 64 where pointers have 8 bytes, 32 where they have 4; compared with a driver's width to mark
// those of the other width in the list.
constexpr int kOwnBits = static_cast<int>(sizeof(void *) * 8);
// How often the wait for the frames looks at the graph's events.
constexpr std::chrono::milliseconds kEventInterval(50);

// The explicit cast is needed because a floating-point count does not convert by itself to the
// clock's whole ticks; the fraction of a tick is cut off.
Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// %g leaves out trailing zeros: 15.0 reads "15 s" and 0.5 reads "0.5 s".
std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

// Both readers put little-endian values together byte by byte, so the pointer needs no alignment:
// 80 BB 00 00 gives 0xBB80, which is 48000.
uint16_t readU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t readU32(const uint8_t *p) { return readU16(p) | (static_cast<uint32_t>(readU16(p + 2)) << 16); }

// WAVE_FORMAT_IEEE_FLOAT, or WAVE_FORMAT_EXTENSIBLE whose subformat (its first four bytes
// at offset 24) is KSDATAFORMAT_SUBTYPE_IEEE_FLOAT's.
bool isFloatFormat(const uint8_t *format, uint32_t bytes) {
    const uint16_t tag = readU16(format);
    if (tag == 3) return true;
    // The length is tested before offset 24 is read: the subformat takes up bytes 24 to 39, so a
    // shorter block does not hold it.
    return tag == 0xFFFE && bytes >= 40 && readU32(format + 24) == 3;
}

// Takes the pointer by reference and nulls it, so a second call on the same pointer does nothing.
template <typename T>
void release(T *&p) {
    if (p) p->Release();
    p = nullptr;
}

// Serves a single run() call. The options are kept by reference and must outlive the object.
class Session {
public:
    Session(const RecordOptions &options, const RecorderStreams &streams) : m_options(options), m_io(streams) {}
    ~Session() {
        // The graph is closed first, because it still has the filters connected; the session's own
        // references go after it. All three may be null when a step failed early.
        if (m_graph) m_graph->close();
        release(m_source);
        if (m_sink) m_sink->NonDelegatingRelease();
    }

    int run() {
        // Read before the options are looked at, since both --list and the message about an
        // unknown driver need it.
        const std::vector<InstalledDriver> drivers = listInstalledDrivers();
        if (m_options.list) {
            // A driver of the other width is marked: its host serves it.
            for (const InstalledDriver &d : drivers) {
                if (d.width == kOwnBits)
                    std::fprintf(m_io.out, "%s\n", d.displayName.c_str());
                else
                    std::fprintf(m_io.out, "%s  (%d-bit)\n", d.displayName.c_str(), d.width);
            }
            // An empty list is no failure: the remark goes to the error stream, the output stays
            // empty and the exit code is 0.
            if (drivers.empty()) std::fprintf(m_io.err, "asiorecord: no ASIO driver is installed\n");
            return 0;
        }
        if (m_options.listDevices) return listDevices();
        if (m_options.sessions) return listSessions();
        if (!m_options.device.empty()) {
            // Binding a device takes the place of createSource() and selectDriver(). As
            // selectDriver() is what calls prepareRecording() on the other path, it has to be
            // called here directly.
            if (!bindDevice() || !prepareRecording() || !connect()) return 1;
            return record();
        }
        // A filter that is not installed is the first thing to report.
        if (!createSource()) return 1;
        // The name must match exactly, case included. The width is not compared, so a driver of
        // the other width counts as known.
        bool known = false;
        for (const InstalledDriver &d : drivers) known = known || d.displayName == m_options.driver;
        if (!known) {
            std::fprintf(m_io.err, "asiorecord: no ASIO driver is called \"%s\". Installed drivers:\n",
                         m_options.driver.c_str());
            for (const InstalledDriver &d : drivers) std::fprintf(m_io.err, "  %s\n", d.displayName.c_str());
            if (drivers.empty()) std::fprintf(m_io.err, "  (none)\n");
            return 1;
        }
        if (!selectDriver() || !connect()) return 1;
        return record();
    }

private:
    // Sessions that could be read are printed even when another host failed: if one width answers
    // and the other does not, the output has the first, the error stream names the second, and the
    // exit code is 1.
    int listSessions() {
        std::vector<std::string> problems;
        const std::vector<HostSessionList> hosts = askRunningHosts(&problems);
        std::fputs(describeSessions(hosts).c_str(), m_io.out);
        for (const std::string &problem : problems) std::fprintf(m_io.err, "asiorecord: %s\n", problem.c_str());
        return problems.empty() ? 0 : 1;
    }

    // Says which other programs share the recorded driver through a session host.
    void announceSharing() {
        // The notice is an extra, so each failure on the way returns silently and the recording
        // goes on; the problems of hosts that could not be asked are dropped for the same reason.
        IPLASIOSourceConfig *config = nullptr;
        if (FAILED(m_source->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config)))) return;
        char driver[128] = {};
        const HRESULT hr = config->GetSelectedDriver(driver, sizeof driver);
        config->Release();
        if (FAILED(hr) || driver[0] == '\0') return;
        std::vector<std::string> problems;
        const std::string notice = sharingNotice(askRunningHosts(&problems), driver, ownProcessId());
        if (notice.empty()) return;
        // On a console the live line goes on below the notice.
        if (m_io.status) std::fprintf(m_io.status, "\n");
        std::fprintf(m_io.out, "%s\n", notice.c_str());
        // Output sent to a file or pipe is usually buffered; the flush makes the notice appear
        // while the recording still runs.
        std::fflush(m_io.out);
    }

    // Returns false in every case, so a bool step can print and fail in one statement. Callers
    // that return an exit code ignore the value and return 1 themselves.
    bool fail(const std::string &message) {
        std::fprintf(m_io.err, "asiorecord: %s\n", message.c_str());
        return false;
    }

    int listDevices() {
        std::vector<std::string> names;
        const HRESULT hr = listCaptureDevices(&names);
        if (FAILED(hr)) {
            fail("cannot list the audio capture devices: " + hex(hr));
            return 1;
        }
        for (const std::string &name : names) std::fprintf(m_io.out, "%s\n", name.c_str());
        if (names.empty()) std::fprintf(m_io.err, "asiorecord: no audio capture device is registered\n");
        return 0;
    }

    bool bindDevice() {
        const HRESULT hr = bindCaptureDevice(m_options.device, &m_source);
        // An unknown name is kept apart from other failures because the user can correct it, so
        // the names to choose from follow the message.
        if (hr == VFW_E_NOT_FOUND) {
            std::fprintf(m_io.err, "asiorecord: no audio capture device is called \"%s\". Devices:\n",
                         m_options.device.c_str());
            std::vector<std::string> names;
            listCaptureDevices(&names);
            for (const std::string &name : names) std::fprintf(m_io.err, "  %s\n", name.c_str());
            if (names.empty()) std::fprintf(m_io.err, "  (none)\n");
            return false;
        }
        if (FAILED(hr))
            return fail("the device \"" + m_options.device + "\" could not be opened (" + hex(hr) +
                        "); if its driver was removed, register ASIOSource.dll again");
        return true;
    }

    // Follows the same rule as run(): a device, when set, wins over the driver.
    const std::string &sourceName() const { return m_options.device.empty() ? m_options.driver : m_options.device; }

    bool createSource() {
        const HRESULT hr = CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void **>(&m_source));
        if (hr == REGDB_E_CLASSNOTREG) {
#ifdef _WIN32
            return fail("the ASIO source filter is not registered (" + hex(hr) +
                        "): run install.cmd of the release folder as administrator (or \"regsvr32 ASIOSource.dll\")");
#else
            return fail("the ASIO source filter is not registered (" + hex(hr) + ")");
#endif
        }
        if (FAILED(hr)) return fail("cannot create the ASIO source filter: " + hex(hr));
        return true;
    }

    // The filter's own counts: buffers it had to drop because downstream fell behind by more
    // than its ring holds, and buffers the driver's sample positions skipped.
    void printDeliveryStatistics() {
        // Continues the summary line that record() has begun and writes no newline. When the
        // counts cannot be had it prints nothing, and the line still reads as a whole.
        IPLASIOSourceConfig *config = nullptr;
        if (FAILED(m_source->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config)))) return;
        ASIOSourceDeliveryStatistics s = {};
        const HRESULT hr = config->GetDeliveryStatistics(&s);
        config->Release();
        if (FAILED(hr)) return;
        std::fprintf(m_io.out, "; %lld buffers dropped by the filter (ring: at most %ld of %ld queued)",
                     static_cast<long long>(s.buffersDropped), static_cast<long>(s.ringHighWater),
                     static_cast<long>(s.ringSlots));
        // A negative count leaves this part out, while 0 is printed as a real result.
        if (s.driverLostBuffers >= 0)
            std::fprintf(m_io.out, ", %lld lost by the driver", static_cast<long long>(s.driverLostBuffers));
    }

    // The code of an EC_ERRORABORT among the graph's pending events (the other events are
    // dropped); S_OK when none came.
    HRESULT takeAbort() {
        LONG code = 0;
        LONG_PTR param1 = 0;
        // The zero timeout empties the queue without delaying the loop in record(). Events queued
        // behind the abort stay there.
        while (m_graph->nextEvent(std::chrono::milliseconds(0), &code, &param1)) {
            const HRESULT reported = static_cast<HRESULT>(param1);
            // The caller takes S_OK to mean "no abort", so an abort whose parameter is not a
            // failure code is turned into E_FAIL.
            if (code == EC_ERRORABORT) return FAILED(reported) ? reported : E_FAIL;
        }
        return S_OK;
    }

    // The code the graph reported, with the filter's sentence for it when it has one:
    // "0x80040A07: The ASIO driver ... did not start (ASIO error -1000)".
    std::string runError(HRESULT reported) {
        std::string text = hex(reported);
        IPLASIOSourceConfig *config = nullptr;
        if (FAILED(m_source->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config)))) return text;
        HRESULT last = S_OK;
        char sentence[512] = {};
        // The sentence is added only when the filter's last error has the code the graph reported;
        // otherwise it would explain a different failure.
        if (SUCCEEDED(config->GetLastRunError(&last, sentence, sizeof sentence)) && last == reported && sentence[0])
            text += std::string(": ") + sentence;
        config->Release();
        return text;
    }

    // The driver is set before prepareRecording() runs, because the format is then chosen from
    // what the pin lists.
    bool selectDriver() {
        IPLASIOSourceFilter *select = nullptr;
        HRESULT hr = m_source->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&select));
        if (FAILED(hr)) return fail("the ASIO source filter has no IPLASIOSourceFilter: " + hex(hr));
        hr = select->SetDriver(m_options.driver.c_str());
        select->Release();
        if (FAILED(hr)) return fail("the filter refused the driver \"" + m_options.driver + "\": " + hex(hr));
        return prepareRecording();
    }

    // The format chosen on the command line, then the WAV writer.
    bool prepareRecording() {
        std::string error;
        // With no format option the pin is left untouched. Otherwise the format has to be set
        // here, before connect() settles the one the sink receives.
        if (!keepsDefaultFormat(m_options) && !chooseStreamFormat(m_source, m_options, &error)) return fail(error);
        m_sink = CWavSinkFilter::create();
        if (!m_sink) return fail("out of memory");
        return true;
    }

    bool connect() {
        std::string error;
        m_graph = makeRecordingGraph(&error);
        if (!m_graph) return fail(error);
        const HRESULT hr = m_graph->connect(m_source, m_sink, m_sink->inputPin());
        if (FAILED(hr)) return fail("cannot connect the filter's output pin to the WAV writer: " + hex(hr));
        // The output is opened only after the filters are connected, so a failed connection does
        // not touch the file at that path.
        if (!m_sink->openOutput(m_options.output, m_options.timesLog, &error)) return fail(error);
        return true;
    }

    int record() {
        uint32_t formatBytes = 0;
        // The block is laid out as a WAVEFORMATEX: channels at offset 2, rate at 4, bits per
        // sample at 14. The sink owns it, and it is read again for the summary.
        const uint8_t *format = m_sink->format(&formatBytes);
        const uint16_t channels = readU16(format + 2);
        const uint32_t rate = readU32(format + 4);
        const uint16_t bits = readU16(format + 14);
        // Rounded to the nearest whole frame: 2.5 s at 44100 Hz is 110250 frames, and 0.0001 s at
        // 48000 Hz is 4.8, so 5. The limit is set before the graph runs, so that it holds from the
        // first sample on.
        const int64_t limit = std::llround(m_options.seconds * rate);
        m_sink->setFrameLimit(limit);

        const Clock::time_point started = Clock::now();
        HRESULT hr = m_graph->run();
        if (FAILED(hr)) {
            // A failed start may leave one filter already in a new state, so the graph is stopped
            // all the same.
            m_graph->stop();
            fail("the graph did not run: " + hex(hr));
            return 1;
        }
        // The recording ends when it holds the requested frames, however long the driver (or a
        // busy machine) takes to deliver them; it gives up only when no audio arrives at all, or
        // none more, for the patience of each case, or at once when the graph hears that the
        // capture failed (EC_ERRORABORT, the filter's code in its first parameter).
        const Clock::duration firstAudioPatience = seconds(m_options.firstAudioTimeoutSeconds);
        const Clock::duration stallPatience = seconds(m_options.stallTimeoutSeconds);
        // Taken after run() has returned, so the time the start itself took does not count against
        // the patience for the first audio.
        Clock::time_point lastProgress = Clock::now();
        Clock::time_point lastStatus = Clock::time_point();
        int64_t framesSeen = 0;
        bool complete = false;
        HRESULT aborted = S_OK;
        while (!complete && aborted == S_OK) {
            complete = m_sink->waitForFrameLimit(kEventInterval);
            // Events are looked at only while frames are missing, so an abort that comes once the
            // recording is complete does not spoil it.
            if (!complete) aborted = takeAbort();
            const Clock::time_point now = Clock::now();
            const StreamStats stats = m_sink->stats();
            if (m_io.status && now - lastStatus >= kStatusInterval) {
                lastStatus = now;
                const double elapsed = std::chrono::duration<double>(now - started).count();
                std::fprintf(m_io.status, "\r%s ", formatStatusLine(elapsed, stats).c_str());
                std::fflush(m_io.status);
            }
            if (stats.frames() != framesSeen) {
                // Once audio comes, the session runs: the host lists whoever shares it.
                if (framesSeen == 0) announceSharing();
                framesSeen = stats.frames();
                lastProgress = now;
            }
            // With the default 15 s, a driver that delivers nothing is given up 15 s after Run;
            // one whose last new frames were seen 3 s in is given up at about 18 s. Any change in
            // the frame count starts the wait again.
            if (!complete && now - lastProgress >= (framesSeen == 0 ? firstAudioPatience : stallPatience)) break;
        }
        const Clock::time_point stopping = Clock::now();
        // Stopped before the figures are read and the file is finished, so that both cover the
        // same samples.
        hr = m_graph->stop();
        const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopping).count();
        if (m_io.status) std::fprintf(m_io.status, "\n");

        const StreamStats stats = m_sink->stats();
        std::string error;
        // Called before any result is judged, so the file is finished even when the stop failed or
        // the audio fell short.
        const bool written = m_sink->finish(&error);
        int result = 0;
        // A failed stop does not end the report, since the file may still be complete: the summary
        // follows and the exit code becomes 1.
        if (FAILED(hr)) {
            fail("stopping the graph failed: " + hex(hr));
            result = 1;
        }
        if (!written) {
            fail(error);
            return 1;
        }
        if (stats.frames() == 0) {
            fail("the driver \"" + sourceName() + "\" produced no audio (" +
                 (aborted != S_OK ? runError(aborted)
                                  : "none within " + secondsText(m_options.firstAudioTimeoutSeconds) + " of Run") +
                 ")");
            return 1;
        }
        std::fprintf(m_io.out, "%s: %lld frames (%.2f s), %u channel%s, %u-bit %s, %u Hz; %lld samples, %lld gaps",
                     m_options.output.c_str(), static_cast<long long>(stats.frames()),
                     static_cast<double>(stats.frames()) / rate, channels, channels == 1 ? "" : "s", bits,
                     isFloatFormat(format, formatBytes) ? "float" : "PCM", rate,
                     static_cast<long long>(stats.samples()), static_cast<long long>(stats.gaps()));
        if (stats.untimedSamples()) std::fprintf(m_io.out, ", %lld without times", static_cast<long long>(stats.untimedSamples()));
        printDeliveryStatistics();
        std::fprintf(m_io.out, "; stop took %.3f s\n", stopSeconds);
        std::fputs(clockReport(m_source).c_str(), m_io.out);
        // A recording that fell short keeps its file and its summary; the error after them gives
        // the frames reached, the frames wanted and either the abort or the wait that ran out.
        if (stats.frames() < limit) {
            fail("the driver \"" + sourceName() + "\" stopped delivering after " + std::to_string(stats.frames()) +
                 " of " + std::to_string(limit) + " frames (" +
                 (aborted != S_OK ? runError(aborted)
                                  : "none more for " + secondsText(m_options.stallTimeoutSeconds)) +
                 ")");
            return 1;
        }
        return result;
    }

    const RecordOptions &m_options;
    RecorderStreams m_io;
    // The session holds a reference to the source and one to the sink, apart from those the graph
    // takes.
    IBaseFilter *m_source = nullptr;
    CWavSinkFilter *m_sink = nullptr;
    std::unique_ptr<RecordingGraph> m_graph;
};

}  // namespace

int runRecorder(const RecordOptions &options, const RecorderStreams &streams) {
    // S_FALSE, for a thread already initialised, is a success too and needs its own
    // CoUninitialize(). After a failure the run goes on, but nothing is undone at the end.
    const HRESULT com = CoInitialize(nullptr);
    int result = 1;
#ifndef _WIN32
    std::string error;
    // Has to come before the Session, whose CoCreateInstance call finds only classes that are
    // registered.
    if (!registerBundledModules(&error)) {
        std::fprintf(streams.err, "asiorecord: %s\n", error.c_str());
        if (SUCCEEDED(com)) CoUninitialize();
        return 1;
    }
#endif
    {
        // The inner block destroys the Session, and with it releases the COM objects, before
        // CoUninitialize() is called.
        Session session(options, streams);
        result = session.run();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}
