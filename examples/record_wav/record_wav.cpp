// record_wav: records a few seconds from an ASIO driver into a WAV file through the system's
// DirectShow, the way any capture host can. Copy it: it needs only the ASIOSource SDK header
// and the Windows SDK (or mingw-w64) DirectShow headers, and links ole32, oleaut32, strmiids
// and uuid.
//
//   record_wav --list
//   record_wav [--device NAME] [--seconds N] [--rate HZ] [--channels N] [--bits 16|24|32|float] OUT.wav
//
// Each installed ASIO driver is a device of the audio capture category (after ASIOSource.dll
// is registered). Without --device the first ASIO device is taken. The steps:
//   1. list the audio capture devices through the system device enumerator;
//   2. bind the chosen one to its filter (the device names its driver);
//   3. set the format through the output pin's IAMStreamConfig;
//   4. connect source -> Sample Grabber -> Null Renderer, run, and write what the Sample
//      Grabber hands over until N seconds are in the file.
#include <asiosource/asiosource.h>

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The Sample Grabber and the Null Renderer (qedit.dll); not every SDK's import library has them.
const CLSID kClsidSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Releases a COM pointer when it goes out of scope.
template <class T> struct Com {
    T *p = nullptr;
    ~Com() { if (p) p->Release(); }
    T *operator->() const { return p; }
    T **out() { return &p; }
    void **outVoid() { return reinterpret_cast<void **>(&p); }
};

bool failed(HRESULT hr, const char *what)
{
    if (SUCCEEDED(hr)) return false;
    std::fprintf(stderr, "record_wav: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return true;
}

std::string narrow(const wchar_t *text)
{
    char buffer[512] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
    return buffer;
}

struct Device {
    std::string name;
    bool asio = false;   // the device is one of ASIOSource's
    IMoniker *moniker = nullptr;
};

// 1. The devices of the audio capture category, with their names and whether ASIOSource
// serves them (the entry's CLSID value).
std::vector<Device> listDevices()
{
    std::vector<Device> devices;
    Com<ICreateDevEnum> enumerator;
    Com<IEnumMoniker> monikers;
    if (failed(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                enumerator.outVoid()), "the system device enumerator"))
        return devices;
    // S_FALSE: the category has no devices.
    if (enumerator->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.out(), 0) != S_OK)
        return devices;
    IMoniker *moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        Device device;
        device.moniker = moniker;
        Com<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()))) {
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR)
                device.name = narrow(value.bstrVal);
            VariantClear(&value);
            CLSID clsid;
            if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
                SUCCEEDED(CLSIDFromString(value.bstrVal, &clsid)))
                device.asio = IsEqualCLSID(clsid, CLSID_ASIOSource) != FALSE;
            VariantClear(&value);
        }
        devices.push_back(device);
    }
    return devices;
}

IPin *findPin(IBaseFilter *filter, PIN_DIRECTION wanted)
{
    Com<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.out()))) return nullptr;
    IPin *pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
        pin->Release();
    }
    return nullptr;
}

void freeMediaType(AM_MEDIA_TYPE *type)
{
    if (type->cbFormat) CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    CoTaskMemFree(type);
}

// What a format holds, for matching and for messages.
struct Fields {
    unsigned rate = 0, channels = 0, bits = 0;
    bool isFloat = false;
};

Fields fieldsOf(const AM_MEDIA_TYPE &type)
{
    Fields fields;
    if (!type.pbFormat || type.cbFormat < sizeof(WAVEFORMATEX)) return fields;
    const WAVEFORMATEX *wave = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat);
    fields.rate = wave->nSamplesPerSec;
    fields.channels = wave->nChannels;
    fields.bits = wave->wBitsPerSample;
    fields.isFloat = IsEqualGUID(type.subtype, MEDIASUBTYPE_IEEE_FLOAT) != FALSE;
    return fields;
}

std::string describe(const Fields &f)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u Hz, %u channel%s, %u-bit%s", f.rate, f.channels, f.channels == 1 ? "" : "s",
                  f.bits, f.isFloat ? " float" : "");
    return text;
}

