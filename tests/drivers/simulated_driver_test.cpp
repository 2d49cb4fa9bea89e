// The simulated ASIO driver as hosts see it: registered by its own DllRegisterServer, created
// with CoCreateInstance and driven through IASIO.
#include "ASIOSource/asio/asio_interface.h"
#include "drivers/simulated_asio/driver_settings.h"
#include "drivers/simulated_asio/sample_encoding.h"
#include "drivers/simulated_asio/simulated_asio_counts.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "drivers/simulated_asio/test_signal.h"
#include "tests/drivers/callback_recorder.h"
#include "tests/support/module_registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// The driver's settings are values in this same key, beside its clsid and description, so
// unregistering the driver also removes them.
const std::string kAsioKey = std::string("software\\asio\\") + kSimulatedAsioDriverName;
const std::string kClassKey = std::string("CLSID\\") + kSimulatedAsioClsidText;

// A null value removes the variable. The two platforms differ there: SetEnvironmentVariableA takes
// null as a removal, while setenv needs a real string and leaves removal to unsetenv.
void setEnvironment(const char *name, const char *value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Creates the key if it is missing, otherwise opens it. A failed ASSERT leaves this helper but not
// the calling test, which goes on without the setting. The driver must be initialised afterwards
// to see the value.
void setRegistrySetting(const char *name, const char *text) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kAsioKey.c_str(), &key));
    // The size of a REG_SZ value includes its terminating zero, hence the length plus one.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                                            static_cast<DWORD>(std::strlen(text) + 1)));
    RegCloseKey(key);
}

// The same setting as a REG_DWORD, since the driver has to take numbers in either registry form.
void setRegistryNumber(const char *name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kAsioKey.c_str(), &key));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value));
    RegCloseKey(key);
}

// ASIO splits 64-bit numbers into two 32-bit halves. The high half is widened before the shift, or
// its bits would be lost: hi 1 and lo 2 give 4294967298.
int64_t joinWords(ASIOSamples s) { return static_cast<int64_t>((static_cast<uint64_t>(s.hi) << 32) | s.lo); }

// Gives each test a freshly registered module, an empty set of driver variables and a cleared
// recorder. One driver object is tracked in m_driver and cleaned up at the end; a test that
// releases it itself must set m_driver to null, or TearDown releases it again.
class SimulatedDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.loaded()) << SIMULATED_ASIO_MODULE;
        // CoCreateInstance finds the driver through these registry entries, so nothing can be
        // created before this succeeds.
        ASSERT_EQ(S_OK, m_module.registerServer());
        // Variables win over registry values, so one inherited from the shell would silently
        // change what the tests configure.
        for (const SettingName &setting : kDriverSettingNames) setEnvironment(setting.environmentVariable, nullptr);
        // CoInitialize also succeeds when COM was already initialised on this thread, and that
        // success needs its own CoUninitialize. A failure must not be balanced, so the outcome is
        // remembered.
        m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
        CallbackRecorder::instance().reset(1);
    }

    // Runs after a failed assertion too, when the driver may still be streaming. The order is that
    // of a host: stop the callbacks, give up the buffers, then drop the object, all before the
    // module is unregistered and COM is closed.
    void TearDown() override {
        if (m_driver) {
            m_driver->stop();
            m_driver->disposeBuffers();
            m_driver->Release();
        }
        for (const SettingName &setting : kDriverSettingNames) setEnvironment(setting.environmentVariable, nullptr);
        EXPECT_EQ(S_OK, m_module.unregisterServer());
        if (m_comInitialised) CoUninitialize();
    }

    // ASIO drivers have no separate interface id, so the class id is passed in both places. The
    // reference goes to m_driver, replacing what was there without releasing it. The result is
    // null when creation failed.
    IASIO *createDriver() {
        void *out = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SimulatedAsioDriver, nullptr, CLSCTX_INPROC_SERVER,
                                         CLSID_SimulatedAsioDriver, &out));
        m_driver = static_cast<IASIO *>(out);
        return m_driver;
    }

    IASIO *createInitialisedDriver() {
        IASIO *driver = createDriver();
        if (driver) {
            // A refused init fails the test but the driver is still returned, so callers check for
            // null and then go on with a driver that may not be initialised.
            EXPECT_EQ(ASIOTrue, driver->init(nullptr));
        }
        return driver;
    }

    // Buffers for every input and output of the driver, with the recorder's callbacks.
    ASIOError createAllBuffers(int32_t frames) {
        // The driver is asked for its channels because the settings change them from test to test.
        // It must have been initialised, or it reports none.
        int32_t inputs = 0, outputs = 0;
        EXPECT_EQ(ASE_OK, m_driver->getChannels(&inputs, &outputs));
        m_infos.assign(static_cast<size_t>(inputs + outputs), ASIOBufferInfo{});
        for (int32_t i = 0; i < inputs + outputs; ++i) {
            // Inputs come first and outputs follow, numbered from 0 again: with 3 inputs and 2
            // outputs, entry 4 is output 1. The inputs' sizes collected below rely on this order.
            m_infos[i].isInput = i < inputs ? ASIOTrue : ASIOFalse;
            m_infos[i].channelNum = i < inputs ? i : i - inputs;
        }
        // Held in the fixture rather than in a local, so the structure outlives this call whether
        // or not a driver keeps the pointer to it.
        m_callbacks = CallbackRecorder::instance().callbacks();
        const ASIOError err =
            m_driver->createBuffers(m_infos.data(), static_cast<int32_t>(m_infos.size()), frames, &m_callbacks);
        // Without success there are no buffer pointers to hand to the recorder. The error itself
        // is returned for the caller to judge.
        if (err == ASE_OK) {
            std::vector<size_t> halfBytes;
            for (int32_t c = 0; c < inputs; ++c) {
                ASIOChannelInfo info = {};
                info.isInput = ASIOTrue;
                info.channel = c;
                EXPECT_EQ(ASE_OK, m_driver->getChannelInfo(&info));
                // Inputs may differ in type, so the size is worked out per channel: 64 frames take
                // 192 bytes as Int24LSB but 64 bytes as DSDInt8LSB1.
                halfBytes.push_back(static_cast<size_t>(frames) * static_cast<size_t>(encodedSampleWidth(info.type)));
            }
            // Must come before start(), so that the first callback already finds the inputs to
            // copy.
            CallbackRecorder::instance().watchInputs(m_infos.data(), static_cast<int32_t>(m_infos.size()), halfBytes);
        }
        return err;
    }

    ComModule m_module{SIMULATED_ASIO_MODULE};
    bool m_comInitialised = false;
    IASIO *m_driver = nullptr;
    std::vector<ASIOBufferInfo> m_infos;
    ASIOCallbacks m_callbacks = {};
};

TEST_F(SimulatedDriverTest, RegistrationWritesTheAsioAndComKeysAndUnregistrationRemovesThem) {
    ASSERT_EQ(S_OK, m_module.registerServer());  // a second registration overwrites the first

    EXPECT_EQ(kSimulatedAsioClsidText, readRegistryText(HKEY_LOCAL_MACHINE, kAsioKey, "clsid"));
    EXPECT_EQ(kSimulatedAsioDriverName, readRegistryText(HKEY_LOCAL_MACHINE, kAsioKey, "description"));
    EXPECT_EQ(kSimulatedAsioDriverName, readRegistryText(HKEY_CLASSES_ROOT, kClassKey, nullptr));
    EXPECT_EQ(m_module.fileName(), readRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr));
    EXPECT_EQ("Both", readRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "ThreadingModel"));

    setRegistrySetting("Inputs", "4");  // settings live under the driver's key and go with it
    ASSERT_EQ(S_OK, m_module.unregisterServer());
    EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, kAsioKey));
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
    // The parent key is shared by the installed ASIO drivers, so unregistering one of them must
    // leave it in place.
    EXPECT_TRUE(registryKeyExists(HKEY_LOCAL_MACHINE, "software\\asio"));
    EXPECT_EQ(S_OK, m_module.unregisterServer());  // nothing left to remove is no failure
    // Leaves the module registered, as SetUp did.
    ASSERT_EQ(S_OK, m_module.registerServer());
}

