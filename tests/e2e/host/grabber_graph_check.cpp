// The filter in a graph of the system's filter graph manager with the system's Sample Grabber
// and Null Renderer. Three sessions, each from a fresh start of capture:
//   1. run, pause, run again, stop;
//   2. pause from stopped (the renderer holds the first sample and the delivery waits), stop;
//   3. run and stop at once.
// Session 1 runs each time until a quarter second of audio has passed the grabber (however
// long that takes), session 2 until the first sample. Each session's grabbed samples go to
// <prefix>-<n>.wav with their times in <prefix>-<n>-times.txt, for the recording checker,
// which checks their exact PCM and that their times run without a gap. Every Stop must return
// promptly.
#include "ASIOSource/asio/buffer_sink.h"
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "tests/e2e/host/check_log.h"
#include "tests/e2e/host/grabbed_samples.h"
#include "tests/e2e/host/patience.h"
#include "tools/asio_record/recording_graph.h"

#include <qedit.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The system's Sample Grabber and Null Renderer (qedit), by their published identifiers.
// {C1F400A0-3F08-11D3-9F0B-006008039E37}
const CLSID kClsidSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// A Stop that takes longer than this has hung on something.
constexpr std::chrono::seconds kPromptStop(5);

// Called on the streaming thread for every sample that passes the grabber.
class Grabber final : public ISampleGrabberCB {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *out = static_cast<ISampleGrabberCB *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the checking function's stack for the graph's whole life.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample *sample) override {
        GrabbedSample g = grabSample(sample);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back(std::move(g));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE *, LONG) override { return E_NOTIMPL; }

    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples.size();
    }

    size_t bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t total = 0;
        for (const GrabbedSample &s : m_samples) total += s.bytes.size();
        return total;
    }

    std::vector<GrabbedSample> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<GrabbedSample> samples;
        samples.swap(m_samples);
        return samples;
    }

private:
    std::mutex m_mutex;
    std::vector<GrabbedSample> m_samples;
};

template <typename T>
void release(T *&p) {
    if (p) p->Release();
    p = nullptr;
}

void timedStop(CheckLog &log, IMediaControl *control, const std::string &what) {
    const auto begin = std::chrono::steady_clock::now();
    const HRESULT hr = control->Stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    char text[96];
    std::snprintf(text, sizeof text, " returns promptly (%.3f s, 0x%08X)", std::chrono::duration<double>(took).count(),
                  static_cast<unsigned>(hr));
    log.expect(SUCCEEDED(hr) && took < kPromptStop, "Stop " + what + text);
}

// The filter, the system's Sample Grabber taking audio of `subtype` and its Null Renderer in a
// graph of the system's filter graph manager, connected; released with the object.
struct GrabberGraph {
    IGraphBuilder *graph = nullptr;
    IMediaControl *control = nullptr;
    IBaseFilter *source = nullptr, *grabberFilter = nullptr, *renderer = nullptr;
    ISampleGrabber *sampleGrabber = nullptr;
    IPin *sourceOut = nullptr, *grabberIn = nullptr, *grabberOut = nullptr, *rendererIn = nullptr;
    AM_MEDIA_TYPE announced = {}, grabbed = {};

