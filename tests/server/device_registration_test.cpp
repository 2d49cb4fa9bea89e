// The built module as an audio capture device, the way hosts meet it: registered with its own
// DllRegisterServer, listed by the system device enumerator, bound through the entry's moniker.
// Natively these are the platform's mapper and enumerator, under Wine the system's.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "platform/platform.h"
#include "tests/support/com_ref.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/memory_property_bag.h"
#include "tests/support/module_registration.h"
#include "tests/support/registry_views.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Names the property both in a device entry's bag and in the bag a bound filter saves into, so the
// two can be compared directly.
const WCHAR kDriverKeyProperty[] = L"ASIODriverKey";
// Exactly 50 characters long, so that both the friendly name and the instance name have to be
// shortened. The tests below spell out where each one is cut.
const std::wstring kLongKey = L"Device Test Key Name Of Fifty Characters Or So....";

// One enumerated entry, with its texts copied out of the property bag. The moniker is kept so that
// a test can bind the same entry later, after the enumeration has ended.
struct Device {
    std::wstring friendlyName;
    std::wstring driverKey;
    std::wstring displayName;
    ComRef<IMoniker> moniker;
};

// Gives "(missing)" when the value cannot be read or is not a string. An absent property therefore
// fails a comparison visibly and cannot be mistaken for an empty one. The text is copied before
// VariantClear frees the BSTR.
std::wstring readText(IPropertyBag *bag, LPCOLESTR name)
{
    VARIANT value;
    VariantInit(&value);
    std::wstring text = L"(missing)";
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR)
        text = value.bstrVal;
    VariantClear(&value);
    return text;
}

// Options for a fake driver with the given registry key name. Without a description the key name
// is what users see: "Device Beta" is expected as its own friendly name.
FakeAsioOptions installed(const std::string &key, std::optional<std::string> description)
{
    FakeAsioOptions options;
    options.keyName = key;
    options.description = std::move(description);
    return options;
}

// The audio capture devices whose class is the filter's, by friendly name.
std::vector<Device> ourDevices()
{
    std::vector<Device> found;
    ComRef<ICreateDevEnum> devices;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devices.outVoid()),
              S_OK);
    ComRef<IEnumMoniker> list;
    // For a category without entries CreateClassEnumerator gives S_FALSE and no enumerator. That
    // is a success code, so the comparison is with S_OK, and the result is then an empty list.
    if (!devices || devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, list.out(), 0) != S_OK)
        return found;
    // A GUID in its braced text form has 38 characters; the 39th element is for the terminating
    // null.
    WCHAR ours[39] = {};
    StringFromGUID2(CLSID_ASIOSource, ours, 39);
    IMoniker *moniker = nullptr;
    while (list->Next(1, &moniker, nullptr) == S_OK) {
        ComRef<IMoniker> held(moniker);
        ComRef<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid())))
            continue;
        // Entries of other filters in the category, including those the machine already had, are
        // passed over. An entry without a CLSID reads as "(missing)", which matches no GUID text.
        if (readText(bag.get(), L"CLSID") != ours)
            continue;
        LPOLESTR displayName = nullptr;
        EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &displayName), S_OK);
        // The display name is copied into the Device here, so the COM allocation can be freed
        // right after. The moniker moves into the Device and outlives the loop.
        found.push_back({readText(bag.get(), L"FriendlyName"), readText(bag.get(), kDriverKeyProperty),
                         displayName ? displayName : L"", std::move(held)});
        CoTaskMemFree(displayName);
    }
    // The enumerator's order is not relied on. Sorting by friendly name fixes the indexes the
    // tests use: "Alpha Device Card", "Device Beta", then the name cut from kLongKey, with "Device
    // Other Only" before that last one when it is present.
    std::sort(found.begin(), found.end(),
              [](const Device &a, const Device &b) { return a.friendlyName < b.friendlyName; });
    return found;
}

// The registry instance name is what follows the last backslash of the moniker's display name, for
// example "ASIO-Device Alpha". Without a backslash, rfind gives npos, adding 1 wraps to 0, and the
// whole name is returned.
std::wstring instanceOf(const Device &device)
{
    return device.displayName.substr(device.displayName.rfind(L'\\') + 1);
}