TEST_F(SimulatedDriverTest, DefaultDriverHasTwoInputsTwoOutputs48000HzAccepting44100And512FramesOfInt32Lsb) {
    IASIO *driver = createInitialisedDriver();
    ASSERT_NE(nullptr, driver);

    // ASIO passes no length: getDriverName writes into 32 bytes that the host provides.
    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(kSimulatedAsioDriverName, name);
    EXPECT_EQ(kSimulatedAsioDriverVersion, driver->getDriverVersion());

    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(ASE_OK, driver->getChannels(&inputs, &outputs));
    EXPECT_EQ(2, inputs);
    EXPECT_EQ(2, outputs);

    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(ASE_OK, driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity));
    EXPECT_EQ(512, preferred);
    EXPECT_LE(minSize, preferred);
    EXPECT_GE(maxSize, preferred);

    ASIOSampleRate rate = 0;
    ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
    EXPECT_EQ(48000.0, rate);
    // Asked and then set in this order, so 48000 is the last accepted rate when the two refusals
    // follow. canSampleRate and setSampleRate must give the same answer for a rate.
    const struct {
        double rate;
        ASIOError can;
    } rates[] = {{44100.0, ASE_OK}, {48000.0, ASE_OK}, {96000.0, ASE_NoClock}, {22050.0, ASE_NoClock}};
    for (const auto &r : rates) {
        EXPECT_EQ(r.can, driver->canSampleRate(r.rate)) << r.rate;
        EXPECT_EQ(r.can, driver->setSampleRate(r.rate)) << r.rate;
    }
    ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
    EXPECT_EQ(48000.0, rate);  // the last accepted rate; the refused ones changed nothing
    ASSERT_EQ(ASE_OK, driver->setSampleRate(44100.0));
    ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
    EXPECT_EQ(44100.0, rate);

    for (ASIOBool isInput : {ASIOTrue, ASIOFalse}) {
        for (int32_t channel = 0; channel < 2; ++channel) {
            ASIOChannelInfo info = {};
            info.channel = channel;
            info.isInput = isInput;
            ASSERT_EQ(ASE_OK, driver->getChannelInfo(&info));
            EXPECT_EQ(ASIOSTInt32LSB, info.type);
            // A channel becomes active through createBuffers, which has not been called here.
            EXPECT_EQ(ASIOFalse, info.isActive);
        }
    }
    ASIOChannelInfo beyond = {};
    // With two inputs, 2 is the first index outside the range.
    beyond.channel = 2;
    beyond.isInput = ASIOTrue;
    EXPECT_EQ(ASE_InvalidParameter, driver->getChannelInfo(&beyond));
    EXPECT_EQ(ASE_OK, driver->outputReady());
}

// Inputs and SampleType are set in both places and must come from the environment: 8 rather than
// 4, and code 16, ASIOSTInt16LSB, rather than Float32LSB. The rest is set in the registry alone,
// partly as text and partly as numbers, and must still arrive.
TEST_F(SimulatedDriverTest, RegistryValuesAndEnvironmentVariablesConfigureTheDriverAndTheEnvironmentWins) {
    setRegistrySetting("Inputs", "4");
    setRegistryNumber("Outputs", 6);
    setRegistryNumber("BufferSize", 256);
    setRegistrySetting("SampleRate", "96000");
    setRegistrySetting("AcceptedRates", "22050, 32000");
    setRegistrySetting("SampleType", "Float32LSB");
    setEnvironment("SIMASIO_INPUTS", "8");
    setEnvironment("SIMASIO_SAMPLE_TYPE", "16");

    IASIO *driver = createInitialisedDriver();
    ASSERT_NE(nullptr, driver);
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(ASE_OK, driver->getChannels(&inputs, &outputs));
    EXPECT_EQ(8, inputs);
    EXPECT_EQ(6, outputs);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(ASE_OK, driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity));
    EXPECT_EQ(256, preferred);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
    // 96000 is in force although AcceptedRates does not list it, because the nominal rate is
    // accepted in any case. 44100 is refused below because the list replaces the default one.
    EXPECT_EQ(96000.0, rate);
    EXPECT_EQ(ASE_OK, driver->canSampleRate(32000.0));
    EXPECT_EQ(ASE_OK, driver->canSampleRate(22050.0));
    EXPECT_EQ(ASE_NoClock, driver->canSampleRate(44100.0));
    ASIOChannelInfo info = {};
    info.isInput = ASIOTrue;
    ASSERT_EQ(ASE_OK, driver->getChannelInfo(&info));
    EXPECT_EQ(ASIOSTInt16LSB, info.type);
}

TEST_F(SimulatedDriverTest, AnUnusableSettingMakesInitFailWithAMessageNamingIt) {
    const struct {
        // Where the text is placed. The name is the one used in that place, a variable or a
        // registry value, and the error message must contain that same name so that a user knows
        // what to correct.
        bool environment;
        const char *name;
        const char *text;
    } cases[] = {
        {false, "Inputs", "-1"},          {false, "SampleRate", "fast"},      {false, "SampleType", "5"},
        {true, "SIMASIO_INPUT_SAMPLE_TYPES", "Int32LSB, Int8"},
        {true, "SIMASIO_SIGNAL", "noise"}, {true, "SIMASIO_BUFFER_SIZE", "0"}, {true, "SIMASIO_OVERRUN", "sometimes"},
        {true, "SIMASIO_CLOCK_OFFSET", "200000"}, {false, "Jitter", "-1"},
        {true, "SIMASIO_RESET_AFTER", "-1"}, {false, "ResetBufferSize", "16385"}, {true, "SIMASIO_SILENT_AFTER", "x"},
        {false, "RateChangeAfter", "1000001"}, {true, "SIMASIO_CHANGED_RATE", "0"}, {false, "FailStart", "maybe"},
        {true, "SIMASIO_SIGNAL_CHANNEL_OFFSET", "1001"}, {true, "SIMASIO_TIME_STAMPS", "often"},
        {false, "SkipEvery", "-1"}, {true, "SIMASIO_SKIP_BUFFERS", "0"}, {true, "SIMASIO_SINGLE_CLIENT", "twice"},
    };
    for (const auto &c : cases) {
        if (c.environment) {
            setEnvironment(c.name, c.text);
        } else {
            setRegistrySetting(c.name, c.text);
        }
        void *out = nullptr;
        // Creation succeeds in spite of the bad setting; it is init that reports it. A host could
        // not ask an object that was never created for a message.
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SimulatedAsioDriver, nullptr, CLSCTX_INPROC_SERVER,
                                         CLSID_SimulatedAsioDriver, &out));
        IASIO *driver = static_cast<IASIO *>(out);
        EXPECT_EQ(ASIOFalse, driver->init(nullptr)) << c.name;
        // getErrorMessage gets no length either; ASIO's buffer for it has 124 bytes.
        char message[124] = {};
        driver->getErrorMessage(message);
        EXPECT_NE(nullptr, std::strstr(message, c.name)) << message;
        int32_t inputs = 0, outputs = 0;
        // A driver whose init failed behaves like one that was never initialised.
        EXPECT_EQ(ASE_NotPresent, driver->getChannels(&inputs, &outputs));
        driver->Release();

        ASSERT_EQ(S_OK, m_module.unregisterServer());  // drops the registry value again
        ASSERT_EQ(S_OK, m_module.registerServer());
        // Has no effect for the registry cases, whose names are not variables.
        setEnvironment(c.name, nullptr);
    }
}

// For tests that need several objects at once. The fixture does not track the result, so the
// caller must release it, and init has not been called yet.
IASIO *newDriver() {
    void *out = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SimulatedAsioDriver, nullptr, CLSCTX_INPROC_SERVER,
                                     CLSID_SimulatedAsioDriver, &out));
    return static_cast<IASIO *>(out);
}

std::string errorMessage(IASIO *driver) {
    char message[124] = {};
    driver->getErrorMessage(message);
    return message;
}

