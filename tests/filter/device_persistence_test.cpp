// The filter's IPersistPropertyBag, as the device enumerator uses it to bind a device entry:
// Load selects the driver the bag names by its key, as SetDriver does; Save writes that key.
#include "tests/filter/filter_harness.h"
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/driver/driver_list.h"
#include "tests/support/event_recording_graph.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/memory_property_bag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The key and the description are separate arguments so that two drivers can share a description,
// or one can have a description too long to read, while each keeps its own key.
FakeAsioOptions installed(const std::string &key, std::optional<std::string> description)
{
    FakeAsioOptions options;
    options.keyName = key;
    options.description = std::move(description);
    return options;
}

// The fake drivers are members, so they exist before SetUp creates the filter. They are declared
// ahead of the two references, which are therefore destroyed first.
class DevicePersistenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The input counts tell the results apart: 6 channels means card was probed, 4 means
        // overlong, and 2 is what the pin offers when Load selected nothing.
        card.script().inputChannels = 6;
        card.script().sampleRate = 48000.0;
        card.script().acceptedRates = {48000.0};
        overlong.script().inputChannels = 4;
        overlong.script().acceptedRates = {44100.0};
        resetCaptureEngine();
        filter.reset(newLiveSource());
        ASSERT_TRUE(filter);
        ASSERT_EQ(filter->QueryInterface(IID_IPersistPropertyBag, persistence.outVoid()), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, so the filter may be null here. It
        // is stopped and released before the capture engine is reset, which leaves nothing running
        // for the next test.
        persistence.reset();
        if (filter)
            filter->Stop();
        filter.reset();
        resetCaptureEngine();
    }

    // Counts the "create" entries in the driver's call log. The log accumulates, so a test that
    // wants the count of a single Load clears it first.
    int probes(FakeAsioDriver &driver) const
    {
        const std::vector<std::string> calls = driver.calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), "create"));
    }

    FakeAsioDriver card{installed("Persist Card", "Persist Test Card")};
    // Has the same description as card. Selecting by that description reaches card, so the key
    // "Persist Shadow" cannot be turned into a selection of this driver.
    FakeAsioDriver shadow{installed("Persist Shadow", "Persist Test Card")};
    // With 300 characters of description, the driver is selected under its key instead, as the
    // overlong row below expects.
    FakeAsioDriver overlong{installed("Persist Overlong", std::string(300, 'L'))};
    ComRef<CLiveSource> filter;
    ComRef<IPersistPropertyBag> persistence;
};

TEST_F(DevicePersistenceTest, loadSelectsTheDriverTheBagNamesByItsKeyOrSaysWhyNot)
{
    // One bag and what Load must leave behind: its result, the selected name and the pin's channel
    // count.
    struct Row {
        const char *what;
        std::function<void(MemoryPropertyBag &)> fill;
        HRESULT expected;
        std::string selected;
        WORD channels;
    };
    const Row rows[] = {
        {"the key of an installed driver", [](MemoryPropertyBag &b) { b.setText(kDriverKeyProperty, L"Persist Card"); },
         S_OK, "Persist Test Card", 6},
        {"the key in other letter case", [](MemoryPropertyBag &b) { b.setText(kDriverKeyProperty, L"persist CARD"); },
         S_OK, "Persist Test Card", 6},
        {"a driver whose description is too long to read",
         [](MemoryPropertyBag &b) { b.setText(kDriverKeyProperty, L"Persist Overlong"); }, S_OK, "Persist Overlong",
         4},
        {"no property", [](MemoryPropertyBag &b) { b.setText(L"FriendlyName", L"Persist Test Card"); },
         kNoDriverKeyProperty, "", 2},
        {"a number in its place", [](MemoryPropertyBag &b) { b.setNumber(kDriverKeyProperty, 1); },
         kNoDriverKeyProperty, "", 2},
        {"empty text", [](MemoryPropertyBag &b) { b.setText(kDriverKeyProperty, L""); }, kNoDriverKeyProperty, "",
         2},
        {"a driver since removed", [](MemoryPropertyBag &b) { b.setText(kDriverKeyProperty, L"Persist Gone"); },
         kDriverNotInstalled, "", 2},
        {"a driver that its name does not select",
         [](MemoryPropertyBag &b) { b.setText(kDriverKeyProperty, L"Persist Shadow"); }, kDriverNotInstalled, "", 2},
        {"a key longer than any key", [](MemoryPropertyBag &b) { b.setText(kDriverKeyProperty, std::wstring(300, L'k')); },
         kDriverNotInstalled, "", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new source for each row, so a refused Load must show the untouched state, an empty
        // name and 2 channels, and not the selection of the row before.
        ComRef<CLiveSource> source(newLiveSource());
        ComRef<IPersistPropertyBag> persist;
        ASSERT_EQ(source->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()), S_OK);
        // Without this, the second row that selects card would count two creations, its own and
        // the first row's. The log of shadow is not cleared, so its zero covers all rows so far.
        card.clearCalls();
        MemoryPropertyBag bag;
        row.fill(bag);

        EXPECT_EQ(persist->Load(&bag, nullptr), row.expected);
        EXPECT_EQ(source->selectedDriver(), row.selected);
        EXPECT_EQ(source->pin()->format().Format.nChannels, row.channels);
        // Loading card's key creates the driver exactly once; a refused Load, or one that selects
        // overlong, must not create it at all.
        EXPECT_EQ(probes(card), row.selected == "Persist Test Card" ? 1 : 0);
        EXPECT_EQ(probes(shadow), 0);
    }
}

