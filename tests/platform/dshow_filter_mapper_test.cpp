// The native filter mapper in detail: what each registration path records, what it refuses,
// and how registry failures come back. The behaviour it shares with the system's mapper is
// checked in dshow_system_mapper_test.cpp on both builds.
#include "platform/native/filter_mapper.h"
#include "platform/platform.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kFilter = {0x5d1f0e6a, 0x3c2b, 0x4f7e, {0x9a, 0x11, 0x7b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60}};
constexpr GUID kCategory = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kPinCategory = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa}};
constexpr GUID kMedium = {0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};
// The HRESULT form of the Win32 error ERROR_FILE_NOT_FOUND, whose code is 2. The mapper returns it
// when a filter, instance or pin to be changed is not registered.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);

// The key used when neither a category nor an instance name is given: the legacy filter category,
// then the filter's own class id as the instance name. The last part is kFilter in text form, so
// the two have to be changed together.
const wchar_t kFilterKey[] =
    L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{5D1F0E6A-3C2B-4F7E-9A11-7B2C3D4E5F60}";

// Looks at the default category alone; a filter registered under kCategory is not seen here. Any
// failure to open the key counts as absence.
bool filterKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kFilterKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Gives each test an empty registry and one mapper object, held through both its newer and its
// older interface. The registry and the planned failures are shared by the whole process, which is
// why they are reset on both sides of a test.
class NativeFilterMapper : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::clearRegistry();
        platform::testing::clearFailures();
        CoInitialize(nullptr);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void **>(&m_mapper)),
                  S_OK);
        // Asks the same object for its older interface, which adds a second reference to it. The
        // test of object identity below counts on exactly these two.
        ASSERT_EQ(m_mapper->QueryInterface(IID_IFilterMapper, reinterpret_cast<void **>(&m_oldMapper)), S_OK);
    }
    // Runs even if SetUp stopped at a failed assertion, so either pointer may still be null.
    // Planned failures are dropped first, so that they cannot hit the cleanup, and the interfaces
    // are released before COM is shut down.
    void TearDown() override {
        platform::testing::clearFailures();
        if (m_oldMapper)
            m_oldMapper->Release();
        if (m_mapper)
            m_mapper->Release();
        CoUninitialize();
        platform::testing::clearRegistry();
    }

    IFilterMapper2 *m_mapper = nullptr;
    IFilterMapper *m_oldMapper = nullptr;
};