// Another process that creates a simulated driver object and initialises it: natively a fork
// of this one, under Wine the probe program (single_client_probe.cpp), both through COM and
// the registry this test wrote. `start` returns what the init said ("init ok", "held" or
// "init refused: " and the driver's message); a holding process keeps its driver until it
// ends, which `kill` makes it do at once, as a crash would.
class OtherProcess {
public:
    OtherProcess() = default;
    // A copy would own the same process and end it, or close its handles, a second time.
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;
    // A failed assertion leaves the test early; without this a holding process would live on and
    // keep the card claimed for the tests that follow.
    ~OtherProcess() { kill(); }

#ifdef _WIN32
    std::string start(bool hold) {
        // Both pipes are made inheritable because the probe receives its ends as standard input
        // and output.
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        HANDLE reportRead = nullptr, reportWrite = nullptr, inputRead = nullptr;
        if (!CreatePipe(&reportRead, &reportWrite, &inherited, 0)) return "no pipe";
        if (!CreatePipe(&inputRead, &m_input, &inherited, 0)) return "no pipe";
        // This side's ends are taken back out of the inheritance. If the probe had its own copy of
        // the write end of its input, that input would not end when this process closes m_input.
        SetHandleInformation(reportRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = reportWrite;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // CreateProcessA takes a writable command line, which a std::string's data() provides. The
        // quotes keep a path with blanks in one piece.
        std::string command = "\"" + builtModulePath(SINGLE_CLIENT_PROBE) + "\" " + (hold ? "hold" : "init");
        PROCESS_INFORMATION process = {};
        const BOOL started =
            CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        // The probe has its own copies now. Were the write end still open here, ReadFile below
        // would wait forever if the probe ended without printing a line.
        CloseHandle(reportWrite);
        CloseHandle(inputRead);
        if (!started) {
            CloseHandle(reportRead);
            return "no process";
        }
        CloseHandle(process.hThread);
        m_process = process.hProcess;
        std::string line;
        char c = 0;
        DWORD got = 0;
        // Reads byte by byte up to the first newline, so it returns as soon as a holding probe has
        // reported, without waiting for it to end. The carriage return of Windows text output is
        // dropped.
        while (ReadFile(reportRead, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            if (c != '\r') line += c;
        CloseHandle(reportRead);
        // A process that does not hold ends by itself, its driver released.
        if (!hold) WaitForSingleObject(m_process, 30000);
        return line;
    }

    // Waits for the process to be gone, since a claim it held ends with it and callers try to take
    // the card straight away. The handles are nulled, so a second call, such as the destructor's,
    // does nothing.
    void kill() {
        if (m_process) {
            TerminateProcess(m_process, 9);
            WaitForSingleObject(m_process, 30000);
            CloseHandle(m_process);
            m_process = nullptr;
        }
        // This is the write end of the probe's standard input, kept open until now so that the
        // input does not end while the probe holds its driver.
        if (m_input) {
            CloseHandle(m_input);
            m_input = nullptr;
        }
    }

private:
    HANDLE m_process = nullptr;
    HANDLE m_input = nullptr;
#else
    // The child reports one line through a pipe and the parent waits for that line, so on return
    // the child has either claimed the card or been refused.
    std::string start(bool hold) {
        int report[2];
        if (pipe(report) != 0) return "no pipe";
        m_child = fork();
        if (m_child == 0) {
            close(report[0]);
            // Reported as it stands when CoCreateInstance fails; otherwise init's outcome replaces
            // it.
            std::string said = "no driver object";
            void *out = nullptr;
            if (SUCCEEDED(CoCreateInstance(CLSID_SimulatedAsioDriver, nullptr, CLSCTX_INPROC_SERVER,
                                           CLSID_SimulatedAsioDriver, &out))) {
                IASIO *driver = static_cast<IASIO *>(out);
                const bool initialised = driver->init(nullptr) == ASIOTrue;
                said = initialised ? (hold ? "held" : "init ok") : "init refused: " + errorMessage(driver);
                // A refused driver is released even when holding was asked for. The message was
                // fetched before this, while the object still existed.
                if (!initialised || !hold) driver->Release();
            }
            said += '\n';
            // The report comes after the release, so a parent that has read "init ok" knows that
            // this process no longer holds the card.
            if (write(report[1], said.data(), said.size()) < 0) _exit(1);
            while (hold) pause();
            // _exit ends the child without running exit handlers or flushing output that was still
            // buffered in the parent at the fork, which would otherwise appear twice.
            _exit(0);
        }
        // With the parent's copy closed, read() returns 0 if the child ends without a line,
        // instead of blocking.
        close(report[1]);
        std::string line;
        char c = 0;
        while (m_child > 0 && read(report[0], &c, 1) == 1 && c != '\n') line += c;
        close(report[0]);
        // The child has finished with its driver by now, so the signal costs nothing; the call is
        // needed to reap the process.
        if (!hold) kill();
        return m_child < 0 && line.empty() ? "no process" : line;
    }

    void kill() {
        // The guard matters: to the system call, pid 0 means the whole process group and -1 nearly
        // every process the user may signal. It also makes a second call harmless.
        if (m_child <= 0) return;
        ::kill(m_child, SIGKILL);
        // After this the process is gone, so its claim has ended and no zombie remains.
        waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    pid_t m_child = -1;
#endif
};

TEST_F(SimulatedDriverTest, ASingleClientCardServesOneDriverObjectAtATimeUntilItsReleaseOrAFailedInit) {
    setRegistrySetting("SingleClient", "on");
    IASIO *first = createInitialisedDriver();
    ASSERT_NE(nullptr, first);
    // Made with newDriver so that m_driver still refers to the first object, which the fixture
    // cleans up if an assertion fails here.
    IASIO *second = newDriver();
    EXPECT_EQ(ASIOFalse, second->init(nullptr));
    EXPECT_EQ("device in use", errorMessage(second));
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(ASE_NotPresent, second->getChannels(&inputs, &outputs));
    EXPECT_EQ(ASIOTrue, first->init(nullptr)) << "the holder's own claim refuses it nothing";

    first->Release();
    // Released just above, so TearDown must not see it again.
    m_driver = nullptr;
    ASSERT_EQ(ASIOTrue, second->init(nullptr)) << "the claim goes with its holder";
    IASIO *third = newDriver();
    EXPECT_EQ(ASIOFalse, third->init(nullptr));
    // 65 inputs is one more than the settings allow. It makes the init of the current holder fail
    // for a reason other than the claim.
    setEnvironment("SIMASIO_INPUTS", "65");
    EXPECT_EQ(ASIOFalse, second->init(nullptr));
    // Removed before the third object tries, which would otherwise fail over the same setting.
    setEnvironment("SIMASIO_INPUTS", nullptr);
    EXPECT_EQ(ASIOTrue, third->init(nullptr)) << "a failed init gives the claim up";

    // Without the setting any number share the card; an object initialised without it
    // claims the card at its next init with it.
    setRegistrySetting("SingleClient", "off");
    EXPECT_EQ(ASIOTrue, second->init(nullptr));
    EXPECT_EQ(ASIOTrue, third->init(nullptr));
    setRegistrySetting("SingleClient", "on");
    // The second object asks first and gets the card. The third was initialised while sharing was
    // allowed, but that earlier success gives it no claim now.
    EXPECT_EQ(ASIOTrue, second->init(nullptr));
    EXPECT_EQ(ASIOFalse, third->init(nullptr));
    EXPECT_EQ("device in use", errorMessage(third));
    // Neither object is tracked by the fixture, so both are released here.
    second->Release();
    third->Release();
}

TEST_F(SimulatedDriverTest, ASingleClientCardRefusesAnotherProcessUntilItsHolderEndsEvenByAKill) {
    setRegistrySetting("SingleClient", "on");
    IASIO *here = createInitialisedDriver();
    ASSERT_NE(nullptr, here);
    {
        OtherProcess other;
        EXPECT_EQ("init refused: device in use", other.start(false));
    }
    // The claim of this process has to go first, or the holder started next would be refused as
    // well.
    here->Release();
    m_driver = nullptr;

    OtherProcess holder;
    ASSERT_EQ("held", holder.start(true));
    IASIO *refused = newDriver();
    EXPECT_EQ(ASIOFalse, refused->init(nullptr));
    EXPECT_EQ("device in use", errorMessage(refused));
    // Returns once the process is gone, so the init that follows needs no waiting or retrying.
    holder.kill();
    EXPECT_EQ(ASIOTrue, refused->init(nullptr)) << "a killed holder's claim ends with its process";
    {
        OtherProcess other;
        // The object that was refused before now holds the card, so the claim passed on properly
        // after the kill.
        EXPECT_EQ("init refused: device in use", other.start(false));
    }
    refused->Release();

    setRegistrySetting("SingleClient", "off");
    IASIO *beside = createInitialisedDriver();
    OtherProcess other;
    // The object created just above is still initialised in this process, which makes this a real
    // case of two processes at once.
    EXPECT_EQ("init ok", other.start(false)) << "without the setting processes share the card";
    ASSERT_NE(nullptr, beside);
}

TEST_F(SimulatedDriverTest, CallsOutOfOrderOrWithBadArgumentsAreRefused) {
    IASIO *driver = createDriver();
    ASSERT_NE(nullptr, driver);
    int32_t a = 0, b = 0;
    EXPECT_EQ(ASE_NotPresent, driver->getChannels(&a, &b));  // before init
    ASSERT_EQ(ASIOTrue, driver->init(nullptr));
    // Initialised, but start() also needs buffers from createBuffers.
    EXPECT_EQ(ASE_NotPresent, driver->start());  // no buffers yet

    ASIOCallbacks callbacks = CallbackRecorder::instance().callbacks();
    ASIOBufferInfo info = {};
    // Each row has one fault. The default driver has channels 0 and 1, so 2 and -1 are outside;
    // the buffer size runs from 1 to 16384, so 0 and 16385 are just beyond its ends. A bad channel
    // and a bad size give different errors.
    const struct {
        ASIOBool isInput;
        int32_t channel;
        int32_t frames;
        ASIOError expected;
    } cases[] = {
        {ASIOTrue, 2, 512, ASE_InvalidParameter},
        {ASIOFalse, -1, 512, ASE_InvalidParameter},
        {ASIOTrue, 0, 0, ASE_InvalidMode},
        {ASIOTrue, 0, 16385, ASE_InvalidMode},
    };
    for (const auto &c : cases) {
        info.isInput = c.isInput;
        info.channelNum = c.channel;
        EXPECT_EQ(c.expected, driver->createBuffers(&info, 1, c.frames, &callbacks)) << c.channel << " " << c.frames;
    }
    // The last row left a valid input 0 in info, so the missing callbacks are the sole reason for
    // this refusal.
    EXPECT_EQ(ASE_InvalidParameter, driver->createBuffers(&info, 1, 512, nullptr));
    // Also shows that none of the refused createBuffers calls left buffers behind.
    EXPECT_EQ(ASE_InvalidMode, driver->disposeBuffers());  // nothing to dispose of
}

// Each callback's input halves hold the signal of its absolute frames, in the announced type.
TEST_F(SimulatedDriverTest, CallbacksAlternateTheHalvesAndCarryTheSignalOfTheAbsoluteFrameIndex) {
    const struct {
        const char *signal;
        const char *sampleType;
        SignalKind kind;
        ASIOSampleType type;
        const char *inputTypes;  // SIMASIO_INPUT_SAMPLE_TYPES
        // The types expected of the first inputs, in order. A shorter list than the 3 inputs
        // leaves the rest to SampleType, as the third input in the Int32MSB20 row shows; the
        // Float32LSB row names a fourth type, which has no input and is ignored.
        std::vector<ASIOSampleType> channelTypes;
    } cases[] = {
        {"pattern", "Int32LSB", SignalKind::Pattern, ASIOSTInt32LSB, "", {}},
        {"tone", "Int32LSB", SignalKind::Tone, ASIOSTInt32LSB, "", {}},
        {"pattern", "Int24LSB", SignalKind::Pattern, ASIOSTInt24LSB, "", {}},
        {"pattern", "Int32MSB20", SignalKind::Pattern, ASIOSTInt32MSB20, "Float64MSB 16", {ASIOSTFloat64MSB, ASIOSTInt16LSB}},
        {"pattern", "Float32LSB", SignalKind::Pattern, ASIOSTFloat32LSB, "DSDInt8LSB1,Int24MSB,Int32LSB,Int32LSB",
         {ASIOSTDSDInt8LSB1, ASIOSTInt24MSB, ASIOSTInt32LSB}},
    };
    constexpr int32_t kFrames = 64;
    constexpr size_t kCallbacks = 6;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " " + c.sampleType);
        // The variables must be in place before the driver is created and initialised below, since
        // that is when they are read.
        setEnvironment("SIMASIO_SIGNAL", c.signal);
        setEnvironment("SIMASIO_SAMPLE_TYPE", c.sampleType);
        setEnvironment("SIMASIO_INPUTS", "3");
        setEnvironment("SIMASIO_INPUT_SAMPLE_TYPES", c.inputTypes);
        CallbackRecorder::instance().reset(1);
        IASIO *driver = createInitialisedDriver();
        ASSERT_NE(nullptr, driver);
        // Changed from the nominal 48000 so that the tone and the reported rate are shown to
        // follow the rate that was set.
        ASSERT_EQ(ASE_OK, driver->setSampleRate(44100.0));
        ASSERT_EQ(ASE_OK, createAllBuffers(kFrames));
        ASSERT_EQ(ASE_OK, driver->start());
        ASSERT_TRUE(CallbackRecorder::instance().waitForCount(kCallbacks, 10s));
        ASIOSamples position = {};
        ASIOTimeStamp stamp = {};
        EXPECT_EQ(ASE_OK, driver->getSamplePosition(&position, &stamp));
        // The position moves by whole buffers, wherever the stream happens to be when asked.
        EXPECT_EQ(0, joinWords(position) % kFrames);
        ASSERT_EQ(ASE_OK, driver->stop());

        const std::vector<BufferSwitchRecord> records = CallbackRecorder::instance().records();
        // Each input announces and carries its own type; those the list leaves out, SampleType.
        ASIOSampleType types[3];
        for (int32_t channel = 0; channel < 3; ++channel) {
            types[channel] = channel < static_cast<int32_t>(c.channelTypes.size()) ? c.channelTypes[channel] : c.type;
            ASIOChannelInfo info = {};
            info.isInput = ASIOTrue;
            info.channel = channel;
            ASSERT_EQ(ASE_OK, driver->getChannelInfo(&info));
            EXPECT_EQ(types[channel], info.type) << "input " << channel;
        }
        // Left zeroed, this asks for output 0. Outputs take SampleType whatever the list of input
        // types says.
        ASIOChannelInfo output = {};
        ASSERT_EQ(ASE_OK, driver->getChannelInfo(&output));
        EXPECT_EQ(c.type, output.type);
        // More callbacks may have come before the stop took effect; just the first six are
        // compared.
        for (size_t n = 0; n < kCallbacks; ++n) {
            const BufferSwitchRecord &r = records[n];
            EXPECT_TRUE(r.timeInfo);
            EXPECT_EQ(static_cast<int32_t>(n % 2), r.index) << n;
            EXPECT_EQ(static_cast<int64_t>(n) * kFrames, joinWords(r.time.timeInfo.samplePosition));
            EXPECT_EQ(44100.0, r.time.timeInfo.sampleRate);
            // The low four flags must all be set; any higher ones are ignored.
            EXPECT_EQ(0xFu, r.time.timeInfo.flags & 0xFu);
            ASSERT_EQ(3u, r.inputs.size());
            for (int32_t channel = 0; channel < 3; ++channel) {
                int32_t words[kFrames];
                // The expected samples are built from the absolute frame, so a stream that
                // restarts or repeats a buffer fails here. Callback 2 must carry frames 128 to
                // 191.
                generateSignal(c.kind, channel, n * kFrames, kFrames, 44100.0, words);
                std::vector<uint8_t> expected(static_cast<size_t>(kFrames * encodedSampleWidth(types[channel])));
                encodeSamples(types[channel], words, kFrames, expected.data());
                EXPECT_EQ(expected, r.inputs[channel]) << "callback " << n << " channel " << channel;
            }
        }
        // Guards the comparison above against a generator that ignores the channel, which would
        // satisfy both sides.
        EXPECT_NE(records[0].inputs[0], records[0].inputs[1]);  // channels differ
        driver->disposeBuffers();
        driver->Release();
        // The next case needs a new object, because this one keeps the settings of its init.
        m_driver = nullptr;
    }
}

// The driver events a host must handle, as the settings schedule them. A reset request and an
// external clock happen once per process: the driver objects created afterwards (as a host
// that restarts creates them) start with the new size or rate and send nothing more.
TEST_F(SimulatedDriverTest, ScheduledDriverEventsPlayAResetARateChangeSilenceAndARefusedStart) {
    struct Stream {
        int32_t preferredSize;
        double rateAfter;  // the rate the driver reports after the stream
        size_t callbacks;  // at least this many come
        // The notices expected in order, with the number of callbacks before each. An empty list
        // requires that none was sent.
        std::vector<DriverNotice> notices;
    };
    const struct {
        const char *name;
        std::vector<std::pair<const char *, const char *>> environment;
        Stream first, next;  // the first driver object's stream, and the one of the object after it
        bool silent;         // no more callbacks than `callbacks`
    } cases[] = {
        {"reset",
         {{"SIMASIO_RESET_AFTER", "3"}, {"SIMASIO_RESET_BUFFER_SIZE", "128"}},
         {512, 48000.0, 6, {{3, kAsioResetRequest, 0.0}}},
         {128, 48000.0, 6, {}},
         false},
        {"external clock",
         {{"SIMASIO_RATE_CHANGE_AFTER", "2"}, {"SIMASIO_CHANGED_RATE", "96000"}},
         {512, 96000.0, 5, {{2, 0, 96000.0}}},
         {512, 96000.0, 5, {}},
         false},
        {"silence", {{"SIMASIO_SILENT_AFTER", "4"}, {"SIMASIO_BUFFER_SIZE", "32"}},
         {32, 48000.0, 4, {}}, {32, 48000.0, 4, {}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[name, value] : c.environment) setEnvironment(name, value);
        // The settings stay the same for both objects; what differs is that the event has already
        // happened in this process. The second object must therefore start from its result and
        // stay quiet.
        for (const Stream *stream : {&c.first, &c.next}) {
            // Clears the first stream's callbacks and notices, which would otherwise be counted
            // for the second.
            CallbackRecorder::instance().reset(1);
            IASIO *driver = createInitialisedDriver();
            ASSERT_NE(nullptr, driver);
            int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
            ASSERT_EQ(ASE_OK, driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity));
            EXPECT_EQ(stream->preferredSize, preferred);
            // Uses the size the driver prefers, as a host does after a reset: 512 frames at first
            // and 128 for the second object of the reset case.
            ASSERT_EQ(ASE_OK, createAllBuffers(preferred));
            ASSERT_EQ(ASE_OK, driver->start());
            ASSERT_TRUE(CallbackRecorder::instance().waitForCount(stream->callbacks, 10s));
            if (c.silent) std::this_thread::sleep_for(50ms);  // many periods of 0.7 ms
            driver->stop();
            if (c.silent) {
                // Compared exactly, since the wait above accepts more callbacks than it asks for.
                // The pause before the stop gives a surplus one time to arrive.
                EXPECT_EQ(stream->callbacks, CallbackRecorder::instance().count());
            }
            const std::vector<DriverNotice> notices = CallbackRecorder::instance().notices();
            // Asserted because the loop below indexes both lists with the same number.
            ASSERT_EQ(stream->notices.size(), notices.size());
            for (size_t i = 0; i < notices.size(); ++i) {
                EXPECT_EQ(stream->notices[i].afterCallbacks, notices[i].afterCallbacks);
                EXPECT_EQ(stream->notices[i].selector, notices[i].selector);
                EXPECT_EQ(stream->notices[i].rate, notices[i].rate);
            }
            double rate = 0.0;
            ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
            EXPECT_EQ(stream->rateAfter, rate);
            // Just the external clock case ends at this rate. The driver then refuses even its
            // nominal 48000, because it cannot choose a rate that comes from outside.
            if (rate == 96000.0) {
                EXPECT_EQ(ASE_NoClock, driver->canSampleRate(48000.0)) << "locked to the external clock";
                EXPECT_EQ(ASE_NoClock, driver->setSampleRate(44100.0));
                EXPECT_EQ(ASE_OK, driver->canSampleRate(96000.0));
            }
            driver->disposeBuffers();
            driver->Release();
            m_driver = nullptr;
        }
        // Cleared before the next case, which expects the ordinary behaviour again: after the
        // external clock, the silence case starts at 48000.
        for (const auto &[name, value] : c.environment) setEnvironment(name, nullptr);
    }

    // Creating the buffers still works; the failure comes at start(), so a host has to undo a
    // setup that is already complete.
    setEnvironment("SIMASIO_FAIL_START", "on");
    IASIO *driver = createInitialisedDriver();
    ASSERT_NE(nullptr, driver);
    ASSERT_EQ(ASE_OK, createAllBuffers(64));
    EXPECT_EQ(ASE_HWMalfunction, driver->start());
}

TEST_F(SimulatedDriverTest, AHostThatAnswersNoToTimeInfoGetsBufferSwitchInstead) {
    for (int32_t answer : {1, 0}) {
        SCOPED_TRACE(answer);
        // The answer must be in place before the driver asks through asioMessage. With 1 the
        // records come through bufferSwitchTimeInfo, with 0 through bufferSwitch.
        CallbackRecorder::instance().reset(answer);
        IASIO *driver = createInitialisedDriver();
        ASSERT_NE(nullptr, driver);
        ASSERT_EQ(ASE_OK, createAllBuffers(32));
        ASSERT_EQ(ASE_OK, driver->start());
        ASSERT_TRUE(CallbackRecorder::instance().waitForCount(4, 10s));
        driver->stop();
        for (const BufferSwitchRecord &r : CallbackRecorder::instance().records()) EXPECT_EQ(answer == 1, r.timeInfo);
        driver->disposeBuffers();
        driver->Release();
        m_driver = nullptr;
    }
}

TEST_F(SimulatedDriverTest, StopWaitsForTheCallbackInProgressAndNoCallbackFollowsIt) {
    IASIO *driver = createInitialisedDriver();
    ASSERT_NE(nullptr, driver);
    ASSERT_EQ(ASE_OK, createAllBuffers(64));
    CallbackRecorder &recorder = CallbackRecorder::instance();
    // Set before start(), or the third callback could pass before the hold is in place.
    recorder.holdCallback(3);
    ASSERT_EQ(ASE_OK, driver->start());
    ASSERT_TRUE(recorder.waitUntilHeld(10s));

    // Runs on a thread of its own because stop() blocks until the held callback returns, and this
    // thread is the one that releases it.
    std::future<ASIOError> stopped = std::async(std::launch::async, [driver] { return driver->stop(); });
    // While the third callback is held, stop cannot have returned, however long we look.
    EXPECT_EQ(std::future_status::timeout, stopped.wait_for(100ms));
    // Has to be reached once the stop is under way: the future's destructor waits for stop(),
    // which in turn waits for this release.
    recorder.release();
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(10s));
    EXPECT_EQ(ASE_OK, stopped.get());
    // The callback has left the recorder by the time stop() returns, so a host may free what its
    // callback uses.
    EXPECT_FALSE(recorder.inCallback());
    const size_t count = recorder.count();
    // The held callback is the last one: stop() let it finish and started no fourth.
    EXPECT_EQ(3u, count);
    std::this_thread::sleep_for(50ms);  // several periods of 1.3 ms
    EXPECT_EQ(count, recorder.count());

    // The driver starts again from frame 0.
    recorder.reset(1);
    // The reset forgot the watched inputs. The buffers were not disposed of, so the same pointers
    // still hold; each of the two inputs has 64 frames of 4 bytes.
    recorder.watchInputs(m_infos.data(), static_cast<int32_t>(m_infos.size()), std::vector<size_t>(2, 64 * 4));
    ASSERT_EQ(ASE_OK, driver->start());
    ASSERT_TRUE(recorder.waitForCount(1, 10s));
    driver->stop();
    EXPECT_EQ(0, joinWords(recorder.records()[0].time.timeInfo.samplePosition));
}

// A host that holds a callback for many periods: without overrun the driver waits for it and
// the stream stays continuous; with overrun the buffers due meanwhile are lost, the next
// callback jumps to the newest one and the module counts what was lost.
TEST_F(SimulatedDriverTest, InOverrunModeALateHostLosesTheBuffersThatBecameDueMeanwhile) {
    using LostBuffers = int64_t(WINAPI *)();
    // The count is reached through the module's export, as the driver object has no call for it.
    const auto lostBuffers = reinterpret_cast<LostBuffers>(
        reinterpret_cast<void *>(GetProcAddress(m_module.handle(), "SimulatedAsioLostBuffers")));
    ASSERT_NE(nullptr, lostBuffers);
    constexpr int32_t kFrames = 64;  // 1.3 ms at 48000 Hz; the held callback spans many periods
    for (const char *overrun : {"off", "on"}) {
        SCOPED_TRACE(overrun);
        setEnvironment("SIMASIO_OVERRUN", overrun);
        CallbackRecorder &recorder = CallbackRecorder::instance();
        recorder.reset(1);
        IASIO *driver = createInitialisedDriver();
        ASSERT_NE(nullptr, driver);
        ASSERT_EQ(ASE_OK, createAllBuffers(kFrames));
        // The count belongs to the module and keeps growing across driver objects, so the test
        // works with differences.
        const int64_t lostBefore = lostBuffers();
        recorder.holdCallback(3);
        ASSERT_EQ(ASE_OK, driver->start());
        ASSERT_TRUE(recorder.waitUntilHeld(10s));
        // At 1.33 ms a period, about 30 buffers become due while the host sits in its third
        // callback.
        std::this_thread::sleep_for(40ms);
        recorder.release();
        // Three more callbacks after the release, so the jump and the return to normal steps are
        // both among the records.
        ASSERT_TRUE(recorder.waitForCount(6, 10s));
        ASSERT_EQ(ASE_OK, driver->stop());
        const int64_t lost = lostBuffers() - lostBefore;

        const std::vector<BufferSwitchRecord> records = recorder.records();
        int64_t skipped = 0;
        for (size_t n = 1; n < records.size(); ++n) {
            const int64_t position = joinWords(records[n].time.timeInfo.samplePosition);
            const int64_t step = position - joinWords(records[n - 1].time.timeInfo.samplePosition);
            ASSERT_EQ(0, step % kFrames) << n;
            ASSERT_GE(step, kFrames) << n;
            // A step of one buffer loses nothing; a step of 256 frames is four buffers, of which
            // three were lost.
            skipped += step / kFrames - 1;
            // After a jump the index need not alternate: going from buffer 2 to buffer 32 uses
            // half 0 twice in a row.
            EXPECT_EQ((position / kFrames) % 2, records[n].index) << "the half follows the position";
        }
        if (std::string(overrun) == "off") {
            EXPECT_EQ(0, skipped);
            EXPECT_EQ(0, lost);
        } else {
            // Held for 40 ms, 30 periods: all the buffers due meanwhile but the first are lost.
            EXPECT_GE(skipped, 28);
            // A loaded machine may lose further buffers, so the number is not fixed. What must
            // agree are the two ways of counting it.
            EXPECT_EQ(skipped, lost) << "every jump of the position is counted, and nothing else";
        }
        driver->disposeBuffers();
        driver->Release();
        m_driver = nullptr;
    }
}

// As wineasio under JACK when the client was late: every SkipEvery callbacks SkipBuffers cycles
// pass without a callback, the signal jumps over their frames, the position does not, and the
// system time does by the skipped periods. With callback stamps each buffer carries the
// millisecond timer read at its callback.
TEST_F(SimulatedDriverTest, ItSkipsCyclesThatItsPositionDoesNotCountAndStampsItsCallbacksInWholeMilliseconds) {
    using LostBuffers = int64_t(WINAPI *)();
    const auto lostBuffers = reinterpret_cast<LostBuffers>(
        reinterpret_cast<void *>(GetProcAddress(m_module.handle(), "SimulatedAsioLostBuffers")));
    ASSERT_NE(nullptr, lostBuffers);
    constexpr int32_t kFrames = 96;  // 2 ms at 48000 Hz
    // Ten callbacks, then three silent cycles, so one round takes 13 periods. They must match the
    // texts of the two variables set below.
    constexpr int64_t kEvery = 10, kSkipped = 3;
    for (const char *stamps : {"buffer", "callback"}) {
        SCOPED_TRACE(stamps);
        setEnvironment("SIMASIO_SIGNAL", "pattern");
        setEnvironment("SIMASIO_SKIP_EVERY", "10");
        setEnvironment("SIMASIO_SKIP_BUFFERS", "3");
        setEnvironment("SIMASIO_TIME_STAMPS", stamps);
        CallbackRecorder &recorder = CallbackRecorder::instance();
        recorder.reset(1);
        IASIO *driver = createInitialisedDriver();
        ASSERT_NE(nullptr, driver);
        ASSERT_EQ(ASE_OK, createAllBuffers(kFrames));
        const int64_t lostBefore = lostBuffers();
        ASSERT_EQ(ASE_OK, driver->start());
        // 35 callbacks contain three complete gaps, after callbacks 10, 20 and 30.
        ASSERT_TRUE(recorder.waitForCount(35, 30s));
        ASSERT_EQ(ASE_OK, driver->stop());
        const std::vector<BufferSwitchRecord> records = recorder.records();
        const int64_t callbacks = static_cast<int64_t>(records.size());
        // Cycles skipped after the last callback count too, when the stop came during them.
        const int64_t lost = lostBuffers() - lostBefore;
        // The gaps that lie before the last callback: with 35 callbacks 34 / 10 * 3 = 9. With
        // exactly 30 it is 6, and the gap after the thirtieth may or may not have begun when the
        // stop came, hence the upper bound of 9.
        const int64_t before = (callbacks - 1) / kEvery * kSkipped;
        EXPECT_GE(lost, before) << "the skipped cycles are lost";
        EXPECT_LE(lost, before + (callbacks % kEvery == 0 ? kSkipped : 0));
        for (int64_t n = 0; n < callbacks; ++n) {
            SCOPED_TRACE(n);
            const AsioTimeInfo &info = records[n].time.timeInfo;
            EXPECT_EQ(joinWords(info.samplePosition), n * kFrames) << "the position counts callbacks only";
            EXPECT_EQ(records[n].index, n % 2);
            // The period on the driver's clock, skipped ones included. Callback 25 has two gaps
            // behind it, so it is tick 31 and carries the signal from frame 2976, though its
            // position says 2400.
            const int64_t tick = n + n / kEvery * kSkipped;
            int32_t first = 0;
            ASSERT_GE(records[n].inputs[0].size(), sizeof first);
            // Copied out of the byte vector rather than read through a cast pointer. It works as a
            // plain int32_t because the default type, Int32LSB, has the host's byte order.
            std::memcpy(&first, records[n].inputs[0].data(), sizeof first);
            EXPECT_EQ(first, patternSample(0, static_cast<uint64_t>(tick * kFrames))) << "the frames of its own tick";
            EXPECT_EQ(joinWords(info.systemTime) % 1000000, 0) << "whole milliseconds";
            if (n == 0)
                continue;
            const int64_t step = joinWords(info.systemTime) - joinWords(records[n - 1].time.timeInfo.systemTime);
            // For callback stamps this is all that can be required, since they depend on when the
            // callback really ran.
            EXPECT_GE(step, 0);
            if (std::string(stamps) == "buffer") {
                // The due instants, truncated to the millisecond: a period, or four after a skip.
                const int64_t periods = n % kEvery == 0 ? kSkipped + 1 : 1;
                // In nanoseconds: 2 ms normally and 8 ms across a gap. Cutting both stamps to
                // whole milliseconds can move their difference by less than one, which is the
                // tolerance.
                EXPECT_NEAR(step, periods * 2000000, 1000000);
            }
        }
        driver->disposeBuffers();
        driver->Release();
        m_driver = nullptr;
    }
}

// Loose bounds only: callbacks never come early, since each is due a whole number of periods
// after start, and a loaded machine may make them late.
TEST_F(SimulatedDriverTest, CallbacksArriveOncePerBufferPeriodOnTheMonotonicClock) {
    IASIO *driver = createInitialisedDriver();
    ASSERT_NE(nullptr, driver);
    ASSERT_EQ(ASE_OK, createAllBuffers(480));  // 10 ms at 48000 Hz
    constexpr size_t kCallbacks = 20;
    // Taken before start(), so the measured time can come out longer than the driver's own but not
    // shorter.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ASE_OK, driver->start());
    ASSERT_TRUE(CallbackRecorder::instance().waitForCount(kCallbacks, 30s));
    driver->stop();
    const std::vector<BufferSwitchRecord> records = CallbackRecorder::instance().records();
    // The twentieth callback is due 20 periods after start, not 19, because a buffer has to fill
    // before it is delivered.
    const auto elapsed = records[kCallbacks - 1].at - started;
    EXPECT_GE(elapsed, 190ms);  // 200 ms less a little for timers that wake early
    EXPECT_LT(elapsed, 10s);
    for (size_t n = 1; n < kCallbacks; ++n) {
        EXPECT_GE(records[n].at, records[n - 1].at);
        // Equal stamps are allowed; the clock must just not run backwards.
        EXPECT_GE(joinWords(records[n].time.timeInfo.systemTime), joinWords(records[n - 1].time.timeInfo.systemTime));
    }
}

TEST_F(SimulatedDriverTest, AsACrystalOffByPpmItsTimeRecordsShowTheRateOnAMillisecondTimerAndItsCallbacksJitter) {
    // 1000 parts per million make the nominal 48000 Hz run at 48048. The driver still reports its
    // position in frames, so the offset shows when frames are set against time.
    setEnvironment("SIMASIO_CLOCK_OFFSET", "1000");
    setEnvironment("SIMASIO_JITTER", "2");
    IASIO *driver = createInitialisedDriver();
    ASSERT_NE(nullptr, driver);
    constexpr int32_t kFrames = 128;  // 2.67 ms at 48000 Hz
    ASSERT_EQ(ASE_OK, createAllBuffers(kFrames));
    ASSERT_EQ(ASE_OK, driver->start());
    ASSERT_TRUE(CallbackRecorder::instance().waitForCount(10, 30s));
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    // Taken in the middle of the stream and checked at the end, once the fitted line is known.
    ASSERT_EQ(ASE_OK, driver->getSamplePosition(&position, &stamp));
    constexpr size_t kCallbacks = 750;  // two seconds
    ASSERT_TRUE(CallbackRecorder::instance().waitForCount(kCallbacks, 60s));
    driver->stop();
    const std::vector<BufferSwitchRecord> records = CallbackRecorder::instance().records();

    // Frames against the reported system time: a line whose slope is the crystal's rate.
    double n = 0, mt = 0, mp = 0;
    // First pass of a least-squares fit: the mean time in seconds and the mean position. The same
    // loop checks that no buffer was skipped, which would bend the line.
    for (size_t i = 0; i < kCallbacks; ++i) {
        const AsioTimeInfo &info = records[i].time.timeInfo;
        EXPECT_EQ(joinWords(info.systemTime) % 1000000, 0) << "whole milliseconds";
        EXPECT_EQ(joinWords(info.samplePosition), static_cast<int64_t>(i) * kFrames);
        mt += joinWords(info.systemTime) * 1e-9;
        mp += static_cast<double>(joinWords(info.samplePosition));
        ++n;
    }
    mt /= n;
    mp /= n;
    // Second pass, with the means subtracted first. This keeps the sums small, since system times
    // can be large compared with the two seconds measured.
    double stt = 0, stp = 0;
    for (size_t i = 0; i < kCallbacks; ++i) {
        const double t = joinWords(records[i].time.timeInfo.systemTime) * 1e-9 - mt;
        stt += t * t;
        stp += t * (static_cast<double>(joinWords(records[i].time.timeInfo.samplePosition)) - mp);
    }
    const double framesPerSecond = stp / stt;
    // 48048 / 48000 - 1 is 1000 parts per million. The tolerance leaves room for stamps cut to
    // whole milliseconds over a stream of about two seconds.
    EXPECT_NEAR((framesPerSecond / 48000.0 - 1.0) * 1e6, 1000.0, 150.0);

    // The callbacks scatter around that line by the jitter; the reported times do not.
    auto lineTime = [&](double frames) { return mt + (frames - mp) / framesPerSecond; };
    double lowest = 1e9, highest = -1e9, worstReported = 0;
    // Arrival times and reported times may count from different origins, so both are taken
    // relative to callback 0. That callback's own lateness shifts all offsets alike and cancels in
    // highest - lowest.
    const auto origin = records[0].at;
    const double originOnLine = lineTime(0.0);
    for (size_t i = 0; i < kCallbacks; ++i) {
        const double frames = static_cast<double>(joinWords(records[i].time.timeInfo.samplePosition));
        const double at = std::chrono::duration<double>(records[i].at - origin).count();
        // How much later than its place on the line the callback arrived, relative to callback 0;
        // negative when it came earlier.
        const double offset = at - (lineTime(frames) - originOnLine);
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
        const double reported = joinWords(records[i].time.timeInfo.systemTime) * 1e-9;
        // Reported times are on the line's own clock, so they are compared with it directly,
        // without the origin.
        worstReported = std::max(worstReported, std::fabs(reported - lineTime(frames)));
    }
    // A spread this wide could not come from the whole-millisecond stamps, which do not enter the
    // arrival times.
    EXPECT_GT(highest - lowest, 2.5e-3) << "callbacks spread over the jitter's range";
    EXPECT_LT(worstReported, 2.5e-3) << "reported times within the timer's steps";
    // getSamplePosition answers a pair on the same line.
    EXPECT_LT(std::fabs(joinWords(stamp) * 1e-9 - lineTime(static_cast<double>(joinWords(position)))), 2.5e-3);
    EXPECT_EQ(joinWords(stamp) % 1000000, 0);
}

TEST_F(SimulatedDriverTest, TheModuleStaysLoadedWhileADriverObjectOrAServerLockLives) {
    // The starting point: objects left over from earlier tests would make this fail.
    EXPECT_EQ(S_OK, m_module.canUnloadNow());
    IASIO *driver = createDriver();
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(S_FALSE, m_module.canUnloadNow());
    driver->Release();
    m_driver = nullptr;
    EXPECT_EQ(S_OK, m_module.canUnloadNow());

    IClassFactory *factory = nullptr;
    ASSERT_EQ(S_OK, m_module.getClassObject(CLSID_SimulatedAsioDriver, IID_IClassFactory,
                                            reinterpret_cast<void **>(&factory)));
    // The lock is counted for the module, not in the factory, so it must outlast the factory's
    // release further down.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    // Starts as a non-null value, so that the null found afterwards shows that the refused call
    // cleared its result, as COM requires.
    void *object = reinterpret_cast<void *>(1);
    // A stand-in outer object, never called: aggregation is refused first.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(reinterpret_cast<IUnknown *>(&object),
                                                             IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);
    factory->Release();
    // No driver object and no factory is held at this point; the lock alone keeps the module
    // loaded.
    EXPECT_EQ(S_FALSE, m_module.canUnloadNow());
    factory = nullptr;
    ASSERT_EQ(S_OK, m_module.getClassObject(CLSID_SimulatedAsioDriver, IID_IClassFactory,
                                            reinterpret_cast<void **>(&factory)));
    // Undone through a second factory, which works because the lock belongs to the module.
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(S_OK, m_module.canUnloadNow());

