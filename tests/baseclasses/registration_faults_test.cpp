// Registration when platform calls fail, made to fail through the native platform's hooks.

#include <string>

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "platform/testing.h"
#include "tests/baseclasses/registration_fixture.h"
#include "tests/baseclasses/test_templates.h"

namespace {

// Adds one step to the fixture's teardown, so that a failure armed by a test never outlasts it,
// even when an ASSERT ends that test early.
class RegistrationFaults : public Registration {
protected:
    void TearDown() override
    {
        // This must come before the base TearDown, which deletes keys through the same platform
        // calls; a RegDeleteKeyW still made to fail would leave them behind.
        platform::testing::clearFailures();
        Registration::TearDown();
    }
};

TEST_F(RegistrationFaults, ARegistryFailureEndsRegistrationBeforeTheMapperIsTouched)
{
    struct Case {
        const char *function;
        // How many calls succeed before one fails: with RegCreateKeyW and 1, the class key is
        // created and the server subkey is refused.
        int callsToPass;
        bool firstKeyLeft; // whether the first template's class key was created before the failure
    };
    const Case cases[] = {
        {"RegCreateKeyW", 0, false}, // the class key
        {"RegSetValueW", 0, true},   // its name
        {"RegCreateKeyW", 1, true},  // the server subkey
        {"RegSetValueW", 1, true},   // the module path
        {"RegSetValueExW", 0, true}, // the threading model
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " after " << c.callsToPass << " calls");
        // Four of the five cases leave the class key behind, so it is removed before each one;
        // otherwise firstKeyLeft would reflect an earlier case. This happens before the failure is
        // armed.
        EliminateSubKey(HKEY_CLASSES_ROOT, clsidKey(CLSID_TemplateFilter).c_str());
        mapperScript() = MapperScript();
        platform::testing::failCall(c.function, ERROR_ACCESS_DENIED, c.callsToPass);

        // The HRESULT form of ERROR_ACCESS_DENIED: 0x80070000 for a Win32 error, plus its code 5.
        EXPECT_EQ(AMovieDllRegisterServer2(TRUE), static_cast<HRESULT>(0x80070005));

        platform::testing::clearFailures();
        EXPECT_TRUE(mapperScript().log.empty());
        EXPECT_EQ(keyExists(HKEY_CLASSES_ROOT, clsidKey(CLSID_TemplateFilter)), c.firstKeyLeft);
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey(CLSID_ScriptedObject))) << "later records are not written";
    }
}

TEST_F(RegistrationFaults, WithoutTheModulePathNothingIsRegistered)
{
    platform::testing::failCall("GetModuleFileNameA", ERROR_NOT_ENOUGH_MEMORY);

    // ERROR_NOT_ENOUGH_MEMORY is 8, so the expected result is 0x80070008.
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), static_cast<HRESULT>(0x80070000 | ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey(CLSID_TemplateFilter)));
    EXPECT_TRUE(mapperScript().log.empty());
}

TEST_F(RegistrationFaults, ASubkeyThatCannotBeDeletedEndsTheWalkInsteadOfLoopingOnIt)
{
    const std::wstring root = clsidKey(CLSID_ScriptedObject);
    HKEY key;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, (root + L"\\Stuck\\Deeper").c_str(), &key), ERROR_SUCCESS);
    RegCloseKey(key);
    platform::testing::failCall("RegDeleteKeyW", ERROR_ACCESS_DENIED);

    // The result is S_OK although nothing could be deleted, so only the deepest key shows what
    // happened. A walk that kept asking for the first subkey until it was gone would never return
    // here.
    EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, root.c_str()), S_OK);
    platform::testing::clearFailures();
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, root + L"\\Stuck\\Deeper"));

    // With deletion working again the same call removes the tree, so the failed attempt left
    // nothing that blocks a retry.
    EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, root.c_str()), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, root));
}

} // namespace
