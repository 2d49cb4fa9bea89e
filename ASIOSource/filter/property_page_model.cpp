/*
 * Stands between the property page and the filter: it reads the filter's interfaces into lists and
 * lines of text, and carries the user's choices back. attach() collects the interfaces and then
 * calls refresh(), which rebuilds the driver, format and channel lists from the filter's present
 * state. apply() sends a selection in the order driver, format, first input, stops at the first
 * refusal and refreshes whatever the outcome. The indexes in a selection refer to the lists of the
 * latest refresh, so they lose their meaning after the next one. detach() gives up the interfaces
 * and the media types.
 */
#include "ASIOSource/filter/property_page_model.h"

#include "ASIOSource/asio/driver_routes.h"
#include "baseclasses/baseclasses.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Takes the pointer by reference so that the member itself becomes null. That lets detach() run
// repeatedly, or after a partly failed attach(), without releasing anything twice.
template <typename T>
void releaseAndClear(T *&p)
{
    if (p != nullptr)
        p->Release();
    p = nullptr;
}

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it there on a definition.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    // vsnprintf cuts longer text to 255 characters and the terminator.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// An HRESULT as its 32 bits, which a long of 64 bits would sign-extend.
unsigned long hexCode(HRESULT hr) { return static_cast<unsigned long>(static_cast<uint32_t>(hr)); }

// The user's reading of a refusal from the filter.
std::string reasonOf(HRESULT hr, const char *what)
{
    // `what` is the noun placed in the sentence, such as "format". A code without its own case is
    // shown in hex: E_FAIL reads "(error 0x80004005)".
    switch (hr) {
    case VFW_E_NOT_STOPPED:
        return "Stop the graph first: the driver, channels and format change only while it is stopped.";
    case VFW_E_ALREADY_CONNECTED:
        return printed("The output pin is connected: disconnect it to change the %s.", what);
    case E_INVALIDARG:
    case VFW_E_INVALIDMEDIATYPE:
        return printed("The driver cannot give this %s.", what);
    default:
        return printed("The %s could not be changed (error 0x%08lX).", what, hexCode(hr));
    }
}

}  // namespace

std::vector<std::string> inputRangeLabels(int channels, int inputs)
{
    std::vector<std::string> labels;
    // Without this, zero channels would pass the loop's test and yield labels such as "Inputs 1-0
    // of 4".
    if (channels <= 0)
        return labels;
    // A label's index is its zero-based first input, and firstInputFor() relies on that. Two
    // channels of 4 inputs give starts 0, 1 and 2: "Inputs 1-2 of 4", "Inputs 2-3 of 4" and
    // "Inputs 3-4 of 4". More channels than inputs give an empty list.
    for (int start = 0; start + channels <= inputs; ++start)
        labels.push_back(channels == 1 ? printed("Input %d of %d", start + 1, inputs)
                                       : printed("Inputs %d-%d of %d", start + 1, start + channels, inputs));
    return labels;
}

std::string formatLabel(const CaptureFormat &format)
{
    return printed("%d Hz, %d channel%s, %d-bit %s", format.rate, format.channels, format.channels == 1 ? "" : "s",
                   format.bits, format.isFloat ? "float" : "PCM");
}

PropertyPageModel::~PropertyPageModel() { detach(); }

HRESULT PropertyPageModel::attach(IUnknown *object)
{
    // Drops the previous object's references first, since the queries below overwrite the member
    // pointers.
    detach();
    if (object == nullptr)
        return E_POINTER;
    HRESULT hr = object->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&m_config));
    if (SUCCEEDED(hr))
        hr = object->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&m_selector));
    if (SUCCEEDED(hr))
        hr = object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&m_filter));
    IEnumPins *pins = nullptr;
    if (SUCCEEDED(hr))
        hr = m_filter->EnumPins(&pins);
    IPin *pin = nullptr;
    // Next() answers S_FALSE, a success code, when there is no pin, so anything but S_OK is turned
    // into a failure before `pin` is used.
    if (SUCCEEDED(hr))
        hr = pins->Next(1, &pin, nullptr) == S_OK ? S_OK : E_NOINTERFACE;
    if (SUCCEEDED(hr))
        hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&m_stream));
    // Both were needed only to reach the stream interface, which holds its own reference.
    releaseAndClear(pin);
    releaseAndClear(pins);
    // The meters are the page's only use of it: a filter without it shows none.
    if (SUCCEEDED(hr) && FAILED(object->QueryInterface(IID_IASIOSourceLevels, reinterpret_cast<void **>(&m_levels))))
        m_levels = nullptr;
    if (FAILED(hr)) {
        // Releases whichever interfaces were obtained before the failure, so the model is either
        // fully attached or empty.
        detach();
        return hr;
    }
    refresh();
    return S_OK;
}