// 3. Rate, channels and sample size, each left as the pin's current format has it when 0
// (bits -1: 32-bit float). The pin lists every format it offers (IAMStreamConfig::GetStreamCaps);
// the one that matches is set, or the list is printed.
bool setFormat(IPin *pin, int rate, int channels, int bits)
{
    if (!rate && !channels && !bits) return true;
    Com<IAMStreamConfig> config;
    if (failed(pin->QueryInterface(IID_IAMStreamConfig, config.outVoid()), "IAMStreamConfig")) return false;
    AM_MEDIA_TYPE *type = nullptr;
    if (failed(config->GetFormat(&type), "IAMStreamConfig::GetFormat")) return false;
    Fields wanted = fieldsOf(*type);
    freeMediaType(type);
    if (rate) wanted.rate = static_cast<unsigned>(rate);
    if (channels) wanted.channels = static_cast<unsigned>(channels);
    if (bits) {
        wanted.bits = bits < 0 ? 32 : static_cast<unsigned>(bits);
        wanted.isFloat = bits < 0;
    }

    int count = 0, size = 0;
    if (failed(config->GetNumberOfCapabilities(&count, &size), "IAMStreamConfig::GetNumberOfCapabilities"))
        return false;
    std::vector<BYTE> caps(static_cast<size_t>(size) > sizeof(AUDIO_STREAM_CONFIG_CAPS) ? static_cast<size_t>(size)
                                                                                       : sizeof(AUDIO_STREAM_CONFIG_CAPS));
    std::string offered;
    for (int i = 0; i < count; ++i) {
        if (config->GetStreamCaps(i, &type, caps.data()) != S_OK) continue;
        const Fields listed = fieldsOf(*type);
        if (listed.rate == wanted.rate && listed.channels == wanted.channels && listed.bits == wanted.bits &&
            listed.isFloat == wanted.isFloat) {
            const HRESULT hr = config->SetFormat(type);
            freeMediaType(type);
            return !failed(hr, "IAMStreamConfig::SetFormat");
        }
        offered += "  " + describe(listed) + "\n";
        freeMediaType(type);
    }
    std::fprintf(stderr, "record_wav: the device offers no %s format; it offers:\n%s", describe(wanted).c_str(),
                 offered.c_str());
    return false;
}

// Why the filter ended the capture: the code the graph's EC_ERRORABORT carried and the
// filter's sentence for it (IPLASIOSourceConfig::GetLastRunError).
void printRunError(IBaseFilter *source, HRESULT reported)
{
    char text[512] = {};
    Com<IPLASIOSourceConfig> config;
    HRESULT last = S_OK;
    if (SUCCEEDED(source->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid())) &&
        SUCCEEDED(config->GetLastRunError(&last, text, sizeof text)) && last != reported)
        text[0] = '\0';
    std::fprintf(stderr, "record_wav: the capture failed: 0x%08lX%s%s\n", static_cast<unsigned long>(reported),
                 text[0] ? ": " : "", text);
}

// 4. Writes what the Sample Grabber delivers, up to a number of bytes, into a WAV file.
class WavWriter final : public ISampleGrabberCB {
public:
    bool open(const char *path, const WAVEFORMATEX &format, DWORD bytesWanted)
    {
        m_file = std::fopen(path, "wb");
        if (!m_file) return false;
        m_wanted = bytesWanted;
        m_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const DWORD formatSize = sizeof(WAVEFORMATEX) + (format.wFormatTag == WAVE_FORMAT_PCM ? 0 : format.cbSize);
        writeChunkHeader("RIFF", 0);
        std::fwrite("WAVE", 1, 4, m_file);
        writeChunkHeader("fmt ", formatSize);
        std::fwrite(&format, 1, formatSize, m_file);
        writeChunkHeader("data", 0);
        m_dataOffset = std::ftell(m_file);
        return true;
    }

    // The RIFF and data sizes, once the data is in.
    bool close()
    {
        const DWORD dataSize = m_written;
        const DWORD riffSize = static_cast<DWORD>(m_dataOffset - 8 + dataSize);
        std::fseek(m_file, 4, SEEK_SET);
        std::fwrite(&riffSize, 4, 1, m_file);
        std::fseek(m_file, m_dataOffset - 4, SEEK_SET);
        std::fwrite(&dataSize, 4, 1, m_file);
        const bool ok = std::fclose(m_file) == 0;
        CloseHandle(m_done);
        return ok;
    }

    HANDLE done() const { return m_done; }
    DWORD written() const { return m_written; }

