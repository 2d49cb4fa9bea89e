// Registration of the factory table (AMovieDllRegisterServer2) and of one filter through its
// IAMovieSetup: the COM server keys, the filter-mapper calls and their order, the fallback to
// the older mapper, and the removal of whole key trees.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/registration_fixture.h"
#include "tests/baseclasses/test_templates.h"

namespace {

using Log = std::vector<std::string>;

// These strings are built during static initialisation, which runs from top to bottom within a
// file, so the GUID texts must stay above the lines composed from them.
const std::string kFilter = guidText(CLSID_TemplateFilter);
const std::string kAudio = guidText(MEDIATYPE_Audio);
const std::string kNull = guidText(GUID_NULL);

const std::string kUnregister2 = "IFilterMapper2::UnregisterFilter category=null instance=null " + kFilter;
// Must match the text the fake's RegisterFilter writes, character for character. The closing
// "keys=written" also demands that the class key existed when the mapper was called.
const std::string kRegister2 = "IFilterMapper2::RegisterFilter " + kFilter +
                               " name=Base classes template filter moniker=null category=null instance=null"
                               " version=1 merit=0x200000 pins=1 [Out rendered=0 output=1 zero=0 many=0"
                               " connectsTo=" + kNull + " pin=null type=" + kAudio + "/" + kNull + "] keys=written";
const std::string kUnregister1 = "IFilterMapper::UnregisterFilter " + kFilter;
const std::string kRegister1 = "IFilterMapper::RegisterFilter " + kFilter + " name=Base classes template filter merit=0x200000";
const std::string kRegisterPin1 = "IFilterMapper::RegisterPin " + kFilter +
                                  " Out rendered=0 output=1 zero=0 many=0 connectsTo=" + kNull + " pin=null";
const std::string kRegisterPinType1 = "IFilterMapper::RegisterPinType " + kFilter + " Out " + kAudio + "/" + kNull;

// The HRESULT form of ERROR_FILE_NOT_FOUND (code 2), scripted as the mapper's answer for a filter
// it has no entry for. Unregistering tolerates it, unlike E_FAIL.
constexpr HRESULT kNotRegistered = static_cast<HRESULT>(0x80070002);

// Checks the three values of an in-process server: the name and the module path are default
// values, read with an empty name, and the threading model is a named one.
void expectServerKeys(REFCLSID clsid, const wchar_t *name)
{
    const std::wstring key = clsidKey(clsid);
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, key, L""), name);
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L""), modulePath());
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
}

bool serverKeysExist(REFCLSID clsid)
{
    return keyExists(HKEY_CLASSES_ROOT, clsidKey(clsid));
}

TEST_F(Registration, RegisteringWritesEveryServerKeyBeforeTheMapperEntries)
{
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);

    expectServerKeys(CLSID_TemplateFilter, kTemplateFilterName);
    expectServerKeys(CLSID_ScriptedObject, kScriptedObjectName);
    // Both classes have server keys, but only the template filter reaches the mapper. Its old
    // entry is removed before the new one is written, hence two lines.
    EXPECT_EQ(mapperScript().log, (Log{kUnregister2, kRegister2})) << "only templates with setup data";
}

TEST_F(Registration, RegisteringTwiceSucceedsBothTimes)
{
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);

    expectServerKeys(CLSID_TemplateFilter, kTemplateFilterName);
    EXPECT_EQ(mapperScript().log, (Log{kUnregister2, kRegister2, kUnregister2, kRegister2}));
}

TEST_F(Registration, UnregisteringRemovesTheMapperEntryThenTheWholeKeyTree)
{
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    HKEY added;
    // Registration never creates these levels. RegDeleteKeyW refuses a key that still has subkeys,
    // so unregistering must walk the tree and not just delete the keys it knows.
    const std::wstring deep = clsidKey(CLSID_TemplateFilter) + L"\\Added\\By\\Others";
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, deep.c_str(), &added), ERROR_SUCCESS);
    RegCloseKey(added);
    // Drops the two lines from registering, so the comparison below sees only what unregistering
    // does.
    mapperScript().log.clear();

    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);

    EXPECT_EQ(mapperScript().log, (Log{kUnregister2}));
    EXPECT_FALSE(serverKeysExist(CLSID_TemplateFilter));
    EXPECT_FALSE(serverKeysExist(CLSID_ScriptedObject));
}

TEST_F(Registration, UnregisteringWhatWasNeverRegisteredSucceeds)
{
    mapperScript().results["IFilterMapper2::UnregisterFilter"] = kNotRegistered;
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_FALSE(serverKeysExist(CLSID_TemplateFilter));
}

TEST_F(Registration, AMapperFailureIsReturnedAndUnregisteringThenKeepsTheKeys)
{
    mapperScript().results["IFilterMapper2::RegisterFilter"] = E_ACCESSDENIED;
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_ACCESSDENIED);
    // The keys are written before the mapper is called, and its failure does not roll them back.
    expectServerKeys(CLSID_TemplateFilter, kTemplateFilterName);

    // Removal asks the mapper first too. An error other than "not registered" ends it before any
    // key is deleted, so both classes keep theirs.
    mapperScript().results["IFilterMapper2::UnregisterFilter"] = E_FAIL;
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), E_FAIL);
    EXPECT_TRUE(serverKeysExist(CLSID_TemplateFilter));
    EXPECT_TRUE(serverKeysExist(CLSID_ScriptedObject));
}