void PropertyPageModel::clearFormats()
{
    // The media types are raw pointers that the vector does not free, so they must go before the
    // entries do.
    for (PageFormatChoice &choice : m_formats)
        DeleteMediaType(choice.type);
    m_formats.clear();
}

void PropertyPageModel::detach()
{
    clearFormats();
    m_drivers.clear();
    m_inputRanges.clear();
    m_selectedDriver = -1;
    m_firstInput = 0;
    m_driverInputs = 0;
    releaseAndClear(m_levels);
    releaseAndClear(m_stream);
    releaseAndClear(m_filter);
    releaseAndClear(m_selector);
    releaseAndClear(m_config);
}

void PropertyPageModel::refresh()
{
    if (!attached())
        return;
    char selected[kDisplayNameBytes] = {};
    m_config->GetSelectedDriver(selected, sizeof selected);
    m_drivers.clear();
    // Stays -1 when the filter's selected driver is not among the reachable ones.
    m_selectedDriver = -1;
    for (const CatalogueDriver &driver : reachableDrivers()) {
        // The size before the push is the index this driver is about to get: the third one is 2.
        if (std::strcmp(driver.displayName, selected) == 0)
            m_selectedDriver = static_cast<int>(m_drivers.size());
        m_drivers.emplace_back(driver.displayName);
    }
    clearFormats();
    int count = 0, size = 0;
    // GetStreamCaps writes a structure of the reported size into `caps`, so a different size must
    // not go further.
    if (SUCCEEDED(m_stream->GetNumberOfCapabilities(&count, &size)) && size == sizeof(AUDIO_STREAM_CONFIG_CAPS)) {
        for (int i = 0; i < count; ++i) {
            AUDIO_STREAM_CONFIG_CAPS caps{};
            PageFormatChoice choice;
            // Tests for S_OK exactly, because S_FALSE, a success code, means the index is too
            // high.
            if (m_stream->GetStreamCaps(i, &choice.type, reinterpret_cast<BYTE *>(&caps)) != S_OK)
                continue;
            // A skipped entry shifts the later ones, so an index into m_formats need not equal the
            // pin's capability index. apply() therefore passes the stored media type and not a
            // number.
            if (!formatOfMediaType(*choice.type, &choice.format)) {
                DeleteMediaType(choice.type);
                continue;
            }
            choice.label = formatLabel(choice.format);
            // The copy in the list shares the type pointer and becomes its owner; clearFormats()
            // frees it.
            m_formats.push_back(choice);
        }
    }
    PLASIODriverFacts facts{};
    LONG first = 0;
    m_config->GetFirstInputChannel(&first);
    m_firstInput = static_cast<int>(first);
    // With no facts the count is 0, which leaves the channel list empty.
    m_driverInputs = SUCCEEDED(m_config->GetDriverFacts(&facts)) ? static_cast<int>(facts.inputChannels) : 0;
    m_inputRanges = inputRangesFor(0);
}

std::vector<std::string> PropertyPageModel::inputRangesFor(int format) const
{
    // An index outside the list counts as one channel, so each input is offered separately.
    const int channels = format >= 0 && format < static_cast<int>(m_formats.size())
                             ? m_formats[static_cast<size_t>(format)].format.channels
                             : 1;
    return inputRangeLabels(channels, m_driverInputs);
}

int PropertyPageModel::firstInputFor(int format) const
{
    const int ranges = static_cast<int>(inputRangesFor(format).size());
    // With 4 inputs and first input 3, a stereo format has 3 ranges, so min(3, 2) selects the
    // last, "Inputs 3-4 of 4". Returns -1 when there is nothing to select.
    return ranges == 0 ? -1 : std::min(m_firstInput, ranges - 1);
}

std::string PropertyPageModel::liveLine() const
{
    PLASIODriverFacts facts{};
    if (!attached() || FAILED(m_config->GetDriverFacts(&facts)))
        return "No driver selected.";
    // Keeps the divisions below defined when the rate is 0. At 48000 Hz, 480 frames give 10.0 ms.
    const double rate = facts.sampleRate > 0 ? facts.sampleRate : 1;
    std::string line = printed("Driver: %d Hz, buffer %d frames (%.1f ms), latency in %d / out %d frames (%.1f ms)",
                               static_cast<int>(facts.sampleRate), static_cast<int>(facts.preferredBufferFrames),
                               1000.0 * facts.preferredBufferFrames / rate, static_cast<int>(facts.inputLatencyFrames),
                               static_cast<int>(facts.outputLatencyFrames), 1000.0 * facts.inputLatencyFrames / rate);
    PLASIOClockStatistics clock{};
    if (SUCCEEDED(m_config->GetClockStatistics(&clock)) && clock.timingKnown)
        line += printed("\nClock %+.1f ppm, jitter %.0f us, %lld buffers", clock.driverRatePpm,
                        clock.jitterMicroseconds, static_cast<long long>(clock.timingUpdates));
    ASIOSourceDeliveryStatistics delivery{};
    if (SUCCEEDED(m_config->GetDeliveryStatistics(&delivery)) && delivery.buffersCaptured > 0)
        line += printed("\nDelivered %lld of %lld buffers, dropped %lld, ring %d of %d",
                        static_cast<long long>(delivery.buffersDelivered),
                        static_cast<long long>(delivery.buffersCaptured),
                        static_cast<long long>(delivery.buffersDropped), static_cast<int>(delivery.ringHighWater),
                        static_cast<int>(delivery.ringSlots));
    return line;
}