    // Called on the graph's streaming thread; the main thread waits for `done` and watches
    // `written` grow.
    STDMETHODIMP BufferCB(double, BYTE *data, long length) override
    {
        const DWORD written = m_written;
        if (written >= m_wanted) return S_OK;
        const DWORD take = std::min<DWORD>(static_cast<DWORD>(length), m_wanted - written);
        std::fwrite(data, 1, take, m_file);
        m_written = written + take;
        if (written + take >= m_wanted) SetEvent(m_done);
        return S_OK;
    }
    STDMETHODIMP SampleCB(double, IMediaSample *) override { return E_NOTIMPL; }

    // Lives on the stack of main, which outlives the graph.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *out = static_cast<ISampleGrabberCB *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

private:
    void writeChunkHeader(const char *id, DWORD size)
    {
        std::fwrite(id, 1, 4, m_file);
        std::fwrite(&size, 4, 1, m_file);
    }

    FILE *m_file = nullptr;
    HANDLE m_done = nullptr;
    long m_dataOffset = 0;
    DWORD m_wanted = 0;
    std::atomic<DWORD> m_written{0};
};

int record(IMoniker *moniker, const char *path, double seconds, int rate, int channels, int bits)
{
    // 2. The device's filter, with its driver selected.
    Com<IBaseFilter> source;
    if (failed(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, source.outVoid()), "binding the device"))
        return 1;

    Com<IGraphBuilder> graph;
    Com<IBaseFilter> grabberFilter, renderer;
    Com<ISampleGrabber> grabber;
    if (failed(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.outVoid()), "the filter graph manager") ||
        failed(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                grabberFilter.outVoid()), "the Sample Grabber") ||
        failed(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                renderer.outVoid()), "the Null Renderer") ||
        failed(grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.outVoid()), "ISampleGrabber") ||
        failed(graph->AddFilter(source.p, L"ASIO source"), "adding the source") ||
        failed(graph->AddFilter(grabberFilter.p, L"Sample Grabber"), "adding the Sample Grabber") ||
        failed(graph->AddFilter(renderer.p, L"Null Renderer"), "adding the Null Renderer"))
        return 1;

    Com<IPin> sourceOut, grabberIn, grabberOut, rendererIn;
    sourceOut.p = findPin(source.p, PINDIR_OUTPUT);
    grabberIn.p = findPin(grabberFilter.p, PINDIR_INPUT);
    grabberOut.p = findPin(grabberFilter.p, PINDIR_OUTPUT);
    rendererIn.p = findPin(renderer.p, PINDIR_INPUT);
    if (!sourceOut.p || !grabberIn.p || !grabberOut.p || !rendererIn.p) {
        std::fprintf(stderr, "record_wav: a filter has no pin\n");
        return 1;
    }
    if (!setFormat(sourceOut.p, rate, channels, bits)) return 1;

    AM_MEDIA_TYPE audio = {};
    audio.majortype = MEDIATYPE_Audio;
    WavWriter writer;
    if (failed(grabber->SetMediaType(&audio), "ISampleGrabber::SetMediaType") ||
        failed(grabber->SetBufferSamples(FALSE), "ISampleGrabber::SetBufferSamples") ||
        failed(grabber->SetCallback(&writer, 1), "ISampleGrabber::SetCallback") ||
        failed(graph->ConnectDirect(sourceOut.p, grabberIn.p, nullptr), "connecting the source") ||
        failed(graph->ConnectDirect(grabberOut.p, rendererIn.p, nullptr), "connecting the Null Renderer"))
        return 1;

    AM_MEDIA_TYPE connected = {};
    if (failed(grabber->GetConnectedMediaType(&connected), "ISampleGrabber::GetConnectedMediaType")) return 1;
    const WAVEFORMATEX format = *reinterpret_cast<WAVEFORMATEX *>(connected.pbFormat);
    std::vector<BYTE> formatBlock(connected.pbFormat, connected.pbFormat + connected.cbFormat);
    const Fields recorded = fieldsOf(connected);
    CoTaskMemFree(connected.pbFormat);
    if (connected.pUnk) connected.pUnk->Release();

    const DWORD frames = static_cast<DWORD>(seconds * format.nSamplesPerSec);
    if (!writer.open(path, *reinterpret_cast<const WAVEFORMATEX *>(formatBlock.data()), frames * format.nBlockAlign)) {
        std::fprintf(stderr, "record_wav: cannot write %s\n", path);
        return 1;
    }
    std::printf("recording %.1f s: %s\n", seconds, describe(recorded).c_str());

    Com<IMediaControl> control;
    Com<IMediaEvent> events;
    if (failed(graph->QueryInterface(IID_IMediaControl, control.outVoid()), "IMediaControl") ||
        failed(graph->QueryInterface(IID_IMediaEvent, events.outVoid()), "IMediaEvent") ||
        failed(control->Run(), "running the graph")) {
        writer.close();
        return 1;
    }
    // Until N seconds of audio are in the file, however long the device takes to start; a
    // device that sends nothing for 15 s is given up on, and a capture the filter ends (the
    // graph's EC_ERRORABORT) at once.
    const DWORD stepMs = 100, patienceMs = 15000;
    DWORD seen = 0, quietMs = 0;
    HRESULT aborted = S_OK;
    bool complete = false;
    while (!(complete = WaitForSingleObject(writer.done(), stepMs) == WAIT_OBJECT_0)) {
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        while (aborted == S_OK && events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
            if (code == EC_ERRORABORT) aborted = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
            events->FreeEventParams(code, param1, param2);
        }
        if (aborted != S_OK) break;
        const DWORD now = writer.written();
        quietMs = now == seen ? quietMs + stepMs : 0;
        seen = now;
        if (quietMs >= patienceMs) break;
    }
    control->Stop();
    const DWORD written = writer.written();
    if (!writer.close()) {
        std::fprintf(stderr, "record_wav: writing %s failed\n", path);
        return 1;
    }
    if (aborted != S_OK) printRunError(source.p, aborted);
    if (!complete) {
        std::fprintf(stderr, "record_wav: the device delivered %lu of %lu bytes (no sound? see the user guide)\n",
                     static_cast<unsigned long>(written), static_cast<unsigned long>(frames * format.nBlockAlign));
        return 1;
    }
    std::printf("wrote %s: %lu frames\n", path, static_cast<unsigned long>(frames));
    return 0;
}

