// Drivers created in an apartment that fits their class, whatever the calling thread's: the
// engine probed and started from threads of the single-threaded and the multithreaded
// apartment, against fake drivers registered "Apartment", "Both" or with no threading model.
// Native only: under Wine a fake's class object serves only the apartment that registered it;
// the end-to-end tests show the same with the simulated driver under Wine's COM.
#include "tests/asio/engine_test_support.h"

#include "ASIOSource/driver/driver_apartment.h"
#include "tests/support/fake_asio_driver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// Runs `work` on a new thread initialised in `apartment`.
void onThreadIn(DWORD apartment, const std::function<void()> &work)
{
    // Capturing by reference is sound because the thread is joined before this function returns,
    // so `work` and whatever it refers to outlive the thread.
    std::thread thread([&] {
        // A failure here leaves only the lambda, which skips the work and also CoUninitialize;
        // that call must be paired with a successful initialisation. The failure still counts
        // against the test.
        ASSERT_EQ(CoInitializeEx(nullptr, apartment), S_OK);
        work();
        CoUninitialize();
    });
    thread.join();
}

const char *apartmentName(DWORD apartment) { return apartment == COINIT_MULTITHREADED ? "MTA" : "STA"; }

class DriverApartmentTest : public EngineTest {
protected:
    void TearDown() override
    {
        // The order matters: the engine first lets go of its drivers, then the thread on which
        // they may live is ended, and the registration goes last, when no object of the fake is
        // needed any more.
        EngineTest::TearDown();
        endDriverApartment();
        fake.reset();
    }

    // Registers one fake under a fixed key name, which the tests use to select it. std::nullopt
    // registers the class without a threading model.
    void install(std::optional<std::string> model)
    {
        FakeAsioOptions options;
        options.keyName = "Apartment Fake";
        options.threadingModel = std::move(model);
        // make_unique builds the new fake before the assignment destroys the old one. Tests that
        // install in a loop reset `fake` first, so that two fakes never share the key name.
        fake = std::make_unique<FakeAsioDriver>(options);
    }

    std::unique_ptr<FakeAsioDriver> fake;
};

TEST_F(DriverApartmentTest, theThreadingModelIsReadFromTheClassesServerKey)
{
    struct Row {
        std::optional<std::string> model;
        DriverThreading threading;
    };
    // The comparison ignores case. "Single" and a missing value both mean the main apartment, as
    // in COM itself; "Both", "free" and "Neutral" can be created from any apartment.
    const Row rows[] = {
        {"Apartment", DriverThreading::apartment},      {"apartment", DriverThreading::apartment},
        {std::nullopt, DriverThreading::mainApartment}, {"Both", DriverThreading::any},
        {"free", DriverThreading::any},                {"Neutral", DriverThreading::any},
        {"Single", DriverThreading::mainApartment},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.model.value_or("none"));
        fake.reset();
        install(row.model);
        EXPECT_EQ(driverThreading(fake->classId()), row.threading);
    }
}

TEST_F(DriverApartmentTest, probesAndStartsWorkFromEitherApartmentForApartmentAndFreeThreadedDrivers)
{
    // `onApartmentThread` says whether the engine has to create the driver on its own
    // single-threaded thread. That holds for one row: an "Apartment" class used from the
    // multithreaded apartment.
    struct Row {
        std::optional<std::string> model;
        DWORD apartment;
        bool onApartmentThread;
    };
    const Row rows[] = {
        {"Apartment", COINIT_MULTITHREADED, true}, {"Apartment", COINIT_APARTMENTTHREADED, false},
        {"Both", COINIT_MULTITHREADED, false},     {"Both", COINIT_APARTMENTTHREADED, false},
        {std::nullopt, COINIT_APARTMENTTHREADED, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.model.value_or("no model") << " from " << apartmentName(row.apartment));
        // The same order as in TearDown, so each row begins with no capture, no apartment thread
        // and no registration left from the row before.
        resetCaptureEngine();
        endDriverApartment();
        fake.reset();
        install(row.model);
        RecordingSink sink;
        onThreadIn(row.apartment, [&] {
            // Without the engine's own apartment COM refuses this creation from the MTA.
            void *direct = nullptr;
            // ASIO drivers use their class identifier as the interface identifier too, hence the
            // same value twice. From the multithreaded apartment COM would have to marshal that
            // interface, and no proxy exists for it.
            const HRESULT plain = CoCreateInstance(fake->classId(), nullptr, CLSCTX_INPROC_SERVER, fake->classId(), &direct);
            EXPECT_EQ(SUCCEEDED(plain), !row.onApartmentThread) << std::hex << plain;
            if (direct != nullptr)
                static_cast<IUnknown *>(direct)->Release();

            DriverInfo info{};
            DiagnosticsCapture quiet;
            HRESULT creation = E_FAIL;
            EXPECT_TRUE(probeDriver("Apartment Fake", &info, &creation));
            EXPECT_EQ(creation, S_OK);
            EXPECT_EQ(info.numInputChannels, 2);

            // The record is created, used and destroyed on this one thread, so it is gone before
            // onThreadIn uninitialises COM there.
            CaptureState *capture = createCaptureState();
            capture->sink = &sink;
            EXPECT_EQ(startCapture(capture, "Apartment Fake"), CaptureError::none);
            EXPECT_TRUE(captureIsRunning(capture));
            // The first switch arms the record and the second delivers, hence one buffer.
            fake->bufferSwitchTimeInfo(0);
            fake->bufferSwitchTimeInfo(1);
            EXPECT_EQ(sink.buffers().size(), 1u);
            destroyCaptureState(capture);
        });
        // The apartment thread outlives the capture and the thread that caused it to start. It
        // runs until endDriverApartment is called.
        EXPECT_EQ(driverApartmentRunning(), row.onApartmentThread);
        EXPECT_EQ(fake->objectsAlive(), 0);
    }
}