std::string PropertyPageModel::lastRunErrorLine() const
{
    HRESULT result = S_OK;
    char text[512] = {};
    if (!attached() || FAILED(m_config->GetLastRunError(&result, text, sizeof text)) || result == S_OK)
        return "";
    return printed("Last run: %s (0x%08lX)", text[0] != 0 ? text : "it failed", hexCode(result));
}

int PropertyPageModel::readLevels(MeterReading *readings, int capacity, int elapsedMs)
{
    return m_levels != nullptr ? m_levels->ReadLevels(readings, capacity, elapsedMs) : 0;
}

HRESULT PropertyPageModel::apply(const PageSelection &selection, std::string *why)
{
    why->clear();
    if (!attached())
        return E_UNEXPECTED;
    FILTER_STATE state = State_Stopped;
    // A timeout of 0 asks for the state without waiting. This comes before any setter, so a
    // refusal here changes nothing.
    if (SUCCEEDED(m_filter->GetState(0, &state)) && state != State_Stopped) {
        *why = reasonOf(VFW_E_NOT_STOPPED, "driver");
        return VFW_E_NOT_STOPPED;
    }
    HRESULT hr = S_OK;
    // A format the user picked from the old driver's list is asked of the new one too.
    const bool formatChosen = selection.format > 0 && selection.format < static_cast<int>(m_formats.size());
    // Entry 0 is the current format, so only a higher index counts as a choice. The format and a
    // copy of its type are taken now, independent of the list.
    CaptureFormat wanted = formatChosen ? m_formats[selection.format].format : CaptureFormat{};
    AM_MEDIA_TYPE *wantedType = formatChosen ? CreateMediaType(m_formats[selection.format].type) : nullptr;
    if (selection.driver >= 0 && selection.driver < static_cast<int>(m_drivers.size()) &&
        selection.driver != m_selectedDriver) {
        // Reached only for a driver other than the current one. A refusal skips the format and
        // channel steps below.
        hr = m_selector->SetDriver(m_drivers[selection.driver].c_str());
        if (FAILED(hr))
            *why = reasonOf(hr, "driver");
    }
    if (SUCCEEDED(hr) && formatChosen) {
        // The range starts at the first input while the format changes, so that a wider
        // format fits; the chosen start follows.
        m_config->SetFirstInputChannel(0);
        hr = wantedType != nullptr ? m_stream->SetFormat(wantedType) : E_OUTOFMEMORY;
        if (FAILED(hr))
            *why = reasonOf(hr, "format") + " (" + formatLabel(wanted) + ")";
    }
    DeleteMediaType(wantedType);
    // m_selectedDriver still holds the old driver until refresh(), so this must be worked out
    // before it.
    const bool driverChanged = selection.driver >= 0 && selection.driver != m_selectedDriver;
    // A chosen format has moved the start to 0, so it is set again even when the user left it
    // alone. After a driver change it is not set, since the picked range was listed for the old
    // driver's inputs.
    if (SUCCEEDED(hr) && (formatChosen || selection.firstInput != m_firstInput) && !driverChanged) {
        hr = m_config->SetFirstInputChannel(selection.firstInput);
        if (FAILED(hr))
            *why = reasonOf(hr, "channels");
    }
    // Runs after a refusal too, because an earlier step may have taken: the driver may have
    // changed although the format was refused.
    refresh();
    return hr;
}

HRESULT PropertyPageModel::showControlPanel(std::string *why)
{
    why->clear();
    if (!attached())
        return E_UNEXPECTED;
    const HRESULT hr = m_config->ShowDriverControlPanel();
    // The two codes with a known cause are tested before the general failure, which would also
    // match them.
    if (hr == E_NOTIMPL)
        *why = "This driver has no control panel.";
    else if (hr == VFW_E_WRONG_STATE)
        *why = "Another filter is capturing from the driver.";
    else if (FAILED(hr))
        *why = m_selectedDriver < 0 ? "Select a driver and apply first." : "The driver could not open its control panel.";
    return hr;
}