    // Again non-null beforehand, to show that the refusal clears it. IID_IUnknown serves as an id
    // that is no class of this module.
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m_module.getClassObject(IID_IUnknown, IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);
}

}  // namespace

namespace {

// Reads the counts of one driver class through the module's export. They cover the life of the
// module, so tests subtract a reading taken earlier.
SimulatedAsioCounts countsOf(HMODULE module, const CLSID &clsid) {
    const auto counts = reinterpret_cast<SimulatedAsioCountsFunction>(
        reinterpret_cast<void *>(GetProcAddress(module, kSimulatedAsioCountsExport)));
    // Stays at -1 when the export is missing or the call fails without writing, which no real
    // count can be mistaken for.
    SimulatedAsioCounts out = {-1, -1, -1, -1};
    EXPECT_NE(nullptr, counts);
    // EXPECT_NE records a failure but does not return, so the null pointer still has to be kept
    // from being called.
    if (counts) {
        EXPECT_EQ(S_OK, counts(&clsid, &out));
    }
    return out;
}

}  // namespace

// In the counts' own (global) namespace, where the test framework looks for them.
static SimulatedAsioCounts operator-(const SimulatedAsioCounts &a, const SimulatedAsioCounts &b) {
    return {a.created - b.created, a.released - b.released, a.started - b.started, a.stopped - b.stopped};
}