    // With `bits` nonzero the format is chosen through IPLLiveAudioSource::SetFormat after
    // SetDriver, before connecting: 2 channels at 44100 Hz.
    bool build(CheckLog &log, const std::string &driver, Grabber &grabber, const GUID &subtype, int bits = 0,
               bool isFloat = false) {
        bool ready =
            log.expectHr(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                          reinterpret_cast<void **>(&graph)),
                         S_OK, "the system's filter graph manager") &&
            log.expectHr(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)), S_OK,
                         "IMediaControl") &&
            log.expectHr(CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&source)),
                         S_OK, "the ASIO source filter") &&
            log.expectHr(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&grabberFilter)),
                         S_OK, "the system's Sample Grabber") &&
            log.expectHr(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&renderer)),
                         S_OK, "the system's Null Renderer");
        if (ready) {
            IPLASIOSourceFilter *select = nullptr;
            ready = SUCCEEDED(source->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&select))) &&
                    log.expectHr(select->SetDriver(driver.c_str()), S_OK, "SetDriver(\"" + driver + "\")");
            release(select);
        }
        if (ready && bits != 0) {
            IPLLiveAudioSource *format = nullptr;
            ready = SUCCEEDED(source->QueryInterface(IID_IPLLiveAudioSource, reinterpret_cast<void **>(&format))) &&
                    log.expectHr(format->SetFormat(2, bits, 44100, isFloat ? 1 : 0), S_OK,
                                 "SetFormat(2, " + std::to_string(bits) + ", 44100, " + (isFloat ? "1" : "0") + ")");
            release(format);
        }
        if (ready) {
            grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void **>(&sampleGrabber));
            AM_MEDIA_TYPE wanted = {};
            wanted.majortype = MEDIATYPE_Audio;
            wanted.subtype = subtype;
            ready = sampleGrabber && SUCCEEDED(sampleGrabber->SetMediaType(&wanted)) &&
                    SUCCEEDED(sampleGrabber->SetBufferSamples(FALSE)) && SUCCEEDED(sampleGrabber->SetOneShot(FALSE)) &&
                    log.expectHr(sampleGrabber->SetCallback(&grabber, 0), S_OK, "the grabber calls SampleCB");
        }
        if (ready) {
            graph->AddFilter(source, L"ASIO source");
            graph->AddFilter(grabberFilter, L"Sample Grabber");
            graph->AddFilter(renderer, L"Null Renderer");
            sourceOut = findPin(source, PINDIR_OUTPUT);
            grabberIn = findPin(grabberFilter, PINDIR_INPUT);
            grabberOut = findPin(grabberFilter, PINDIR_OUTPUT);
            rendererIn = findPin(renderer, PINDIR_INPUT);
            ready = sourceOut && grabberIn && grabberOut && rendererIn &&
                    log.expectHr(graph->ConnectDirect(sourceOut, grabberIn, nullptr), S_OK,
                                 "the filter's output connects to the Sample Grabber") &&
                    log.expectHr(graph->ConnectDirect(grabberOut, rendererIn, nullptr), S_OK,
                                 "the Sample Grabber connects to the Null Renderer");
        }
        if (ready) {
            ready = log.expectHr(sourceOut->ConnectionMediaType(&announced), S_OK, "the filter's connection type") &&
                    log.expectHr(sampleGrabber->GetConnectedMediaType(&grabbed), S_OK, "the grabber's connection type");
        }
        if (ready) {
            ready = log.expect(IsEqualGUID(announced.majortype, grabbed.majortype) &&
                                   IsEqualGUID(announced.subtype, grabbed.subtype) &&
                                   announced.cbFormat == grabbed.cbFormat &&
                                   std::memcmp(announced.pbFormat, grabbed.pbFormat, announced.cbFormat) == 0,
                               "the grabber receives the announced type");
        }
        return ready;
    }

    // The connection's wave format says `channels`, `bits` and `rate` under `subtype`.
    bool announces(const GUID &subtype, int channels, int bits, int rate) const {
        const WAVEFORMATEX *wave = reinterpret_cast<const WAVEFORMATEX *>(announced.pbFormat);
        return IsEqualGUID(announced.majortype, MEDIATYPE_Audio) && IsEqualGUID(announced.subtype, subtype) &&
               IsEqualGUID(announced.formattype, FORMAT_WaveFormatEx) && wave && wave->nChannels == channels &&
               wave->nSamplesPerSec == static_cast<DWORD>(rate) && wave->wBitsPerSample == bits;
    }

    ~GrabberGraph() {
        if (announced.pbFormat) CoTaskMemFree(announced.pbFormat);
        if (grabbed.pbFormat) CoTaskMemFree(grabbed.pbFormat);
        release(sourceOut);
        release(grabberIn);
        release(grabberOut);
        release(rendererIn);
        if (sampleGrabber) sampleGrabber->SetCallback(nullptr, 0);
        release(sampleGrabber);
        release(renderer);
        release(grabberFilter);
        release(source);
        release(control);
        release(graph);
    }
};

}  // namespace

int checkGrabberGraph(CheckLog &log, const std::string &driver, const std::string &outputPrefix) {
    Grabber grabber;
    GrabberGraph g;
    if (g.build(log, driver, grabber, MEDIASUBTYPE_PCM)) {
        IMediaControl *control = g.control;
        const AM_MEDIA_TYPE &announced = g.announced;
        log.expect(g.announces(MEDIASUBTYPE_PCM, 2, 16, 44100), "the filter announces 2 channels of 16-bit PCM at 44100 Hz");

        // A quarter second of 2 x 16-bit frames at 44100 Hz, the least each run of session 1
        // grabs; the recording checker's lower bound for the session is twice this.
        constexpr size_t kRunBytes = 11025 * 4;
        log.expect(SUCCEEDED(control->Run()), "session 1: Run");
        log.expect(waitUntil([&] { return grabber.bytes() >= kRunBytes; }), "session 1: a quarter second arrives");
        const HRESULT paused = control->Pause();
        log.expect(SUCCEEDED(paused), "session 1: Pause while running");
        std::this_thread::sleep_for(300ms);
        const size_t beforeRunAgain = grabber.bytes();
        log.expect(SUCCEEDED(control->Run()), "session 1: Run again");
        log.expect(waitUntil([&] { return grabber.bytes() >= beforeRunAgain + kRunBytes; }),
                   "session 1: a quarter second more arrives after Run again");
        timedStop(log, control, "after run, pause, run");
        const std::vector<GrabbedSample> first = grabber.take();
        log.expect(!first.empty(), "session 1 grabbed " + std::to_string(first.size()) + " samples");
        writeSession(log, first, announced, outputPrefix, 1);

        log.expect(SUCCEEDED(control->Pause()), "session 2: Pause from stopped");
        log.expect(waitUntil([&] { return grabber.count() > 0; }), "session 2: the first sample arrives while paused");
        std::this_thread::sleep_for(300ms);
        timedStop(log, control, "while paused, with the renderer holding a sample");
        const std::vector<GrabbedSample> second = grabber.take();
        log.expect(!second.empty(), "session 2 grabbed " + std::to_string(second.size()) + " samples");
        writeSession(log, second, announced, outputPrefix, 2);

        log.expect(SUCCEEDED(control->Run()), "session 3: Run");
        std::this_thread::sleep_for(100ms);
        timedStop(log, control, "right after Run");
        writeSession(log, grabber.take(), announced, outputPrefix, 3);
    }
    return log.failures();
}