int usage()
{
    std::fputs("usage: record_wav --list\n"
               "       record_wav [--device NAME] [--seconds N] [--rate HZ] [--channels N] [--bits 16|24|32|float] OUT.wav\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool list = false;
    const char *deviceName = nullptr, *path = nullptr;
    double seconds = 5;
    int rate = 0, channels = 0, bits = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list") list = true;
        else if (arg == "--device" && hasValue) deviceName = argv[++i];
        else if (arg == "--seconds" && hasValue) seconds = std::atof(argv[++i]);
        else if (arg == "--rate" && hasValue) rate = std::atoi(argv[++i]);
        else if (arg == "--channels" && hasValue) channels = std::atoi(argv[++i]);
        else if (arg == "--bits" && hasValue) {
            const std::string value = argv[++i];
            bits = value == "float" ? -1 : std::atoi(value.c_str());
            if (bits != -1 && bits != 16 && bits != 24 && bits != 32) return usage();
        }
        else if (arg[0] != '-' && !path) path = argv[i];
        else return usage();
    }
    if (!list && (!path || seconds <= 0)) return usage();

    if (failed(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx")) return 1;
    int result = 0;
    {
        std::vector<Device> devices = listDevices();
        Device *chosen = nullptr;
        for (Device &device : devices) {
            if (list) std::printf("%s%s\n", device.name.c_str(), device.asio ? "  [ASIO]" : "");
            const bool wanted = deviceName ? device.name == deviceName : device.asio;
            if (wanted && !chosen) chosen = &device;
        }
        if (!list) {
            if (!chosen) {
                std::fprintf(stderr, "record_wav: no %s%s%s among the audio capture devices; is ASIOSource.dll "
                             "registered (install.cmd) and the driver installed?\n",
                             deviceName ? "device \"" : "ASIO device", deviceName ? deviceName : "",
                             deviceName ? "\"" : "");
                result = 1;
            } else {
                std::printf("device: %s\n", chosen->name.c_str());
                result = record(chosen->moniker, path, seconds, rate, channels, bits);
            }
        }
        for (Device &device : devices) device.moniker->Release();
    }
    CoUninitialize();
    return result;
}