TEST_F(DevicePersistenceTest, loadIsRefusedWithoutABagAndWhileTheFilterIsNotStopped)
{
    MemoryPropertyBag bag;
    bag.setText(kDriverKeyProperty, L"Persist Card");
    EXPECT_EQ(persistence->Load(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(persistence->Load(&bag, nullptr), VFW_E_NOT_STOPPED);
    // The refused Load must not have changed the selection. The same bag is accepted after Stop,
    // so the filter's state was the only obstacle.
    EXPECT_EQ(filter->selectedDriver(), "");
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(persistence->Load(&bag, nullptr), S_OK);
}

TEST_F(DevicePersistenceTest, saveWritesTheSelectedDriversKeySoThatLoadSelectsItAgain)
{
    MemoryPropertyBag bag;
    EXPECT_EQ(persistence->InitNew(), S_OK);
    EXPECT_EQ(persistence->Save(&bag, TRUE, TRUE), E_UNEXPECTED) << "nothing selected yet";
    EXPECT_EQ(persistence->Save(nullptr, TRUE, TRUE), E_POINTER);
    // SetDriver accepts a name that no installed driver has; the mismatch shows only when Save
    // looks for the key.
    ASSERT_EQ(filter->SetDriver("No Such Persist Driver"), S_OK);
    EXPECT_EQ(persistence->Save(&bag, TRUE, TRUE), kDriverNotInstalled);
    // None of the failed saves may have left a partial entry in the bag.
    EXPECT_EQ(bag.writes, 0);

    ASSERT_EQ(filter->SetDriver("Persist Test Card"), S_OK);
    EXPECT_EQ(persistence->Save(&bag, TRUE, FALSE), S_OK);
    // The filter was given the description "Persist Test Card", yet the bag holds the key.
    EXPECT_EQ(bag.text(kDriverKeyProperty), L"Persist Card");

    ComRef<CLiveSource> other(newLiveSource());
    ComRef<IPersistPropertyBag> reload;
    ASSERT_EQ(other->QueryInterface(IID_IPersistPropertyBag, reload.outVoid()), S_OK);
    EXPECT_EQ(reload->Load(&bag, nullptr), S_OK);
    EXPECT_EQ(other->selectedDriver(), "Persist Test Card");
}

// A device entry of a driver installed while the host runs: the filters' list was read before.
TEST_F(DevicePersistenceTest, aDriverInstalledAfterTheListWasReadLoadsProbesAndStarts)
{
    ASSERT_NE(driverList, nullptr);
    // Taken before the late driver is installed, so that the count after Load shows that exactly
    // one entry was added.
    const int32_t listed = driverList->driverCount;
    FakeAsioDriver late(installed("Persist Late", "Persist Late Card"));
    late.script().inputChannels = 4;
    late.script().sampleRate = 48000.0;
    late.script().acceptedRates = {48000.0};

    EventRecordingGraph graph;
    ASSERT_EQ(filter->JoinFilterGraph(&graph, L"source"), S_OK);
    MemoryPropertyBag bag;
    bag.setText(kDriverKeyProperty, L"Persist Late");
    EXPECT_EQ(persistence->Load(&bag, nullptr), S_OK);
    EXPECT_EQ(driverList->driverCount, listed + 1);

    ComRef<IPLASIOSourceConfig> config;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
    PLASIODriverFacts facts{};
    ASSERT_EQ(config->GetDriverFacts(&facts), S_OK);
    EXPECT_EQ(facts.inputChannels, 4);
    EXPECT_EQ(facts.sampleRate, 48000);
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 4);

    EXPECT_EQ(filter->Pause(), S_OK);
    // Pause alone starts the capture; Run is not needed.
    EXPECT_TRUE(captureIsRunning());
    EXPECT_TRUE(graph.events().empty());
    // Starts as a failure code, so S_OK below can only come from the call.
    HRESULT result = E_FAIL;
    char text[256] = "";
    EXPECT_EQ(config->GetLastRunError(&result, text, sizeof text), S_OK);
    EXPECT_EQ(result, S_OK) << text;
    EXPECT_EQ(filter->Stop(), S_OK);
    // The graph is local to this test and goes away before TearDown, so the filter has to leave it
    // here.
    EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
}

TEST_F(DevicePersistenceTest, theInterfaceBelongsToTheFilterAndNamesItsClass)
{
    CLSID id = GUID_NULL;
    EXPECT_EQ(persistence->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, CLSID_ASIOSource));
    ComRef<IBaseFilter> back;
    ASSERT_EQ(persistence->QueryInterface(IID_IBaseFilter, back.outVoid()), S_OK);
    // Going from the persistence interface back to IBaseFilter must give the same pointer, which
    // shows that the interface is part of the filter and not a separate object.
    EXPECT_EQ(back.get(), static_cast<IBaseFilter *>(filter.get()));
    ComRef<IPersist> persist;
    ASSERT_EQ(filter->QueryInterface(IID_IPersist, persist.outVoid()), S_OK);
}

} // namespace