namespace {

// Each sample type of the simulated driver into 16 bits and a wider format; the two commonest
// types into every format, and one session whose inputs differ in type.
struct FormatSession {
    const char *sampleType;  // SIMASIO_SAMPLE_TYPE
    const char *inputTypes;  // SIMASIO_INPUT_SAMPLE_TYPES
    int bits;
    bool isFloat;
};

const FormatSession kFormatSessions[] = {
    {"Int16LSB", "", 16, false},   {"Int16LSB", "", 24, false},   {"Int16MSB", "", 16, false},
    {"Int16MSB", "", 32, false},   {"Int24LSB", "", 16, false},   {"Int24LSB", "", 24, false},
    {"Int24MSB", "", 16, false},   {"Int24MSB", "", 32, true},    {"Int32LSB", "", 16, false},
    {"Int32LSB", "", 24, false},   {"Int32LSB", "", 32, false},   {"Int32LSB", "", 32, true},
    {"Int32MSB", "", 16, false},   {"Int32MSB", "", 24, false},   {"Float32LSB", "", 16, false},
    {"Float32LSB", "", 24, false}, {"Float32LSB", "", 32, false}, {"Float32LSB", "", 32, true},
    {"Float32MSB", "", 16, false}, {"Float32MSB", "", 32, true},  {"Float64LSB", "", 16, false},
    {"Float64LSB", "", 32, false}, {"Float64MSB", "", 16, false}, {"Float64MSB", "", 32, true},
    {"Int32LSB16", "", 16, false}, {"Int32LSB16", "", 24, false}, {"Int32LSB18", "", 16, false},
    {"Int32LSB18", "", 32, true},  {"Int32LSB20", "", 16, false}, {"Int32LSB20", "", 32, false},
    {"Int32LSB24", "", 16, false}, {"Int32LSB24", "", 24, false}, {"Int32MSB16", "", 16, false},
    {"Int32MSB16", "", 32, true},  {"Int32MSB18", "", 16, false}, {"Int32MSB18", "", 24, false},
    {"Int32MSB20", "", 16, false}, {"Int32MSB20", "", 32, false}, {"Int32MSB24", "", 16, false},
    {"Int32MSB24", "", 32, true},  {"Int32LSB", "Float32LSB,Int24MSB", 16, false},
    {"Int32LSB", "Float64MSB,Int16LSB", 32, true},
};

// How many samples a session waits for before it stops: a few buffers past the first.
constexpr size_t kSessionSamples = 4;

}  // namespace

int checkGrabbedFormats(CheckLog &log, const std::string &driver, const std::string &outputDirectory) {
    for (const FormatSession &session : kFormatSessions) {
        SetEnvironmentVariableA("SIMASIO_SAMPLE_TYPE", session.sampleType);
        SetEnvironmentVariableA("SIMASIO_INPUT_SAMPLE_TYPES", *session.inputTypes ? session.inputTypes : nullptr);
        const std::string types = *session.inputTypes ? session.inputTypes : session.sampleType;
        const std::string output = session.isFloat ? "float" : std::to_string(session.bits);
        Grabber grabber;
        GrabberGraph g;
        if (!g.build(log, driver, grabber, session.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM, session.bits,
                     session.isFloat))
            continue;
        log.expect(g.announces(session.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM, 2, session.bits, 44100),
                   types + " into " + output + ": the connection has the chosen format");
        log.expect(SUCCEEDED(g.control->Run()), types + " into " + output + ": Run");
        waitUntil([&] { return grabber.count() >= kSessionSamples; });
        timedStop(log, g.control, types + " into " + output);
        const std::vector<GrabbedSample> samples = grabber.take();
        log.expect(samples.size() >= kSessionSamples,
                   types + " into " + output + ": " + std::to_string(samples.size()) + " samples");
        // <directory>/<types>-<output>-1.wav, the name the checking step reads the format from.
        std::string name = types;
        for (char &c : name)
            if (c == ',') c = '+';
        writeSession(log, samples, g.announced, outputDirectory + "\\" + name + "-" + output, 1);
    }
    SetEnvironmentVariableA("SIMASIO_SAMPLE_TYPE", nullptr);
    SetEnvironmentVariableA("SIMASIO_INPUT_SAMPLE_TYPES", nullptr);
    return log.failures();
}