TEST_F(Registration, TheOlderMapperServesWhenTheNewOneCannotBeCreated)
{
    makeMapper2Unavailable();

    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    // One filter with one pin and one media type takes four calls on this interface, the removal
    // of the old entry included.
    EXPECT_EQ(mapperScript().log, (Log{kUnregister1, kRegister1, kRegisterPin1, kRegisterPinType1}));

    mapperScript().log.clear();
    mapperScript().results["IFilterMapper::UnregisterFilter"] = kNotRegistered;
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_EQ(mapperScript().log, (Log{kUnregister1}));
    EXPECT_FALSE(serverKeysExist(CLSID_TemplateFilter));
}

TEST_F(Registration, TheOlderMapperStopsAtTheFirstFailure)
{
    struct Case {
        const char *failing;
        Log calls;
    };
    // Each case expects one call more than the one before. The failing call is itself in the list,
    // because the fake logs a call before answering it.
    const Case cases[] = {
        {"IFilterMapper::RegisterFilter", {kUnregister1, kRegister1}},
        {"IFilterMapper::RegisterPin", {kUnregister1, kRegister1, kRegisterPin1}},
        {"IFilterMapper::RegisterPinType", {kUnregister1, kRegister1, kRegisterPin1, kRegisterPinType1}},
    };
    // Done once, outside the loop: resetting the script in each case clears log and results but
    // leaves the registered factories alone.
    makeMapper2Unavailable();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        mapperScript() = MapperScript();
        mapperScript().results[c.failing] = E_OUTOFMEMORY;
        EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_OUTOFMEMORY);
        EXPECT_EQ(mapperScript().log, c.calls);
    }
}

TEST_F(Registration, WithoutAnyMapperRegistrationFailsWithTheCreationError)
{
    makeMapper2Unavailable();
    makeMapperUnavailable();

    // This is the error createNothing sets. The keys are there all the same, since they are
    // written before a mapper is created.
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), REGDB_E_CLASSNOTREG);
    expectServerKeys(CLSID_TemplateFilter, kTemplateFilterName);
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), REGDB_E_CLASSNOTREG);
    // Unregistering also needs a mapper before it deletes anything, so the failed creation leaves
    // the keys in place.
    EXPECT_TRUE(serverKeysExist(CLSID_TemplateFilter));
    EXPECT_TRUE(mapperScript().log.empty());
}

TEST_F(Registration, AFilterWithSetupDataRegistersItselfThroughIAMovieSetup)
{
    CBaseFilter *filter = createFilterWithSetupData();
    // The test's own reference, given back by the final Release. That must return 0, which shows
    // that the setup interface and both registration calls kept none.
    filter->NonDelegatingAddRef();
    IAMovieSetup *setup = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void **>(&setup)), S_OK);

    EXPECT_EQ(setup->Register(), S_OK);
    expectServerKeys(CLSID_TemplateFilter, kTemplateFilterName);
    EXPECT_EQ(mapperScript().log, (Log{kUnregister2, kRegister2}));

    EXPECT_EQ(setup->Unregister(), S_OK);
    EXPECT_FALSE(serverKeysExist(CLSID_TemplateFilter));
    // The log was not cleared in between, so it holds the two lines from Register followed by the
    // one from Unregister.
    EXPECT_EQ(mapperScript().log, (Log{kUnregister2, kRegister2, kUnregister2}));

    setup->Release();
    EXPECT_EQ(filter->Release(), 0u);
}

TEST_F(Registration, EliminateSubKeyRemovesAWholeTreeAndToleratesAbsence)
{
    const std::wstring root = clsidKey(CLSID_ScriptedObject);
    // RegCreateKeyW creates the missing levels in between. The tree has both depth and siblings:
    // "a" holds "b" and "d", "b" holds "c", and "e" stands beside "a", so the walk must go on to
    // the next subkey after finishing a branch.
    for (const wchar_t *path : {L"\\a\\b\\c", L"\\a\\d", L"\\e"}) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, (root + path).c_str(), &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, root.c_str()), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, root));

    EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, root.c_str()), S_OK) << "nothing to remove";
    // A missing key is fine, but an empty or null path is refused: an empty one would name
    // HKEY_CLASSES_ROOT itself as the tree to remove.
    EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, L""), E_FAIL);
    EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, nullptr), E_FAIL);
    // The key is already gone at this point, so removing a server that is not registered succeeds
    // as well.
    EXPECT_EQ(AMovieSetupUnregisterServer(CLSID_ScriptedObject), S_OK);
}

TEST_F(Registration, ServerKeysTakeTheGivenThreadingModelAndServerType)
{
    // The last argument names the subkey, so the path and the threading model both go below
    // LocalServer32 here and not below InprocServer32.
    ASSERT_EQ(AMovieSetupRegisterServer(CLSID_ScriptedObject, L"Scripted", L"C:\\x.dll", L"Apartment",
                                        L"LocalServer32"),
              S_OK);
    const std::wstring key = clsidKey(CLSID_ScriptedObject);
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, key, L""), L"Scripted");
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, key + L"\\LocalServer32", L""), L"C:\\x.dll");
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, key + L"\\LocalServer32", L"ThreadingModel"), L"Apartment");
}

} // namespace
