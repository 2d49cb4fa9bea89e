// install.cmd's check of a width, against the built module registered with its own
// DllRegisterServer and the drivers installed as real ones are: natively through the
// platform's registry and device enumerator, under Wine through the system's.
#include "tools/install_check/installation_check.h"

#include "asiosource/asiosource.h"
#include "platform/platform.h"
#include "tests/support/com_ref.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/module_registration.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Puts driver entries in several states beside the registered filter module and compares the
// verdicts, report texts and exit codes that the check gives. A test describes its drivers with
// driver() and keeps the FakeAsioDriver objects for its whole length; find and reported then read
// the result. Drivers have to exist before registerServer runs, because that call is what gives
// them their devices. The last test needs neither drivers nor the fixture: it asks why registering
// a module file failed.
FakeAsioOptions driver(const std::string &key, std::optional<std::string> description = std::nullopt)
{
    FakeAsioOptions options;
    options.keyName = key;
    options.description = std::move(description);
    return options;
}

// The pointer leads into check.drivers, so it holds only while that check is neither destroyed nor
// assigned anew; a test that checks twice has to look the driver up again. Null means that no
// driver has the name.
const DriverCheck *find(const InstallationCheck &check, const std::string &name)
{
    for (const DriverCheck &d : check.drivers)
        if (d.name == name)
            return &d;
    return nullptr;
}

// When the report file can't be opened, code keeps its old value, so callers give it one first.
std::string reported(const InstallationCheck &check, int *code)
{
    ScratchDirectory scratch;
    const std::string path = scratch.path("report.txt");
    std::FILE *out = std::fopen(path.c_str(), "w+");
    if (!out)
        return "(no report file)";
    *code = reportInstallation(check, "x64", out);
    // A stream opened for update needs a flush or a reposition between writing and reading; the
    // rewind also brings the reading back to the start.
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char line[512];
    // A report line longer than 511 characters arrives in several pieces, which the appending
    // joins again.
    while (std::fgets(line, sizeof line, out))
        text += line;
    std::fclose(out);
    return text;
}

class InstallationCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        ASSERT_TRUE(module.loaded());
    }
    void TearDown() override
    {
        // Runs after a failed assertion too, and for a test that stopped before registering. The
        // module is unregistered while COM is still initialised on this thread.
        module.unregisterServer();
        CoUninitialize();
    }

    ComModule module{ASIOSOURCE_MODULE};
};

TEST_F(InstallationCheckTest, eachDriverWithoutItsDeviceIsNamedWithTheReason)
{
    FakeAsioDriver alpha(driver("Check Alpha", "Check Alpha Card"));
    // Both descriptions are the same, so only the driver listed first gets the device name; the
    // other one is then found under its key name, "Check Shadow".
    FakeAsioDriver shadow(driver("Check Shadow", "Check Alpha Card"));
    FakeAsioOptions gone = driver("Check Gone");
    gone.server = FakeAsioOptions::Server::missingFile;
    FakeAsioDriver goneFile(gone);
    FakeAsioOptions unregistered = driver("Check Unregistered");
    unregistered.server = FakeAsioOptions::Server::noServerKey;
    FakeAsioDriver noClass(unregistered);
    FakeAsioOptions bare = driver("Check Bare");
    bare.writeClassIdValue = false;
    FakeAsioDriver noValue(bare);
    ASSERT_EQ(module.registerServer(), S_OK);

    const InstallationCheck check = checkInstallation(module.fileName().c_str());
    EXPECT_EQ(check.status, S_OK);
    EXPECT_EQ(check.filterProblem, "");
    const DriverCheck *a = find(check, "Check Alpha Card");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->hasDevice) << a->reason;

    // Only fragments are compared, because the full reasons also hold text that differs from one
    // machine to another, such as file paths.
    struct Case {
        const char *name;
        const char *reason;
    } cases[] = {
        {"Check Shadow", "the driver \"Check Alpha\" before it has the same name"},
        {"Check Gone", ".missing is missing: reinstall the driver"},
        {"Check Unregistered", " is not registered: reinstall the driver"},
        {"Check Bare", "has no \"clsid\" value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DriverCheck *d = find(check, c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->hasDevice);
        EXPECT_NE(d->reason.find(c.reason), std::string::npos) << d->reason;
    }

    // One working device doesn't make up for the others: a driver without a device is enough for
    // this code, while the report still names the device that works.
    int code = -1;
    const std::string text = reported(check, &code);
    EXPECT_EQ(code, kCheckDeviceMissing);
    EXPECT_NE(text.find("x64: \"Check Alpha Card\" is an audio capture device.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("x64: the ASIO driver \"Check Gone\" has no audio capture device: its file "),
              std::string::npos)
        << text;
}

