// DllRegisterServer and DllUnregisterServer: the COM keys of the class and the filter-mapper
// entry, against the platform's mapper and against recording ones.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/server/device_registration.h"
#include "platform/platform.h"
#include "tests/server/recording_filter_mapper.h"
#include "tests/support/module_registration.h"

#ifndef _WIN32
#include "platform/native/filter_mapper.h"
#include "platform/testing.h"
#endif

#include <gtest/gtest.h>

#include <string>

namespace {

// Relative to HKEY_CLASSES_ROOT. The tests take the presence of this key as the sign that the
// class keys are written.
const std::string kClassKey = "CLSID\\{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}";
// This entry lies under another class's Instance key, so deleting the tree at kClassKey cannot
// remove it. The tests therefore check the two keys separately.
const std::string kMapperEntryKey =
    "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}";
const wchar_t kFilterName[] = L"Pellumo ASIO Source";

// A null module handle asks for the path of the running executable. Comparing that with
// InprocServer32 works as long as the registration code is linked into this test program.
std::string ownModulePath()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

// Starts and ends each test with the class unregistered, because the tests share one registry and
// would otherwise see each other's keys.
class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // COM must be up on this thread before the mapper is used here and before a derived
        // fixture registers its class objects.
        CoInitialize(nullptr);
        // The answer is ignored, since this merely clears what an interrupted run may have left.
        // The assertion below decides whether the test body may run.
        DllUnregisterServer();
        ASSERT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
    }
    void TearDown() override
    {
#ifndef _WIN32
        // A failure that a test armed and did not use up could otherwise strike the cleanup call
        // below and leave keys for the next test.
        platform::testing::clearFailures();
#endif
        DllUnregisterServer();
        CoUninitialize();
    }
};

TEST_F(Registration, RegisterServerWritesTheClassKeysAndListsTheFilterWithTheMapper)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(readRegistryText(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Pellumo ASIO Source");
    EXPECT_EQ(readRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr), ownModulePath());
    EXPECT_EQ(readRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(readRegistryText(HKEY_CLASSES_ROOT, kMapperEntryKey, "FriendlyName"), "Pellumo ASIO Source");
#ifndef _WIN32
    // Reads the mapper's entry back as a parsed record, so the pins and media types are checked by
    // value and not as raw registry data.
    RegisteredFilter entry;
    ASSERT_TRUE(readRegisteredFilter(CLSID_ASIOSource, &entry));
    EXPECT_EQ(entry.friendlyName, kFilterName);
    EXPECT_EQ(entry.merit, 0x200000u);
    ASSERT_EQ(entry.pins.size(), 1u);
    EXPECT_EQ(entry.pins[0].direction(), PINDIR_OUTPUT);
    ASSERT_EQ(entry.pins[0].mediaTypes.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(entry.pins[0].mediaTypes[0].majorType, MEDIATYPE_Audio));
    // A null subtype in a filter registration stands for any subtype of the major type.
    EXPECT_TRUE(IsEqualGUID(entry.pins[0].mediaTypes[0].subType, GUID_NULL));
#endif

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kMapperEntryKey));
}

TEST_F(Registration, RegisteringTwiceSucceedsAndUnregisteringWhatWasNeverRegisteredToo)
{
    // SetUp has already unregistered, so this removal finds neither the class key nor the mapper
    // entry.
    EXPECT_EQ(DllUnregisterServer(), S_OK) << "never registered";
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, kMapperEntryKey));
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kMapperEntryKey));
    EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(Registration, UnregisteringRemovesTheWholeClassKeyTreeWithKeysOthersAdded)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    HKEY added = nullptr;
    // RegCreateKey makes the missing levels in between as well. Two extra levels show that removal
    // recurses, since RegDeleteKey refuses a key that still has subkeys.
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (kClassKey + "\\InprocServer32\\Added\\Deeper").c_str(), &added),
              ERROR_SUCCESS);
    RegCloseKey(added);
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (kClassKey + "\\Elsewhere").c_str(), &added), ERROR_SUCCESS);
    RegCloseKey(added);

    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