// The channel count of the first media type on the filter's output pin. The tests give their
// drivers different input counts, so this number tells which driver the filter is using. The
// caller of Next owns the type, so the format block is freed first and then the structure that
// points to it.
WORD offeredChannels(IBaseFilter *filter)
{
    ComRef<IPin> pin;
    EXPECT_EQ(filter->FindPin(L"Audio out", pin.out()), S_OK);
    ComRef<IEnumMediaTypes> types;
    EXPECT_EQ(pin->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE *type = nullptr;
    EXPECT_EQ(types->Next(1, &type, nullptr), S_OK);
    const WORD channels = reinterpret_cast<const WAVEFORMATEX *>(type->pbFormat)->nChannels;
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);
    return channels;
}

// Installs four fake drivers and loads the module; each test does its own registering. The drivers
// are held by pointer so that a test can uninstall one midway with reset(). Members are built
// before SetUp and destroyed after TearDown, so the drivers that a test has not reset are still
// installed while the module unregisters.
class DeviceRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        // Distinct input counts make the two drivers recognisable once bound. The long-key driver
        // keeps the script's default, which the binding test expects to show as 2 channels.
        alpha->script().inputChannels = 6;
        beta->script().inputChannels = 3;
        ASSERT_TRUE(module.loaded());
    }
    void TearDown() override
    {
        // Runs even where a test has already unregistered, so the result is not checked. It clears
        // the entries of a test that stopped early at a failed assertion.
        module.unregisterServer();
        CoUninitialize();
    }

    // Alpha's description differs from its key, so its entry shows whether the friendly name and
    // the driver key are kept apart. Beta has no description and is listed under its key.
    std::unique_ptr<FakeAsioDriver> alpha = std::make_unique<FakeAsioDriver>(installed("Device Alpha", "Alpha Device Card"));
    std::unique_ptr<FakeAsioDriver> beta = std::make_unique<FakeAsioDriver>(installed("Device Beta", std::nullopt));
    // Its display name is Alpha's, which selects Alpha: it gets no entry of its own.
    std::unique_ptr<FakeAsioDriver> shadow =
        std::make_unique<FakeAsioDriver>(installed("Device Shadow", "Alpha Device Card"));
    // Both texts are too long here: a key of 50 characters and a description of 300. The entry is
    // expected to be named from the shortened key, with no trace of the description.
    std::unique_ptr<FakeAsioDriver> longKey =
        std::make_unique<FakeAsioDriver>(installed(std::string(kLongKey.begin(), kLongKey.end()), std::string(300, 'x')));
    ComModule module{ASIOSOURCE_MODULE};
};

TEST_F(DeviceRegistrationTest, eachSelectableDriverIsOneCaptureDeviceNamedAsUsersSelectIt)
{
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::vector<Device> devices = ourDevices();
    // Four drivers are installed but three entries are expected, because Shadow shares Alpha's
    // display name.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].friendlyName, L"Alpha Device Card");
    EXPECT_EQ(devices[0].driverKey, L"Device Alpha");
    EXPECT_EQ(instanceOf(devices[0]), L"ASIO-Device Alpha");
    EXPECT_EQ(devices[1].friendlyName, L"Device Beta");
    EXPECT_EQ(devices[1].driverKey, L"Device Beta");
    EXPECT_EQ(instanceOf(devices[1]), L"ASIO-Device Beta");
    // The first 28 characters and three dots make 31: "Device Test Key Name Of Fift...". The
    // driver key property still holds all 50 characters, so the driver can be found although its
    // shown name is cut.
    EXPECT_EQ(devices[2].friendlyName, kLongKey.substr(0, 28) + L"...");
    EXPECT_EQ(devices[2].driverKey, kLongKey);
    // The shortened instance name is "ASIO-" (5), the first 24 characters of the key and "~" (1),
    // 30 in all, followed by 8 more to reach 38. Those last 8 are checked by length alone.
    EXPECT_EQ(instanceOf(devices[2]).size(), 38u);
    EXPECT_EQ(instanceOf(devices[2]).substr(0, 30), L"ASIO-" + kLongKey.substr(0, 24) + L"~");
}

TEST_F(DeviceRegistrationTest, bindingAnEntryYieldsTheFilterWithItsDriverSelected)
{
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::vector<Device> devices = ourDevices();
    ASSERT_EQ(devices.size(), 3u);
    // In the sorted order of the devices: Alpha's 6 and Beta's 3 from SetUp, then the long-key
    // driver's default.
    const WORD channels[] = {6, 3, 2};
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "device " << i);
        ComRef<IBaseFilter> filter;
        ASSERT_EQ(devices[i].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.outVoid()), S_OK);
        CLSID id = GUID_NULL;
        filter->GetClassID(&id);
        EXPECT_TRUE(IsEqualCLSID(id, CLSID_ASIOSource));
        ComRef<IPersistPropertyBag> persist;
        ASSERT_EQ(filter->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()), S_OK);
        // Saving the bound filter's state into a bag in memory shows which driver it holds. For
        // the long key this must be the full key, not the shortened friendly name.
        MemoryPropertyBag saved;
        EXPECT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
        EXPECT_EQ(saved.text(kDriverKeyProperty), devices[i].driverKey);
        EXPECT_EQ(offeredChannels(filter.get()), channels[i]) << "the driver was probed";
    }
}