TEST_F(InstallationCheckTest, aDeviceEntryThatIsGoneFailsTheCheckAndRegisteringAgainMendsIt)
{
    FakeAsioDriver alpha(driver("Check Alpha", "Check Alpha Card"));
    ASSERT_EQ(module.registerServer(), S_OK);
    ComRef<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.outVoid()),
              S_OK);
    // Removes the device entry alone and leaves the filter's class registered, so the check has to
    // blame the device. The entry's name comes from the key name, "Check Alpha", not from the
    // description that users see.
    ASSERT_EQ(mapper->UnregisterFilter(&CLSID_AudioInputDeviceCategory, L"ASIO-Check Alpha", CLSID_ASIOSource), S_OK);

    // Null names no file to compare the registered one with, and the check can still pass, as the
    // end of this test shows.
    InstallationCheck check = checkInstallation(nullptr);
    const DriverCheck *a = find(check, "Check Alpha Card");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->hasDevice);
    EXPECT_EQ(a->reason, "the filter's registration made no device for it");
    int code = -1;
    reported(check, &code);
    EXPECT_EQ(code, kCheckDeviceMissing);

    // Registers over the existing registration, without unregistering first.
    ASSERT_EQ(module.registerServer(), S_OK);
    check = checkInstallation(nullptr);
    a = find(check, "Check Alpha Card");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->hasDevice);
    reported(check, &code);
    EXPECT_EQ(code, kCheckPassed);
}

TEST_F(InstallationCheckTest, aFilterThatIsNotRegisteredOrNamesAnotherFileFailsTheCheck)
{
    FakeAsioDriver alpha(driver("Check Alpha", "Check Alpha Card"));
    int code = -1;
    // The driver has no device at this point either, but the filter's own problem decides the
    // code.
    const std::string text = reported(checkInstallation(nullptr), &code);
    EXPECT_EQ(code, kCheckFilterNotRegistered);
    EXPECT_NE(text.find("is not registered"), std::string::npos) << text;

    ASSERT_EQ(module.registerServer(), S_OK);
    // The path need not exist: it only has to differ from the one that was registered.
    const std::string other = module.fileName() + ".other";
    const InstallationCheck check = checkInstallation(other.c_str());
    EXPECT_NE(check.filterProblem.find(", not " + other), std::string::npos) << check.filterProblem;
    reported(check, &code);
    EXPECT_EQ(code, kCheckFilterNotRegistered);
}

TEST(RegistrationFailureTest, aModuleThatCannotLoadIsNoRightsProblem)
{
    ScratchDirectory scratch;
    const std::string truncated = scratch.path("ASIOSource.dll");
    {
        // The inner block closes the file, so its bytes are written out before anything tries to
        // load it.
        std::ofstream file(truncated, std::ios::binary);
        // That makes 62 bytes, two short of a whole DOS header: the file has the right signature
        // but can't be loaded as a module.
        file << "MZ" << std::string(60, '\0');
    }
    std::FILE *sink = std::fopen(scratch.path("explained.txt").c_str(), "w");
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(explainRegistrationFailure(scratch.path("missing.dll").c_str(), "x64", sink), kModuleUnusable);
    EXPECT_EQ(explainRegistrationFailure(truncated.c_str(), "x64", sink), kModuleUnusable);
    // The real module loads and registers; here the registry accepts writes, so rights are
    // not what failed.
    const std::string real = builtModulePath(ASIOSOURCE_MODULE);
    EXPECT_EQ(explainRegistrationFailure(real.c_str(), "x64", sink), kModuleRegistrationFailed);
    std::fclose(sink);
}

} // namespace