// Puts the recording mappers in place after the base SetUp and removes them before the base
// TearDown. The base's cleanup calls thus reach the platform's mapper, so they are not recorded
// and cannot meet an injected refusal.
class RegistrationWithRecordingMappers : public Registration {
protected:
    void SetUp() override
    {
        Registration::SetUp();
        mappers = new RecordingFilterMappers();
    }
    void TearDown() override
    {
        // Must come before the base TearDown, which unregisters through the platform's mapper and
        // then closes COM.
        delete mappers;
        Registration::TearDown();
    }
    // A plain pointer, so that a test can swap in a fresh recorder between its cases. TearDown
    // deletes whichever one is current.
    RecordingFilterMappers *mappers = nullptr;
};

TEST_F(RegistrationWithRecordingMappers, RegistersThroughIFilterMapper2AfterWritingTheClassKeys)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::vector<MapperCall> calls = mappers->calls();
    // Stops the test if the sequence differs, which keeps calls[0] and calls[1] below within
    // range.
    ASSERT_EQ(mappers->callNames(), (std::vector<std::string>{"UnregisterFilter2", "RegisterFilter2"}));

    const MapperCall &removal = calls[0];
    EXPECT_TRUE(IsEqualCLSID(removal.filter, CLSID_ASIOSource));
    EXPECT_TRUE(removal.categoryNull);
    EXPECT_TRUE(removal.instanceNull);
    EXPECT_TRUE(removal.comKeyPresent) << "the class keys come first";

    const MapperCall &entry = calls[1];
    EXPECT_TRUE(IsEqualCLSID(entry.filter, CLSID_ASIOSource));
    EXPECT_EQ(entry.filterName, kFilterName);
    EXPECT_TRUE(entry.monikerNull);
    EXPECT_TRUE(entry.categoryNull) << "the default category of DirectShow filters";
    EXPECT_TRUE(entry.instanceNull);
    // In version 1 of REGFILTER2 the pins carry separate rendered, output, zero and many fields,
    // the ones checked below.
    EXPECT_EQ(entry.version, 1u);
    EXPECT_EQ(entry.merit, 0x200000u);
    ASSERT_EQ(entry.pins.size(), 1u);
    const RecordedPin &pin = entry.pins[0];
    EXPECT_EQ(pin.name, L"Out");
    EXPECT_FALSE(pin.rendered);
    EXPECT_TRUE(pin.output);
    EXPECT_FALSE(pin.zero);
    EXPECT_FALSE(pin.many);
    EXPECT_TRUE(IsEqualGUID(pin.connectsToFilter, GUID_NULL));
    EXPECT_TRUE(pin.connectsToPinNull);
    ASSERT_EQ(pin.types.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(pin.types[0].major, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(pin.types[0].sub, GUID_NULL));
}

