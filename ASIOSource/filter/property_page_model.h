// What the filter's property page shows and does, without its window: the choices of its
// lists read from the filter's interfaces, the text of its live line, and Apply with the
// reason it gives when it cannot. The Win32 page (property_page.cpp) only draws this.
#pragma once

#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/filter/capture_formats.h"
#include "ASIOSource/filter/channel_levels.h"
#include "platform/platform.h"

#include <string>
#include <vector>

struct PageFormatChoice {
    std::string label;  // "48000 Hz, 2 channels, 16-bit PCM"
    CaptureFormat format;
    AM_MEDIA_TYPE *type = nullptr;  // the pin's own capability, owned by the model
};

// The page's wishes at Apply: indexes into the model's lists.
struct PageSelection {
    int driver = -1;      // into drivers(); -1 keeps the selected one
    int format = 0;       // into formats(); 0 is the pin's current format
    int firstInput = 0;   // into inputRanges()
};

class PropertyPageModel {
public:
    PropertyPageModel() = default;
    ~PropertyPageModel();
    PropertyPageModel(const PropertyPageModel &) = delete;
    PropertyPageModel &operator=(const PropertyPageModel &) = delete;

    // Takes the filter (any of its interfaces) and reads the choices. E_NOINTERFACE for an
    // object that is not the ASIO source.
    HRESULT attach(IUnknown *object);
    void detach();
    bool attached() const { return m_config != nullptr; }
    // Reads the lists and the current selection again.
    void refresh();

    // The reachable drivers' display names, and the one the filter selected (-1: none).
    const std::vector<std::string> &drivers() const { return m_drivers; }
    int selectedDriver() const { return m_selectedDriver; }
    // The pin's capabilities; entry 0 is its current format.
    const std::vector<PageFormatChoice> &formats() const { return m_formats; }
    // The captured range for each possible first input ("Inputs 1-2 of 4"), and the current one.
    const std::vector<std::string> &inputRanges() const { return m_inputRanges; }
    int firstInput() const { return m_firstInput; }
    // The ranges the format at `format` (into formats()) could capture, so that the page's
    // Channels list follows the format the user picks before Apply.
    std::vector<std::string> inputRangesFor(int format) const;
    // The entry of inputRangesFor(format) to select for the current first input: the same
    // first input where it still fits, else the last range that does.
    int firstInputFor(int format) const;

    // The driver's rate, buffer size and latency, the clock's figures and the delivery's
    // counts, a line each (the last two once a run has them).
    std::string liveLine() const;
    // Why the last start failed or the last run ended, with its code; empty when neither.
    std::string lastRunErrorLine() const;
    // The meters' readings of the delivered channels (IASIOSourceLevels::ReadLevels); 0 when
    // none were delivered.
    int readLevels(MeterReading *readings, int capacity, int elapsedMs);

    // Selects the driver, the format and the first input. S_OK when all took; otherwise the
    // first refusal, with `why` saying it for the user (nothing is changed when the filter is
    // not stopped).
    HRESULT apply(const PageSelection &selection, std::string *why);
    // Opens the selected driver's control panel; `why` says it when that fails.
    HRESULT showControlPanel(std::string *why);

private:
    void clearFormats();

    IPLASIOSourceConfig *m_config = nullptr;
    IPLASIOSourceFilter *m_selector = nullptr;
    IBaseFilter *m_filter = nullptr;
    IAMStreamConfig *m_stream = nullptr;
    IASIOSourceLevels *m_levels = nullptr;
    int m_driverInputs = 0;
    std::vector<std::string> m_drivers;
    int m_selectedDriver = -1;
    std::vector<PageFormatChoice> m_formats;
    std::vector<std::string> m_inputRanges;
    int m_firstInput = 0;
};

// The ranges of `channels` adjacent inputs of a driver with `inputs`, by first input, as the
// Channels list shows them ("Inputs 1-2 of 4", "Input 3 of 4").
std::vector<std::string> inputRangeLabels(int channels, int inputs);

// The label of a wave format as the page lists it.
std::string formatLabel(const CaptureFormat &format);
