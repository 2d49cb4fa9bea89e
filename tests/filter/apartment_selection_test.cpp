// A host on a thread of either apartment selects and runs a driver whose class is
// apartment-threaded, as most drivers' are; and a driver whose object cannot be created is
// never selected with success. Native only: under Wine a fake's class object serves only the
// apartment that registered it (the end-to-end tests run the same under Wine's COM).
#include "tests/filter/filter_harness.h"
#include "tests/support/event_recording_graph.h"
#include "tests/support/fake_asio_driver.h"

#include "ASIOSource/driver/driver_apartment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

FakeAsioOptions apartmentDriver()
{
    FakeAsioOptions options;
    options.keyName = "Apartment Card";
    options.threadingModel = "Apartment";
    return options;
}

class ApartmentSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        card.script().inputChannels = 6;
        card.script().sampleRate = 48000.0;
        card.script().acceptedRates = {48000.0};
        resetCaptureEngine();
    }
    void TearDown() override
    {
        resetCaptureEngine();
        endDriverApartment();
    }

    // Creates, selects, pauses and stops a filter on a new thread of `apartment`.
    void hostOnThread(DWORD apartment, HRESULT expectedSelection)
    {
        std::thread host([&] {
            ASSERT_EQ(CoInitializeEx(nullptr, apartment), S_OK);
            {
                ComRef<CLiveSource> filter(newLiveSource());
                ASSERT_TRUE(filter);
                EventRecordingGraph graph;
                ASSERT_EQ(filter->JoinFilterGraph(&graph, L"source"), S_OK);
                EXPECT_EQ(filter->SetDriver("Apartment Card"), expectedSelection);
                ComRef<IPLASIOSourceConfig> config;
                ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
                PLASIODriverFacts facts{};
                EXPECT_EQ(SUCCEEDED(config->GetDriverFacts(&facts)), SUCCEEDED(expectedSelection));
                if (SUCCEEDED(expectedSelection)) {
                    EXPECT_EQ(facts.inputChannels, 6);
                    EXPECT_EQ(filter->pin()->format().Format.nChannels, 6);
                    EXPECT_EQ(filter->Pause(), S_OK);
                    EXPECT_TRUE(captureIsRunning());
                    EXPECT_TRUE(graph.events().empty());
                    EXPECT_EQ(filter->Stop(), S_OK);
                }
                EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
            }
            CoUninitialize();
        });
        host.join();
    }

    FakeAsioDriver card{apartmentDriver()};
};

TEST_F(ApartmentSelectionTest, aHostInEitherApartmentSelectsProbesAndRunsAnApartmentThreadedDriver)
{
    for (DWORD apartment : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
        SCOPED_TRACE(apartment == COINIT_MULTITHREADED ? "MTA" : "STA");
        hostOnThread(apartment, S_OK);
        EXPECT_EQ(card.objectsAlive(), 0);
    }
}

TEST_F(ApartmentSelectionTest, aDriverWhoseObjectCannotBeCreatedIsNotSelectedWithSuccessAndIsTriedAgainOnTheNextSelection)
{
    card.failNext("CreateInstance", E_OUTOFMEMORY);
    hostOnThread(COINIT_MULTITHREADED, E_OUTOFMEMORY);

    // The same name again tries again, and a creation that now succeeds selects the driver.
    ComRef<CLiveSource> filter(newLiveSource());
    ASSERT_TRUE(filter);
    card.failNext("CreateInstance", E_OUTOFMEMORY);
    EXPECT_EQ(filter->SetDriver("Apartment Card"), E_OUTOFMEMORY);
    EXPECT_EQ(filter->selectedDriver(), "Apartment Card");
    EXPECT_EQ(filter->SetDriver("Apartment Card"), S_OK);
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 6);
    EXPECT_EQ(filter->SetDriver("Apartment Card"), S_OK);
    EXPECT_EQ(card.objectsCreated(), 1) << "a selection that succeeded is not probed again";
}

}  // namespace
