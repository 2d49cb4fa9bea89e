// The property page without its window: the choices it offers are the installed drivers and
// the pin's capabilities, Apply changes the filter as the user picked, and a refusal comes
// with the reason the page shows.
#include "ASIOSource/filter/property_page_model.h"
#include "tests/filter/filter_harness.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

// Drives a PropertyPageModel attached to a live source filter over two fake ASIO drivers that
// share no sample rate. Tests find a driver or format by its label, pass the positions to apply as
// a PageSelection, then compare what the model shows with what the filter and its pin report
// themselves. Positions are short-lived: an applied format moves to the front of the format list,
// so later indices must be looked up again. The input range labels are also tested alone, without
// a filter.
FakeAsioOptions installed(const std::string &key)
{
    FakeAsioOptions options;
    options.keyName = key;
    return options;
}

// A missing item gives -1, which the callers' ASSERT_GE and ASSERT_GT checks turn into a failure
// before it is used as a selection.
int indexOf(const std::vector<std::string> &items, const std::string &item)
{
    const auto found = std::find(items.begin(), items.end(), item);
    return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

// Searches the model's present list, so the result holds only until an Apply reorders it or
// another driver replaces it.
int formatIndex(const PropertyPageModel &model, const std::string &label)
{
    std::vector<std::string> labels;
    for (const PageFormatChoice &choice : model.formats())
        labels.push_back(choice.label);
    return indexOf(labels, label);
}

// The fake drivers are declared before the filter and the model, so they are destroyed after both.
class PropertyPageModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Four inputs at 48000 Hz against two at 44100 Hz: a four-channel 48000 Hz format fits
        // only the first card, which the refusal test relies on.
        wide.script().inputChannels = 4;
        wide.script().acceptedRates = {48000.0};
        narrowCard.script().inputChannels = 2;
        narrowCard.script().sampleRate = 44100.0;
        narrowCard.script().acceptedRates = {44100.0};
        resetCaptureEngine();
        filter.reset(newLiveSource());
        // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
        // checks the filter for null.
        ASSERT_TRUE(filter);
        ASSERT_EQ(model.attach(static_cast<IBaseFilter *>(filter.get())), S_OK);
    }
    void TearDown() override
    {
        // The model lets go of the filter first. The Stop covers a test that an ASSERT ended while
        // the filter was paused or running.
        model.detach();
        if (filter)
            filter->Stop();
        filter.reset();
        resetCaptureEngine();
    }
    // Asks the pin rather than the model, so a model that merely shows the right format cannot
    // pass. GetFormat hands over an allocated media type that the caller must free; if a call
    // fails, type stays null, which DeleteMediaType accepts.
    CaptureFormat pinFormat() const
    {
        ComRef<IAMStreamConfig> stream;
        AM_MEDIA_TYPE *type = nullptr;
        CaptureFormat format{};
        if (SUCCEEDED(filter->pin()->QueryInterface(IID_IAMStreamConfig, stream.outVoid())) &&
            SUCCEEDED(stream->GetFormat(&type)))
            formatOfMediaType(*type, &format);
        DeleteMediaType(type);
        return format;
    }

    FakeAsioDriver wide{installed("Page Wide Card")};
    FakeAsioDriver narrowCard{installed("Page Narrow Card")};
    ComRef<CLiveSource> filter;
    PropertyPageModel model;
};

TEST_F(PropertyPageModelTest, listsTheDriversAndThePinsCapabilitiesAndAppliesDriverFormatAndRange)
{
    EXPECT_EQ(model.selectedDriver(), -1);
    EXPECT_EQ(model.liveLine(), "No driver selected.");
    const int wideIndex = indexOf(model.drivers(), "Page Wide Card");
    ASSERT_GE(wideIndex, 0);
    ASSERT_GE(indexOf(model.drivers(), "Page Narrow Card"), 0);

    // Starts non-empty so that the next check proves a successful apply clears an old reason.
    std::string why = "stale";
    ASSERT_EQ(model.apply(PageSelection{wideIndex, 0, 0}, &why), S_OK);
    EXPECT_EQ(why, "");
    char selected[32] = {};
    ASSERT_EQ(filter->GetSelectedDriver(selected, sizeof selected), S_OK);
    EXPECT_STREQ(selected, "Page Wide Card");
    EXPECT_EQ(model.selectedDriver(), wideIndex);
    ASSERT_FALSE(model.formats().empty());
    EXPECT_EQ(model.formats()[0].label, "48000 Hz, 4 channels, 16-bit PCM");
    // Four channels on four inputs leave 4 - 4 + 1 = 1 possible start.
    EXPECT_EQ(model.inputRanges(), std::vector<std::string>{"Inputs 1-4 of 4"});
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // buffer size open.
    EXPECT_EQ(model.liveLine().rfind("Driver: 48000 Hz, buffer ", 0), 0u) << model.liveLine();

    // Every capability of the pin, in its order, is a choice.
    ComRef<IAMStreamConfig> stream;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMStreamConfig, stream.outVoid()), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(stream->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(static_cast<int>(model.formats().size()), count);

    const int stereoFloat = formatIndex(model, "48000 Hz, 2 channels, 32-bit float");
    // Index 0 is the format already applied, so anything above 0 is a real change, and -1 fails
    // too.
    ASSERT_GT(stereoFloat, 0);
    ASSERT_EQ(model.apply(PageSelection{wideIndex, stereoFloat, 0}, &why), S_OK) << why;
    EXPECT_EQ(pinFormat(), (CaptureFormat{2, 32, 48000, true}));
    EXPECT_EQ(model.formats()[0].label, "48000 Hz, 2 channels, 32-bit float");
    EXPECT_EQ(model.inputRanges(),
              (std::vector<std::string>{"Inputs 1-2 of 4", "Inputs 2-3 of 4", "Inputs 3-4 of 4"}));

    // Format 0 now means the stereo float just applied, so only the range changes. Range 2 is
    // "Inputs 3-4 of 4": labels count from 1, the filter's first channel from 0.
    ASSERT_EQ(model.apply(PageSelection{wideIndex, 0, 2}, &why), S_OK) << why;
    LONG first = -1;
    filter->GetFirstInputChannel(&first);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(model.firstInput(), 2);
    EXPECT_EQ(pinFormat(), (CaptureFormat{2, 32, 48000, true}));
}