TEST_F(DeviceRegistrationTest, registeringAgainDropsRemovedDriversAndUnregisteringRemovesOnlyOurEntries)
{
    // Someone else's entry in the category.
    ComRef<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.outVoid()),
              S_OK);
    const CLSID otherFilter = {0x3f0c9a60, 0x1d6e, 0x4b8a, {0x9c, 0x21, 0x6e, 0x0b, 0x54, 0x7a, 0x19, 0xd3}};
    // A version 1 record with everything else zero describes no pins, which is enough to get an
    // entry into the category.
    REGFILTER2 record{};
    record.dwVersion = 1;
    ASSERT_EQ(mapper->RegisterFilter(otherFilter, L"Other Capture", nullptr, &CLSID_AudioInputDeviceCategory,
                                     L"Other Capture", &record),
              S_OK);

    ASSERT_EQ(module.registerServer(), S_OK);
    ASSERT_EQ(ourDevices().size(), 3u);
    // Destroying the fake removes its installation, but the entry written for it stays until the
    // module registers again. The second registration must therefore drop Beta, leaving Alpha and
    // the long-key driver.
    beta.reset();  // uninstalled
    ASSERT_EQ(module.registerServer(), S_OK);
    std::vector<Device> devices = ourDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].driverKey, L"Device Alpha");
    EXPECT_EQ(devices[1].driverKey, kLongKey);

    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_TRUE(ourDevices().empty());
    // ourDevices() filters by CLSID and would not show the other filter's entry, so its registry
    // key is looked up directly.
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT,
                                  "CLSID\\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\Instance\\Other Capture"));
    // The module leaves this entry alone, so the test has to remove it, or it would stay in the
    // category for later tests.
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_AudioInputDeviceCategory, L"Other Capture", otherFilter), S_OK);
}

} // namespace

namespace {

// The key, below HKEY_CLASSES_ROOT, that holds the entries of the audio capture category. Each
// entry is a subkey called by its instance name.
const char kInstanceKey[] = "CLSID\\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\Instance";

// The mapper makes the category's Instance key for the first entry; unregistering takes it away
// again once that left it empty, and leaves it where someone else's entry is in it.
TEST_F(DeviceRegistrationTest, unregisteringLeavesNoEmptyInstanceKeyAndKeepsOneThatHoldsAnotherEntry)
{
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kInstanceKey);  // one an earlier test emptied; fails when not empty
    // True where the machine has capture entries of its own. The key must then survive
    // unregistration, and otherwise it must be gone, so the later checks compare with this value
    // and not with a fixed false.
    const bool heldBefore = registryKeyExists(HKEY_CLASSES_ROOT, kInstanceKey);
    ASSERT_EQ(module.registerServer(), S_OK);
    ASSERT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, kInstanceKey));
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_EQ(registryKeyExists(HKEY_CLASSES_ROOT, kInstanceKey), heldBefore);

    // Registering again once every driver is gone removes it the same way.
    ASSERT_EQ(module.registerServer(), S_OK);
    // With all four drivers gone, registering has no entry to write but still has the previous
    // ones to remove, and the key along with them if that leaves it empty.
    alpha.reset();
    beta.reset();
    shadow.reset();
    longKey.reset();
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_TRUE(ourDevices().empty());
    EXPECT_EQ(registryKeyExists(HKEY_CLASSES_ROOT, kInstanceKey), heldBefore);

    // Another product's entry keeps the key, and the entry, through our unregistration.
    ComRef<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.outVoid()),
              S_OK);
    const CLSID otherFilter = {0x3f0c9a61, 0x1d6e, 0x4b8a, {0x9c, 0x21, 0x6e, 0x0b, 0x54, 0x7a, 0x19, 0xd3}};
    REGFILTER2 record{};
    record.dwVersion = 1;
    ASSERT_EQ(mapper->RegisterFilter(otherFilter, L"Other Kept", nullptr, &CLSID_AudioInputDeviceCategory,
                                     L"Other Kept", &record),
              S_OK);
    // The fixture's drivers are uninstalled by now. Gamma gives the module an entry of its own to
    // add and take away beside the foreign one.
    FakeAsioDriver gamma(installed("Device Gamma", std::nullopt));
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, std::string(kInstanceKey) + "\\Other Kept"));
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_AudioInputDeviceCategory, L"Other Kept", otherFilter), S_OK);
    // Removing the foreign entry through the mapper can leave the key empty. Deleting it restores
    // the starting state, and the call fails harmlessly while other entries are in it.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kInstanceKey);
}

} // namespace