// Follows a version 1 record through RegisterFilter and back through readRegisteredFilter. The
// booleans of the old pin structure must come back as the flag bits of the newer one.
TEST_F(NativeFilterMapper, aVersionOneRecordReadsBackWithItsNameMeritAndPins) {
    const REGPINTYPES outTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
    // The second entry has a null subtype pointer, which is accepted and reads back as GUID_NULL.
    const REGPINTYPES inTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Audio, nullptr}};
    WCHAR outName[] = L"Out";
    WCHAR inName[] = L"In";
    // The booleans are, in order, rendered, output, zero and many. The first pin sets output alone
    // and so gets REG_PINFLAG_B_OUTPUT, 8. The second sets the other three, which become 2 | 1 | 4
    // = 7, and without the output bit it counts as an input.
    const REGFILTERPINS pins[] = {
        {outName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, outTypes},
        {inName, TRUE, FALSE, TRUE, TRUE, nullptr, nullptr, 2, inTypes},
    };
    REGFILTER2 record{};
    record.dwVersion = 1;
    record.dwMerit = MERIT_DO_NOT_USE;
    record.cPins = 2;
    record.rgPins = pins;
    ASSERT_EQ(m_mapper->RegisterFilter(kFilter, L"Mapper test filter", nullptr, nullptr, nullptr, &record), S_OK);

    RegisteredFilter filter{};
    ASSERT_TRUE(readRegisteredFilter(kFilter, &filter));
    EXPECT_EQ(filter.friendlyName, L"Mapper test filter");
    EXPECT_EQ(filter.clsid, kFilter);
    EXPECT_EQ(filter.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    ASSERT_EQ(filter.pins.size(), 2u);
    EXPECT_EQ(filter.pins[0].name, L"Out");
    EXPECT_EQ(filter.pins[0].direction(), PINDIR_OUTPUT);
    EXPECT_EQ(filter.pins[0].flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
    ASSERT_EQ(filter.pins[0].mediaTypes.size(), 1u);
    EXPECT_EQ(filter.pins[0].mediaTypes[0].majorType, MEDIATYPE_Audio);
    EXPECT_EQ(filter.pins[0].mediaTypes[0].subType, GUID_NULL);
    EXPECT_EQ(filter.pins[1].name, L"In");
    EXPECT_EQ(filter.pins[1].direction(), PINDIR_INPUT);
    EXPECT_EQ(filter.pins[1].flags,
              static_cast<DWORD>(REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY));
    ASSERT_EQ(filter.pins[1].mediaTypes.size(), 2u);
    EXPECT_EQ(filter.pins[1].mediaTypes[0].subType, MEDIASUBTYPE_PCM);
    EXPECT_EQ(filter.pins[1].mediaTypes[1].subType, GUID_NULL);

    // Opens the key directly, because the merit is also stored as a separate Merit value that
    // readRegisteredFilter alone would not prove. It must be a REG_DWORD holding 0x200000, the
    // number behind MERIT_DO_NOT_USE.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kFilterKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD merit = 0, type = 0, size = sizeof merit;
    EXPECT_EQ(RegQueryValueExW(key, L"Merit", nullptr, &type, reinterpret_cast<BYTE *>(&merit), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(merit, 0x200000u);
    RegCloseKey(key);
}

// A filter registered under its own category and instance name is found by that pair together. The
// version 2 pin structure already carries flags, so they are expected back unchanged.
TEST_F(NativeFilterMapper, aVersionTwoRecordKeepsFlagsInstancesTypesMediumsAndCategoryWhereItWasPut) {
    const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
    const REGPINMEDIUM mediums[] = {{kMedium, 1, 2}};
    const REGFILTERPINS2 pins[] = {{REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY, 4, 1, types, 1, mediums, &kPinCategory}};
    REGFILTER2 record{};
    record.dwVersion = 2;
    record.dwMerit = MERIT_NORMAL;
    record.cPins2 = 1;
    record.rgPins2 = pins;
    ASSERT_EQ(m_mapper->RegisterFilter(kFilter, L"Second", nullptr, &kCategory, L"instance one", &record), S_OK);

    RegisteredFilter filter{};
    // Without a category the search goes to the legacy one, and without an instance name it looks
    // for the class id. Neither key was written, so both lookups must miss before the exact one
    // succeeds.
    EXPECT_FALSE(readRegisteredFilter(kFilter, &filter));
    EXPECT_FALSE(readRegisteredFilter(kFilter, &filter, &kCategory));
    ASSERT_TRUE(readRegisteredFilter(kFilter, &filter, &kCategory, L"instance one"));
    EXPECT_EQ(filter.friendlyName, L"Second");
    EXPECT_EQ(filter.clsid, kFilter);
    EXPECT_EQ(filter.merit, static_cast<DWORD>(MERIT_NORMAL));
    ASSERT_EQ(filter.pins.size(), 1u);
    const RegisteredPin &pin = filter.pins[0];
    // A version 2 pin has no name member, so there is nothing to record.
    EXPECT_TRUE(pin.name.empty());
    EXPECT_EQ(pin.flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY));
    EXPECT_EQ(pin.instances, 4u);
    EXPECT_EQ(pin.category, kPinCategory);
    ASSERT_EQ(pin.mediaTypes.size(), 1u);
    EXPECT_EQ(pin.mediaTypes[0].subType, MEDIASUBTYPE_IEEE_FLOAT);
    ASSERT_EQ(pin.mediums.size(), 1u);
    EXPECT_EQ(pin.mediums[0].medium, kMedium);
    EXPECT_EQ(pin.mediums[0].dw1, 1u);
    EXPECT_EQ(pin.mediums[0].dw2, 2u);

    // Unregistering follows the same naming rule as registering: a null instance means the class
    // id, which does not exist under kCategory. The refused call must leave the entry in place, as
    // the next call still finds it.
    EXPECT_EQ(m_mapper->UnregisterFilter(&kCategory, nullptr, kFilter), kFileNotFound);
    EXPECT_EQ(m_mapper->UnregisterFilter(&kCategory, L"instance one", kFilter), S_OK);
    EXPECT_FALSE(readRegisteredFilter(kFilter, &filter, &kCategory, L"instance one"));
}

TEST_F(NativeFilterMapper, theOlderInterfaceBuildsThePinsAndTypesOfARegisteredFilter) {
    // Pins are added to an existing filter entry, so RegisterPin fails until RegisterFilter has
    // created one.
    EXPECT_EQ(m_oldMapper->RegisterPin(kFilter, L"Out", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr),
              kFileNotFound);
    ASSERT_EQ(m_oldMapper->RegisterFilter(kFilter, L"Old style", MERIT_DO_NOT_USE), S_OK);
    ASSERT_EQ(m_oldMapper->RegisterPin(kFilter, L"Out", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr), S_OK);
    ASSERT_EQ(m_oldMapper->RegisterPin(kFilter, L"In", TRUE, FALSE, TRUE, TRUE, GUID_NULL, nullptr), S_OK);
    ASSERT_EQ(m_oldMapper->RegisterPinType(kFilter, L"Out", MEDIATYPE_Audio, GUID_NULL), S_OK);
    // Pin names are matched without regard to case, so "out" finds the pin "Out". The pair is
    // already recorded there and is not added again, which leaves two types after the PCM one
    // below.
    ASSERT_EQ(m_oldMapper->RegisterPinType(kFilter, L"out", MEDIATYPE_Audio, GUID_NULL), S_OK);
    ASSERT_EQ(m_oldMapper->RegisterPinType(kFilter, L"Out", MEDIATYPE_Audio, MEDIASUBTYPE_PCM), S_OK);
    EXPECT_EQ(m_oldMapper->RegisterPinType(kFilter, L"Missing", MEDIATYPE_Audio, GUID_NULL), kFileNotFound);
    // Removes one pin and must leave the other with its types, as the checks below confirm.
    ASSERT_EQ(m_oldMapper->UnregisterPin(kFilter, L"In"), S_OK);

    RegisteredFilter filter{};
    ASSERT_TRUE(readRegisteredFilter(kFilter, &filter));
    EXPECT_EQ(filter.friendlyName, L"Old style");
    EXPECT_EQ(filter.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    ASSERT_EQ(filter.pins.size(), 1u);
    EXPECT_EQ(filter.pins[0].name, L"Out");
    EXPECT_EQ(filter.pins[0].direction(), PINDIR_OUTPUT);
    ASSERT_EQ(filter.pins[0].mediaTypes.size(), 2u) << "a type registered twice is kept once";
    EXPECT_EQ(filter.pins[0].mediaTypes[0].majorType, MEDIATYPE_Audio);
    EXPECT_EQ(filter.pins[0].mediaTypes[0].subType, GUID_NULL);
    EXPECT_EQ(filter.pins[0].mediaTypes[1].subType, MEDIASUBTYPE_PCM);

    EXPECT_EQ(m_oldMapper->UnregisterFilter(kFilter), S_OK);
    EXPECT_FALSE(filterKeyExists());
    // A second removal finds nothing and says so, instead of reporting success.
    EXPECT_EQ(m_oldMapper->UnregisterFilter(kFilter), kFileNotFound);
}

TEST_F(NativeFilterMapper, malformedRegistrationsAreRefusedWithoutWritingAnything) {
    WCHAR pinName[] = L"Out";
    const REGFILTERPINS pinWithoutTypes[] = {{pinName, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, nullptr}};
    const REGFILTERPINS2 pinWithoutMediums[] = {{REG_PINFLAG_B_OUTPUT, 0, 0, nullptr, 1, nullptr, nullptr}};
    REGFILTER2 noPins{};
    // The record promises one pin, while its zero-initialised rgPins stays null. The next two
    // records repeat this one level deeper, with a missing type array and a missing medium array.
    noPins.dwVersion = 1;
    noPins.cPins = 1;
    REGFILTER2 noTypes{};
    noTypes.dwVersion = 1;
    noTypes.cPins = 1;
    noTypes.rgPins = pinWithoutTypes;
    REGFILTER2 noMediums{};
    noMediums.dwVersion = 2;
    noMediums.cPins2 = 1;
    noMediums.rgPins2 = pinWithoutMediums;
    REGFILTER2 versionThree{};
    versionThree.dwVersion = 3;
    // A well-formed version 2 record without pins, so in the row that uses it the missing name is
    // the one thing that can cause the refusal.
    REGFILTER2 empty{};
    empty.dwVersion = 2;
    IMoniker *moniker = nullptr;

    struct Case {
        const char *what;
        LPCWSTR name;
        IMoniker **moniker;
        const REGFILTER2 *record;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no record", L"Filter", nullptr, nullptr, E_POINTER},
        {"no name", nullptr, nullptr, &empty, E_POINTER},
        {"pins promised but missing", L"Filter", nullptr, &noPins, E_POINTER},
        {"media types promised but missing", L"Filter", nullptr, &noTypes, E_POINTER},
        {"mediums promised but missing", L"Filter", nullptr, &noMediums, E_POINTER},
        {"unknown record version", L"Filter", nullptr, &versionThree, E_NOTIMPL},
        {"a moniker asked for with a missing record", L"Filter", &moniker, nullptr, E_POINTER},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(m_mapper->RegisterFilter(kFilter, c.name, c.moniker, nullptr, nullptr, c.record), c.expected)
            << c.what;
        // Checked after each row, because the arguments have to be examined before the first key
        // is created; otherwise a refused call would leave a half-written filter behind.
        EXPECT_FALSE(filterKeyExists()) << c.what;
    }
    EXPECT_EQ(moniker, nullptr);
}

TEST_F(NativeFilterMapper, aRegistryFailureIsPassedOnAsItsHresult) {
    REGFILTER2 record{};
    record.dwVersion = 2;
    record.dwMerit = MERIT_DO_NOT_USE;
    const HRESULT accessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

    // The failure comes with the creation of the key, so nothing may be left in the registry
    // afterwards.
    platform::testing::failCall("RegCreateKeyExW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_mapper->RegisterFilter(kFilter, L"Filter", nullptr, nullptr, nullptr, &record), accessDenied);
    EXPECT_FALSE(filterKeyExists());

    // Here a value write fails after the key has been created. The key stays, and it is the one
    // that the unregistration below tries to delete.
    platform::testing::failCall("RegSetValueExW", ERROR_ACCESS_DENIED, 2);
    EXPECT_EQ(m_mapper->RegisterFilter(kFilter, L"Filter", nullptr, nullptr, nullptr, &record), accessDenied);

    // With the deletion refused, the error has to reach the caller and the key must still be
    // there.
    platform::testing::failCall("RegDeleteKeyW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kFilter), accessDenied);
    EXPECT_TRUE(filterKeyExists());
}

// COM requires that asking any interface of an object for IUnknown gives the same pointer, which
// is how callers tell whether two interfaces belong to one object.
TEST_F(NativeFilterMapper, theBuiltInMapperAnswersBothMapperInterfacesAsOneObjectAndRefusesAggregation) {
    IUnknown *viaNew = nullptr, *viaOld = nullptr;
    ASSERT_EQ(m_mapper->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&viaNew)), S_OK);
    ASSERT_EQ(m_oldMapper->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&viaOld)), S_OK);
    EXPECT_EQ(viaNew, viaOld);
    viaOld->Release();
    // Release returns the references left. The fixture holds two and the queries above added two,
    // so the count goes from 4 to 3 and then to 2. An extra reference taken by QueryInterface
    // would show here.
    EXPECT_EQ(viaNew->Release(), 2u) << "the fixture's two interface pointers remain";

    // Starts as a non-null dummy, so that the null found afterwards must have been written by the
    // failing call. The aggregation check below uses the same device.
    void *pin = reinterpret_cast<void *>(1);
    EXPECT_EQ(m_mapper->QueryInterface(IID_IPin, &pin), E_NOINTERFACE);
    EXPECT_EQ(pin, nullptr);

    IFilterMapper *older = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                               reinterpret_cast<void **>(&older)),
              S_OK);
    // A count of 0 shows that the older class id creates an object of its own, and that creation
    // hands over exactly one reference.
    EXPECT_EQ(older->Release(), 0u);

    IUnknown *aggregated = reinterpret_cast<IUnknown *>(1);
    // Passes the fixture's mapper as the outer object. IID_IUnknown is the interface COM demands
    // when aggregating, so the refusal cannot be blamed on the interface asked for.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, m_mapper, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
}

}  // namespace