TEST_F(PropertyPageModelTest, refusalsSayWhyAndChangeNothingTheFilterRefused)
{
    const int wideIndex = indexOf(model.drivers(), "Page Wide Card");
    const int narrowIndex = indexOf(model.drivers(), "Page Narrow Card");
    std::string why;
    ASSERT_EQ(model.apply(PageSelection{wideIndex, 0, 0}, &why), S_OK);
    // Looked up while the wide card is selected; the next apply pairs this index with the other
    // driver.
    const int wideOnly = formatIndex(model, "48000 Hz, 4 channels, 24-bit PCM");
    ASSERT_GT(wideOnly, 0);

    // A format of the old driver's list that the newly picked driver cannot give.
    EXPECT_EQ(model.apply(PageSelection{narrowIndex, wideOnly, 0}, &why), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(why, "The driver cannot give this format. (48000 Hz, 4 channels, 24-bit PCM)");
    // Apply is not all or nothing: the driver change stays although the format was refused, and
    // the pin then offers the narrow card's own 44100 Hz stereo.
    EXPECT_EQ(model.selectedDriver(), narrowIndex);
    EXPECT_EQ(pinFormat(), (CaptureFormat{2, 16, 44100, false}));

    // Paused, nothing changes.
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(model.apply(PageSelection{wideIndex, 1, 0}, &why), VFW_E_NOT_STOPPED);
    EXPECT_EQ(why, "Stop the graph first: the driver, channels and format change only while it is stopped.");
    EXPECT_EQ(model.selectedDriver(), narrowIndex);
    EXPECT_EQ(pinFormat(), (CaptureFormat{2, 16, 44100, false}));
    filter->Stop();

    // Not the ASIO source: the pin has none of its interfaces.
    PropertyPageModel other;
    EXPECT_EQ(other.attach(static_cast<IPin *>(filter->pin())), E_NOINTERFACE);
    EXPECT_FALSE(other.attached());
    EXPECT_EQ(other.apply(PageSelection{}, &why), E_UNEXPECTED);
}

TEST_F(PropertyPageModelTest, theFilterNamesItsOnePage)
{
    ComRef<ISpecifyPropertyPages> specify;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, specify.outVoid()), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], CLSID_ASIOSourcePropertyPage));
    // GetPages allocates the array with the COM task allocator, and the caller owns it.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(specify->GetPages(nullptr), E_POINTER);

    // Size 0 has no room even for the terminator and is refused. With four bytes, no driver gives
    // an empty string, and a longer name is cut to three characters plus the terminator: "Pag".
    char name[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(filter->GetSelectedDriver(name, 0), E_POINTER);
    ASSERT_EQ(filter->GetSelectedDriver(name, sizeof name), S_OK);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(filter->SetDriver("Page Wide Card"), S_OK);
    ASSERT_EQ(filter->GetSelectedDriver(name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Pag");
}

// With 1 to inputs channels there are inputs - channels + 1 labels, so 2 of 4 gives 3. Too many
// channels, zero channels or zero inputs give an empty list, and one channel uses the singular
// "Input".
TEST(InputRangeLabels, listEveryFirstInputThatLeavesRoomForTheChannels)
{
    const struct {
        int channels, inputs;
        std::vector<std::string> labels;
    } cases[] = {
        {2, 4, {"Inputs 1-2 of 4", "Inputs 2-3 of 4", "Inputs 3-4 of 4"}},
        {1, 3, {"Input 1 of 3", "Input 2 of 3", "Input 3 of 3"}},
        {4, 4, {"Inputs 1-4 of 4"}},
        {5, 4, {}},
        {0, 4, {}},
        {2, 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inputRangeLabels(c.channels, c.inputs), c.labels) << c.channels << " of " << c.inputs;
}

TEST_F(PropertyPageModelTest, theChannelsListFollowsTheFormatPickedBeforeApply)
{
    const int wideIndex = indexOf(model.drivers(), "Page Wide Card");
    std::string why;
    ASSERT_EQ(model.apply(PageSelection{wideIndex, 0, 0}, &why), S_OK) << why;
    ASSERT_EQ(model.inputRanges(), std::vector<std::string>{"Inputs 1-4 of 4"});
    const struct {
        const char *format;
        std::vector<std::string> ranges;
    } cases[] = {
        {"48000 Hz, 2 channels, 16-bit PCM", {"Inputs 1-2 of 4", "Inputs 2-3 of 4", "Inputs 3-4 of 4"}},
        {"48000 Hz, 1 channel, 32-bit float", {"Input 1 of 4", "Input 2 of 4", "Input 3 of 4", "Input 4 of 4"}},
        {"48000 Hz, 4 channels, 24-bit PCM", {"Inputs 1-4 of 4"}},
    };
    // inputRangesFor takes a position in the format list and counts with that format's channels,
    // not the pin's.
    for (const auto &c : cases) {
        const int format = formatIndex(model, c.format);
        ASSERT_GT(format, 0) << c.format;
        EXPECT_EQ(model.inputRangesFor(format), c.ranges) << c.format;
    }
    // Picking is not applying: the filter's own list stays until Apply.
    EXPECT_EQ(model.inputRanges(), std::vector<std::string>{"Inputs 1-4 of 4"});

    // The user's case: a narrower format and a later range in one Apply.
    const int mono = formatIndex(model, "48000 Hz, 1 channel, 32-bit float");
    // First input 3 fits mono but not the four-channel format still in force, whose only start is
    // 0. This succeeds only if the range is judged against the newly picked format.
    ASSERT_EQ(model.apply(PageSelection{wideIndex, mono, 3}, &why), S_OK) << why;
    LONG first = -1;
    filter->GetFirstInputChannel(&first);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(pinFormat(), (CaptureFormat{1, 32, 48000, true}));

    // The Channels list keeps the applied first input selected.
    EXPECT_EQ(model.firstInputFor(0), 3);
    EXPECT_EQ(model.inputRangesFor(0).size(), 4u);
}

TEST_F(PropertyPageModelTest, theLiveLinesAndTheMetersShowARunAndTheLastRunErrorSaysWhyOneFailed)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(model.lastRunErrorLine(), "");
    MeterReading readings[4] = {};
    EXPECT_EQ(model.readLevels(readings, 4, 100), 0) << "nothing delivered yet";

    // Input c carries (c + 1) / 32 of full scale.
    wide.script().driverThread = true;
    wide.script().beforeEachBuffer = fillEachInputWithItsNumber;
    const int wideIndex = indexOf(model.drivers(), "Page Wide Card");
    std::string why;
    ASSERT_EQ(model.apply(PageSelection{wideIndex, 0, 0}, &why), S_OK) << why;
    ComRef<CSinkFilter> sink(CSinkFilter::Create());
    sink->AcceptOnly([](const CMediaType &) { return true; });
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    // The sink runs before the source so that it is ready when the first buffer arrives.
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    // One buffer more is released than the test waits for.
    wide.releaseBuffers(4);
    ASSERT_TRUE(sink->WaitForSamples(3, 10s));
    EXPECT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(model.readLevels(readings, 4, 100), 4);
    // Peak and RMS agree because each input holds a constant level: c = 3 gives 4 / 32 = 0.125 for
    // both. The readings are taken after Stop, so they must outlast the run.
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(readings[c].peak, (c + 1) / 32.0, 1e-3) << "input " << c + 1;
        EXPECT_NEAR(readings[c].rms, (c + 1) / 32.0, 1e-3) << "input " << c + 1;
    }
    const std::string live = model.liveLine();
    EXPECT_EQ(live.rfind("Driver: 48000 Hz, buffer ", 0), 0u) << live;
    EXPECT_NE(live.find("\nDelivered "), std::string::npos) << "the delivery's counts have a line: " << live;
    // Disconnect releases only its own pin's side, so both ends are called.
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();

    // A start the driver refuses: the line says it with the code.
    wide.failNext("start", ASE_HWMalfunction);
    // The filter says it to the graph and keeps it for hosts; Pause itself succeeds.
    EXPECT_EQ(filter->Pause(), S_OK);
    filter->Stop();
    // Read after Stop, so the error must survive the return to the stopped state.
    const std::string error = model.lastRunErrorLine();
    EXPECT_EQ(error.rfind("Last run: ", 0), 0u) << error;
    EXPECT_NE(error.find("(0x80040A07)"), std::string::npos) << error;
}

}  // namespace