namespace {

constexpr DriverWidth kOther = otherWidth(kOwnWidth);
const char kOtherWidthClass[] = "{00A5E0F2-0000-4000-8000-0000000000E1}";

// A value of the entry `instance` in the category of `width`'s programs: its DWORD, or -1.
long entryNumber(DriverWidth width, const std::string &instance, const char *name)
{
    const std::string path = std::string(kInstanceKey) + "\\" + instance;
    HKEY entry = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | viewFlag(width), &entry) != ERROR_SUCCESS)
        return -1;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    DWORD type = 0;
    const bool read = RegQueryValueExA(entry, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &bytes) ==
                          ERROR_SUCCESS &&
                      type == REG_DWORD;
    RegCloseKey(entry);
    return read ? static_cast<long>(value) : -1;
}

// Gives no value when the entry or the named value cannot be read. The type is not checked, so it
// also serves to test that FilterData is present.
std::optional<std::string> entryText(DriverWidth width, const std::string &instance, const char *name)
{
    const std::string path = std::string(kInstanceKey) + "\\" + instance;
    HKEY entry = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | viewFlag(width), &entry) != ERROR_SUCCESS)
        return std::nullopt;
    char text[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if the stored data has
    // no null. Data longer than 255 bytes makes the query fail and counts as missing.
    DWORD bytes = sizeof text - 1;
    DWORD type = 0;
    const bool read = RegQueryValueExA(entry, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &bytes) ==
                      ERROR_SUCCESS;
    RegCloseKey(entry);
    return read ? std::optional<std::string>(text) : std::nullopt;
}

// Both widths' device lists: the other width's drivers, registered in its view as its
// installer does, and its filter in a folder of its own, beside its host program or not.
class BothWidthsDeviceTest : public DeviceRegistrationTest, protected RegistryWrites {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp has run. TearDown is still called after a skip,
        // which is why it repeats this test.
        if (!hasRegistryView(kOther))
            GTEST_SKIP() << "a 32-bit system has one registry view";
        DeviceRegistrationTest::SetUp();
        registerClass(kOther, kOtherWidthClass, selfPath());
        // This key exists in the other width's view alone, so it can become a fourth device beside
        // the own width's three.
        registerDriver(kOther, "Device Other Only", kOtherWidthClass, "Device Other Only");
        // The own width's Beta shadows it in this width's list, and it Beta in the other's.
        registerDriver(kOther, "Device Beta", kOtherWidthClass, "Other Beta");
        otherFolder = scratch.path("other");
        std::filesystem::create_directories(otherFolder);
        // A few bytes of text stand in for the filter. No host program is put beside it here; the
        // tests create and remove that file themselves, as its presence decides what gets
        // registered.
        std::ofstream(otherFolder + "/ASIOSource.dll") << "module";
        registerClass(kOther, guidText(CLSID_ASIOSource), otherFolder + "/ASIOSource.dll");
        // The own module's folder holds its host in an installation; a build has it only
        // where the host program is built.
        const std::string file = module.fileName();
        // The separator is kept by the + 1, so the host's name can be appended directly. A file
        // name without a separator gives an empty folder part.
        ownHost = file.substr(0, file.find_last_of("\\/") + 1) + "ASIOSourceHost.exe";
        // The stream is opened only when no host exists, so a real host program is never
        // overwritten. The flag makes TearDown delete the file only if this fixture made it.
        if (!std::filesystem::exists(ownHost) && std::ofstream(ownHost) << "host")
            madeOwnHost = true;
    }
    void TearDown() override
    {
        if (!hasRegistryView(kOther))
            return;
        // Unregistering comes first, while the other view still holds the filter's class and the
        // drivers written in SetUp. Those keys are removed afterwards.
        DeviceRegistrationTest::TearDown();
        removeWritten();
        if (madeOwnHost)
            std::filesystem::remove(ownHost);
    }

    ScratchDirectory scratch;
    std::string otherFolder;
    std::string ownHost;
    bool madeOwnHost = false;
};