// Lets a failed comparison print the four counts by name.
static std::ostream &operator<<(std::ostream &out, const SimulatedAsioCounts &c) {
    return out << "created " << c.created << ", released " << c.released << ", started " << c.started << ", stopped "
               << c.stopped;
}

// Two entries of one module are two cards: each its own class, name, registry key, settings,
// process-wide changes and counts; the second is installed only on request.
TEST_F(SimulatedDriverTest, TheSecondEntryIsInstalledOnRequestAsADriverOfItsOwnWithItsOwnSettingsAndCounts) {
    using Install = HRESULT(WINAPI *)(BOOL, LPCWSTR);
    const auto install =
        reinterpret_cast<Install>(reinterpret_cast<void *>(GetProcAddress(m_module.handle(), "DllInstall")));
    ASSERT_NE(nullptr, install);
    const std::string secondAsioKey = std::string("software\\asio\\") + kSimulatedAsioDriverName2;
    const std::string secondClassKey = std::string("CLSID\\") + kSimulatedAsioClsidText2;
    EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, secondAsioKey)) << "DllRegisterServer registers the first alone";
    // An unknown name and a missing one are both refused, and the successful install below starts
    // from a registry without the second entry.
    EXPECT_EQ(E_INVALIDARG, install(TRUE, L"third"));
    EXPECT_EQ(E_INVALIDARG, install(TRUE, nullptr));
    ASSERT_EQ(S_OK, install(TRUE, L"second"));
    EXPECT_EQ(kSimulatedAsioClsidText2, readRegistryText(HKEY_LOCAL_MACHINE, secondAsioKey, "clsid"));
    EXPECT_EQ(kSimulatedAsioDriverName2, readRegistryText(HKEY_LOCAL_MACHINE, secondAsioKey, "description"));
    EXPECT_EQ(m_module.fileName(), readRegistryText(HKEY_CLASSES_ROOT, secondClassKey + "\\InprocServer32", nullptr));

    // Goes to the first entry's key. The second gets a different number of inputs below, so mixing
    // up the two keys would show in the channel counts.
    setRegistrySetting("Inputs", "4");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, secondAsioKey.c_str(), &key));
    const DWORD inputs = 8, offset = 100;
    RegSetValueExA(key, "Inputs", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&inputs), sizeof inputs);
    RegSetValueExA(key, "SignalChannelOffset", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&offset), sizeof offset);
    // The size 8 is the seven letters of the text and its terminating zero.
    RegSetValueExA(key, "Signal", 0, REG_SZ, reinterpret_cast<const BYTE *>("pattern"), 8);
    RegCloseKey(key);

    // Read before either object exists. Earlier tests have already raised the counts of the first
    // class.
    const SimulatedAsioCounts firstBefore = countsOf(m_module.handle(), CLSID_SimulatedAsioDriver);
    const SimulatedAsioCounts secondBefore = countsOf(m_module.handle(), CLSID_SimulatedAsioDriver2);
    IASIO *first = createInitialisedDriver();
    ASSERT_NE(nullptr, first);
    // The fixture tracks one driver, and from here on that is to be the second one. The first is
    // kept in a local and released at the end.
    m_driver = nullptr;
    void *out = nullptr;
    // The interface id must be the object's own class id. The object made for this request is
    // counted as created and released, which is why the second class shows 2 created and 1
    // released below.
    EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_SimulatedAsioDriver2, nullptr, CLSCTX_INPROC_SERVER,
                                              CLSID_SimulatedAsioDriver, &out))
        << "each object answers its own class (that object is created and released)";
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SimulatedAsioDriver2, nullptr, CLSCTX_INPROC_SERVER,
                                     CLSID_SimulatedAsioDriver2, &out));
    // createAllBuffers and TearDown now act on the second entry's driver.
    m_driver = static_cast<IASIO *>(out);
    ASSERT_EQ(ASIOTrue, m_driver->init(nullptr));
    char name[32] = {};
    m_driver->getDriverName(name);
    EXPECT_STREQ(kSimulatedAsioDriverName2, name);
    int32_t firstInputs = 0, secondInputs = 0, outputs = 0;
    EXPECT_EQ(ASE_OK, first->getChannels(&firstInputs, &outputs));
    EXPECT_EQ(ASE_OK, m_driver->getChannels(&secondInputs, &outputs));
    EXPECT_EQ(4, firstInputs);
    EXPECT_EQ(8, secondInputs);
    EXPECT_EQ((SimulatedAsioCounts{1, 0, 0, 0}), countsOf(m_module.handle(), CLSID_SimulatedAsioDriver) - firstBefore);
    EXPECT_EQ((SimulatedAsioCounts{2, 1, 0, 0}), countsOf(m_module.handle(), CLSID_SimulatedAsioDriver2) - secondBefore);

    constexpr int32_t kFrames = 32;
    ASSERT_EQ(ASE_OK, createAllBuffers(kFrames));
    ASSERT_EQ(ASE_OK, m_driver->start());
    EXPECT_EQ(ASE_OK, m_driver->start()) << "a start while running starts nothing";
    ASSERT_TRUE(CallbackRecorder::instance().waitForCount(2, 10s));
    // Still one start, since the repeated call found the stream running.
    EXPECT_EQ((SimulatedAsioCounts{2, 1, 1, 0}), countsOf(m_module.handle(), CLSID_SimulatedAsioDriver2) - secondBefore);
    ASSERT_EQ(ASE_OK, m_driver->stop());
    EXPECT_EQ(ASE_OK, m_driver->stop());
    const std::vector<BufferSwitchRecord> records = CallbackRecorder::instance().records();
    ASSERT_EQ(8u, records[1].inputs.size());
    for (int32_t channel = 0; channel < 8; ++channel) {
        int32_t words[kFrames];
        // Record 1 is the second callback, so it begins at frame 32. The offset of 100 makes input
        // 0 carry the pattern of channel 100, which tells this card's signal from that of the
        // first.
        generateSignal(SignalKind::Pattern, channel + 100, kFrames, kFrames, 48000.0, words);
        std::vector<uint8_t> expected(kFrames * 4);
        encodeSamples(ASIOSTInt32LSB, words, kFrames, expected.data());
        EXPECT_EQ(expected, records[1].inputs[channel]) << "input " << channel << " carries channel " << channel + 100;
    }
    // The repeated stop did no harm: the stream can be started again with the same buffers.
    ASSERT_EQ(ASE_OK, m_driver->start());
    m_driver->Release();  // running: the last release stops it
    m_driver = nullptr;
    first->Release();
    EXPECT_EQ((SimulatedAsioCounts{1, 1, 0, 0}), countsOf(m_module.handle(), CLSID_SimulatedAsioDriver) - firstBefore);
    // Two starts and two stops: the second stop is the one made by the release of the running
    // driver, while the repeated start and stop calls added nothing.
    EXPECT_EQ((SimulatedAsioCounts{2, 2, 2, 2}), countsOf(m_module.handle(), CLSID_SimulatedAsioDriver2) - secondBefore);
    SimulatedAsioCounts none = {};
    const auto counts = reinterpret_cast<SimulatedAsioCountsFunction>(
        reinterpret_cast<void *>(GetProcAddress(m_module.handle(), kSimulatedAsioCountsExport)));
    // The export checks its arguments itself: an id that is no driver class and a missing result
    // pointer get different errors.
    EXPECT_EQ(E_INVALIDARG, counts(&IID_IUnknown, &none));
    EXPECT_EQ(E_POINTER, counts(&CLSID_SimulatedAsioDriver, nullptr));

    ASSERT_EQ(S_OK, install(FALSE, L"second"));
    EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, secondAsioKey));
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, secondClassKey));
    EXPECT_TRUE(registryKeyExists(HKEY_LOCAL_MACHINE, kAsioKey)) << "the first stays";
    // Installed again so that the next call has both entries to remove.
    ASSERT_EQ(S_OK, install(TRUE, L"second"));
    ASSERT_EQ(S_OK, m_module.unregisterServer());
    EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, secondAsioKey)) << "DllUnregisterServer removes both";
    ASSERT_EQ(S_OK, m_module.registerServer());
}