// A class without a threading model belongs to the main apartment, which no thread of the engine
// can stand in for: from the MTA its creation fails as COM's does, and the run says so.
TEST_F(DriverApartmentTest, aDriverOfTheMainApartmentIsCreatedOnTheCallingThreadOnly)
{
    install(std::nullopt);
    RecordingEvents events;
    onThreadIn(COINIT_MULTITHREADED, [&] {
        DriverInfo info{};
        // Starts out as success, so the expected code can only come from the probe having written
        // it.
        HRESULT creation = S_OK;
        EXPECT_FALSE(probeDriver("Apartment Fake", &info, &creation));
        EXPECT_EQ(creation, E_NOINTERFACE);
        CaptureState *capture = createCaptureState();
        capture->events = &events;
        // The driver is installed, but the error is the same as for an unknown name. The failure
        // text sent to the events tells the two apart.
        EXPECT_EQ(startCapture(capture, "Apartment Fake"), CaptureError::driverNotFound);
        destroyCaptureState(capture);
    });
    EXPECT_FALSE(driverApartmentRunning());
    const std::vector<RecordingEvents::Failure> failures = events.failures();
    // Probe and start both failed, but the probe was given no events to report to, so one failure
    // is recorded.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].text.find("could not be created in this thread's apartment (HRESULT 0x80004002)"),
              std::string::npos)
        << failures[0].text;
    // COM refused before the class object made anything, so no driver code ran.
    EXPECT_EQ(fake->objectsCreated(), 0);
}

TEST_F(DriverApartmentTest, aCreationThatFailsSaysWhereItRanAndWithWhichResult)
{
    struct Row {
        DWORD apartment;
        const char *where;
    };
    const Row rows[] = {
        {COINIT_MULTITHREADED, "not even in the single-threaded apartment that its class asks for (HRESULT 0x8007000E)"},
        {COINIT_APARTMENTTHREADED, "could not be created in this thread's apartment (HRESULT 0x8007000E)"},
    };
    install("Apartment");
    for (const Row &row : rows) {
        SCOPED_TRACE(apartmentName(row.apartment));
        RecordingEvents events;
        onThreadIn(row.apartment, [&] {
            fake->failNext("CreateInstance", E_OUTOFMEMORY);
            DriverInfo info{};
            HRESULT creation = S_OK;
            EXPECT_FALSE(probeDriver("Apartment Fake", &info, &creation));
            EXPECT_EQ(creation, E_OUTOFMEMORY);

            // An injected failure is used up by one creation, and the probe has consumed the
            // first, so the start needs its own.
            fake->failNext("CreateInstance", E_OUTOFMEMORY);
            CaptureState *capture = createCaptureState();
            capture->events = &events;
            EXPECT_EQ(startCapture(capture, "Apartment Fake"), CaptureError::driverNotFound);
            destroyCaptureState(capture);
        });
        const std::vector<RecordingEvents::Failure> failures = events.failures();
        ASSERT_EQ(failures.size(), 1u);
        const std::string &text = failures[0].text;
        EXPECT_NE(text.find("\"Apartment Fake\" is installed, but its object"), std::string::npos) << text;
        EXPECT_NE(text.find(row.where), std::string::npos) << text;
        EXPECT_EQ(fake->objectsAlive(), 0);
    }
}

TEST_F(DriverApartmentTest, theApartmentThreadEndsWhenAskedAndStartsAgainOnTheNextNeed)
{
    install("Apartment");
    // The second round shows that ending the thread is not final: the next probe from the
    // multithreaded apartment starts it again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        onThreadIn(COINIT_MULTITHREADED, [&] {
            DriverInfo info{};
            DiagnosticsCapture quiet;
            EXPECT_TRUE(probeDriver("Apartment Fake", &info));
        });
        EXPECT_TRUE(driverApartmentRunning());
        endDriverApartment();
        EXPECT_FALSE(driverApartmentRunning());
    }
}

}  // namespace