TEST_F(BothWidthsDeviceTest, theOtherWidthsDriverIsACaptureDeviceOnceItsFilterIsBesideItsHost)
{
    ASSERT_EQ(module.registerServer(), S_OK);
    ASSERT_EQ(ourDevices().size(), 3u) << "the other width's filter folder holds no host";

    std::ofstream(otherFolder + "/ASIOSourceHost.exe") << "host";
    // The new host file has no effect by itself: the device lists change when the module registers
    // again.
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::vector<Device> devices = ourDevices();
    ASSERT_EQ(devices.size(), 4u);
    // Third in the sorted list: "Device Other Only" comes after "Device Beta" and before "Device
    // Test Key...".
    const Device &other = devices[2];
    ASSERT_EQ(other.friendlyName, L"Device Other Only");
    EXPECT_EQ(other.driverKey, L"Device Other Only");
    EXPECT_EQ(instanceOf(other), L"ASIO-Device Other Only");
    EXPECT_EQ(entryNumber(kOwnWidth, "ASIO-Device Other Only", "ASIODriverWidth"), static_cast<long>(kOther));
    // Both views have a "Device Beta" key. The width stored in this list's entry shows that the
    // own width's driver won.
    EXPECT_EQ(entryNumber(kOwnWidth, "ASIO-Device Beta", "ASIODriverWidth"), static_cast<long>(kOwnWidth));

    // Bound, the filter selects it by name, though this width's list cannot load it.
    ComRef<IBaseFilter> filter;
    ASSERT_EQ(other.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.outVoid()), S_OK);
    ComRef<IPersistPropertyBag> persist;
    ASSERT_EQ(filter->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()), S_OK);
    MemoryPropertyBag saved;
    EXPECT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
    EXPECT_EQ(saved.text(kDriverKeyProperty), L"Device Other Only");

    std::filesystem::remove(otherFolder + "/ASIOSourceHost.exe");
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(ourDevices().size(), 3u) << "the other width's host program was removed";
}

// This width's registration writes its drivers into the other width's list, where that
// width's filter is registered beside its host, and its unregistration takes them out again,
// leaving the other width's own entries.
TEST_F(BothWidthsDeviceTest, thisWidthsDriversGoIntoTheOtherWidthsListAndOutAgain)
{
    const std::string othersOwn = "ASIO-Device Other Only";
    RegistryWrites othersEntry;
    // The entry carries the same filter CLSID as the ones the module writes, so the CLSID alone
    // cannot tell them apart. Unregistering this width must still leave it in place.
    othersEntry.setText(kOther, HKEY_CLASSES_ROOT, kInstanceKey, othersOwn, "CLSID", guidText(CLSID_ASIOSource));

    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_FALSE(entryText(kOther, "ASIO-Device Alpha", "FriendlyName"))
        << "the other width's filter has no host beside it: it cannot reach this width's drivers";

    std::ofstream(otherFolder + "/ASIOSourceHost.exe") << "host";
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(entryText(kOther, "ASIO-Device Alpha", "FriendlyName"), "Alpha Device Card");
    EXPECT_EQ(entryText(kOther, "ASIO-Device Alpha", "CLSID"), guidText(CLSID_ASIOSource));
    EXPECT_EQ(entryText(kOther, "ASIO-Device Alpha", "ASIODriverKey"), "Device Alpha");
    // In the other width's list the stored width is this one's, telling the filter there that the
    // driver belongs to the opposite width.
    EXPECT_EQ(entryNumber(kOther, "ASIO-Device Alpha", "ASIODriverWidth"), static_cast<long>(kOwnWidth));
    EXPECT_TRUE(entryText(kOther, "ASIO-Device Alpha", "FilterData").has_value());
    EXPECT_FALSE(entryText(kOther, "ASIO-Device Beta", "FriendlyName")) << "the other width's own Beta serves it";

    alpha.reset();  // uninstalled
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_FALSE(entryText(kOther, "ASIO-Device Alpha", "FriendlyName")) << "registering again drops it there too";
    // The end of the shortened instance name is not known in advance, so it is read from this
    // width's list, where the long key sorts last. The name is plain ASCII, so narrowing it
    // character by character loses nothing.
    const std::wstring wideInstance = instanceOf(ourDevices().back());
    const std::string longInstance(wideInstance.begin(), wideInstance.end());
    EXPECT_TRUE(entryText(kOther, longInstance, "FriendlyName").has_value());

    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_FALSE(entryText(kOther, longInstance, "FriendlyName"));
    EXPECT_TRUE(entryText(kOther, othersOwn, "CLSID").has_value()) << "the other width's own entry stays";
}

} // namespace