// Registered "Apartment" on request, as most real drivers are, for the tests of hosts in
// either apartment; "Both" again on request.
TEST_F(SimulatedDriverTest, DllInstallSetsTheThreadingModelOfEveryRegisteredEntry) {
    using Install = HRESULT(WINAPI *)(BOOL, LPCWSTR);
    const auto install =
        reinterpret_cast<Install>(reinterpret_cast<void *>(GetProcAddress(m_module.handle(), "DllInstall")));
    ASSERT_NE(nullptr, install);
    const std::string firstServer = std::string("CLSID\\") + kSimulatedAsioClsidText + "\\InprocServer32";
    const std::string secondServer = std::string("CLSID\\") + kSimulatedAsioClsidText2 + "\\InprocServer32";
    EXPECT_EQ("Both", readRegistryText(HKEY_CLASSES_ROOT, firstServer, "ThreadingModel"));
    // "apartment" rewrites the threading model of the entries that exist and installs none, so the
    // second entry stays absent.
    ASSERT_EQ(S_OK, install(TRUE, L"apartment"));
    EXPECT_EQ("Apartment", readRegistryText(HKEY_CLASSES_ROOT, firstServer, "ThreadingModel"));
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, secondServer)) << "an entry not registered stays so";
    ASSERT_EQ(S_OK, install(TRUE, L"second"));
    // The earlier "apartment" is not remembered for later installs: an entry added afterwards
    // starts as "Both".
    EXPECT_EQ("Both", readRegistryText(HKEY_CLASSES_ROOT, secondServer, "ThreadingModel"));
    ASSERT_EQ(S_OK, install(TRUE, L"apartment"));
    EXPECT_EQ("Apartment", readRegistryText(HKEY_CLASSES_ROOT, secondServer, "ThreadingModel"));
    // A threading model can be set but not uninstalled, so the request is refused.
    EXPECT_EQ(E_INVALIDARG, install(FALSE, L"apartment"));
    ASSERT_EQ(S_OK, install(TRUE, L"both"));
    EXPECT_EQ("Both", readRegistryText(HKEY_CLASSES_ROOT, firstServer, "ThreadingModel"));
    EXPECT_EQ("Both", readRegistryText(HKEY_CLASSES_ROOT, secondServer, "ThreadingModel"));
    ASSERT_EQ(S_OK, install(FALSE, L"second"));
}