TEST_F(RegistrationWithRecordingMappers, FallsBackToIFilterMapperWhenIFilterMapper2CannotBeCreated)
{
    mappers->refuseCreation(CLSID_FilterMapper2, REGDB_E_CLASSNOTREG);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::vector<MapperCall> calls = mappers->calls();
    // The older interface takes the filter, its pin and the pin's media type in separate calls, so
    // what RegisterFilter2 does at once becomes three steps after the removal.
    ASSERT_EQ(mappers->callNames(),
              (std::vector<std::string>{"UnregisterFilter", "RegisterFilter", "RegisterPin", "RegisterPinType"}));
    for (const MapperCall &call : calls)
        EXPECT_TRUE(IsEqualCLSID(call.filter, CLSID_ASIOSource)) << call.name;
    EXPECT_EQ(calls[1].filterName, kFilterName);
    EXPECT_EQ(calls[1].merit, 0x200000u);
    // at() throws if RegisterPin was recorded without a pin, which fails the test instead of
    // reading past the end.
    const RecordedPin &pin = calls[2].pins.at(0);
    EXPECT_EQ(pin.name, L"Out");
    EXPECT_FALSE(pin.rendered);
    EXPECT_TRUE(pin.output);
    EXPECT_FALSE(pin.zero);
    EXPECT_FALSE(pin.many);
    EXPECT_TRUE(IsEqualGUID(pin.connectsToFilter, GUID_NULL));
    EXPECT_TRUE(pin.connectsToPinNull);
    // For RegisterPinType this field holds the name of the pin that the type belongs to, so it has
    // to match the name given to RegisterPin.
    EXPECT_EQ(calls[3].filterName, L"Out");
    EXPECT_TRUE(IsEqualGUID(calls[3].type.major, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(calls[3].type.sub, GUID_NULL));

    // Drops the recorded calls but has to leave the refusal in force, because unregistering is
    // expected to take the same fallback.
    mappers->clear();
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(mappers->callNames(), std::vector<std::string>{"UnregisterFilter"});
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

TEST_F(RegistrationWithRecordingMappers, WithoutAnyMapperRegistrationFailsButKeepsTheClassKeys)
{
    mappers->refuseCreation(CLSID_FilterMapper2, REGDB_E_CLASSNOTREG);
    mappers->refuseCreation(CLSID_FilterMapper, REGDB_E_CLASSNOTREG);
    // The class keys are written before a mapper is created, and a failure at that later step does
    // not roll them back.
    EXPECT_EQ(DllRegisterServer(), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_EQ(DllUnregisterServer(), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey)) << "keys go only after the mapper entry";
    // Creation is refused before there is a mapper to call, so nothing reaches the recorder.
    EXPECT_TRUE(mappers->calls().empty());
}

TEST_F(RegistrationWithRecordingMappers, AnswersWhatTheMapperAnswersWithNothingRegisteredCountingAsSuccess)
{
    // ERROR_FILE_NOT_FOUND is 2, which makes this 0x80070002. It is a failure code, so the
    // registration code has to recognise it specially to report success.
    const HRESULT notRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // In each case the call named by failing answers code and the others succeed. The expected
    // list then shows where registration stops: when RegisterPin answers E_FAIL, RegisterPinType
    // is not reached.
    const struct {
        const char *name;
        bool fallBack;  // through IFilterMapper
        const char *failing;
        HRESULT code;
        HRESULT expected;
        std::vector<std::string> calls;
    } cases[] = {
        {"old entry missing", false, "UnregisterFilter2", notRegistered, S_OK, {"UnregisterFilter2", "RegisterFilter2"}},
        // Registering, only the last call's answer counts.
        {"removal refused", false, "UnregisterFilter2", E_ACCESSDENIED, S_OK, {"UnregisterFilter2", "RegisterFilter2"}},
        {"entry refused", false, "RegisterFilter2", E_FAIL, E_FAIL, {"UnregisterFilter2", "RegisterFilter2"}},
        {"entry not found", false, "RegisterFilter2", notRegistered, S_OK, {"UnregisterFilter2", "RegisterFilter2"}},
        {"old mapper, old entry missing", true, "UnregisterFilter", notRegistered, S_OK,
         {"UnregisterFilter", "RegisterFilter", "RegisterPin", "RegisterPinType"}},
        {"old mapper, filter refused", true, "RegisterFilter", E_FAIL, E_FAIL, {"UnregisterFilter", "RegisterFilter"}},
        {"old mapper, pin refused", true, "RegisterPin", E_FAIL, E_FAIL,
         {"UnregisterFilter", "RegisterFilter", "RegisterPin"}},
        {"old mapper, type refused", true, "RegisterPinType", E_OUTOFMEMORY, E_OUTOFMEMORY,
         {"UnregisterFilter", "RegisterFilter", "RegisterPin", "RegisterPinType"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder per case keeps refusals and failing answers from carrying over. The old
        // one goes first, so that two sets of class objects are not registered together.
        delete mappers;
        mappers = new RecordingFilterMappers();
        if (c.fallBack)
            mappers->refuseCreation(CLSID_FilterMapper2, REGDB_E_CLASSNOTREG);
        mappers->failCalls(c.failing, c.code);
        // The class keys of the previous case are still there, so later cases register over an
        // existing class.
        EXPECT_EQ(DllRegisterServer(), c.expected);
        EXPECT_EQ(mappers->callNames(), c.calls);
    }
}

TEST_F(RegistrationWithRecordingMappers, UnregisteringRemovesTheMapperEntryBeforeTheKeysAndOnlyThen)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // Forgets the calls made by registering, which include an UnregisterFilter2 of their own.
    mappers->clear();
    mappers->failCalls("UnregisterFilter2", E_ACCESSDENIED);
    EXPECT_EQ(DllUnregisterServer(), E_ACCESSDENIED);
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey)) << "a refused mapper step keeps the keys";

    // Replaces the earlier answer for the same call name. Nothing to remove now counts as success,
    // so the keys may go.
    mappers->failCalls("UnregisterFilter2", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    mappers->clear();
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    const std::vector<MapperCall> calls = mappers->calls();
    ASSERT_EQ(mappers->callNames(), std::vector<std::string>{"UnregisterFilter2"});
    EXPECT_TRUE(calls[0].comKeyPresent) << "the mapper entry goes first";
    EXPECT_TRUE(calls[0].categoryNull);
    EXPECT_TRUE(calls[0].instanceNull);
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

#ifndef _WIN32
TEST_F(RegistrationWithRecordingMappers, ARegistryFailureWhileWritingTheKeysStopsBeforeTheMapper)
{
    // callsToPass is how many calls of the function succeed before one fails. With 1,
    // RegCreateKeyW makes the class key and then fails on InprocServer32.
    const struct {
        const char *function;
        int callsToPass;
        LONG error;
    } cases[] = {
        {"RegCreateKeyW", 0, ERROR_ACCESS_DENIED},   // the class key
        {"RegSetValueW", 0, ERROR_OUTOFMEMORY},      // its name
        {"RegCreateKeyW", 1, ERROR_ACCESS_DENIED},   // InprocServer32
        {"RegSetValueW", 1, ERROR_INVALID_PARAMETER}, // the module path
        {"RegSetValueExW", 0, ERROR_ACCESS_DENIED},  // ThreadingModel
    };
    // Keys from earlier cases stay in place. RegCreateKey opens an existing key, so the call
    // counts hold in each round.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " call " + std::to_string(c.callsToPass + 1));
        mappers->clear();
        platform::testing::failCall(c.function, c.error, c.callsToPass);
        // The registry error comes back wrapped: ERROR_ACCESS_DENIED, 5, becomes 0x80070005.
        EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(c.error));
        // Not even the removal of an old mapper entry is attempted, since that step also follows
        // the keys.
        EXPECT_TRUE(mappers->calls().empty());
        platform::testing::clearFailures();
    }
}

TEST_F(RegistrationWithRecordingMappers, WithoutItsOwnPathTheModuleRegistersNothing)
{
    for (BOOL reg : {TRUE, FALSE}) {
        // Armed anew for each pass, so the second does not rely on the first failure still being
        // in force.
        platform::testing::failCall("GetModuleFileNameA", ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(reg ? DllRegisterServer() : DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    }
    // SetUp left no key, so its absence shows that the path is asked for before anything is
    // written.
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_TRUE(mappers->calls().empty());
}
#endif

TEST(DeviceInstanceName, isTheKeyNameWithinThirtyEightCharactersStableAndDistinct)
{
    auto instance = [](const std::string &key) {
        // One character more than the longest name, for the terminator.
        WCHAR name[kDeviceInstanceChars + 1];
        deviceInstanceName(key.c_str(), name);
        return std::wstring(name);
    };
    // The prefix "ASIO-" takes 5 of the 38 characters, so 33 is the longest key that fits uncut.
    const std::string key33(33, 'k');
    EXPECT_EQ(instance("Card"), L"ASIO-Card");
    EXPECT_EQ(instance(key33), L"ASIO-" + std::wstring(33, L'k'));
    // With 34 characters the name would need 39, so it is cut to 5 + 24 characters, a "~" and 8
    // hexadecimal digits, again 38.
    const std::wstring cut = instance(key33 + "k");
    EXPECT_EQ(cut.size(), 38u);
    EXPECT_EQ(cut.substr(0, 30), L"ASIO-" + std::wstring(24, L'k') + L"~");
    EXPECT_EQ(cut.find_first_not_of(L"0123456789ABCDEF", 30), std::wstring::npos);

    const std::string longKey = "A Long Driver Key Of Vendor Name And Model";
    EXPECT_EQ(instance(longKey), instance(longKey)) << "stable";
    // Position 29 is the "~", so this compares the mark and the hash and skips the kept part of
    // the key, whose letter case differs.
    EXPECT_EQ(instance(longKey).substr(29), instance("a long driver key of vendor name and model").substr(29))
        << "registry keys ignore letter case, and so does the hash";
    // The added " 2" lies beyond the 24 characters kept, so the hash alone can tell the two names
    // apart.
    EXPECT_NE(instance(longKey), instance(longKey + " 2"));
    EXPECT_EQ(instance(std::string(127, 'z')).size(), 38u);
}

}  // namespace
