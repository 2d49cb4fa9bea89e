// The built module as an audio capture device, the way hosts meet it: registered with its own
// DllRegisterServer, listed by the system device enumerator, bound through the entry's moniker.
// Natively these are the platform's mapper and enumerator, under Wine the system's.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "platform/platform.h"
#include "tests/support/com_ref.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/memory_property_bag.h"
#include "tests/support/module_registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

const WCHAR kDriverKeyProperty[] = L"ASIODriverKey";
const std::wstring kLongKey = L"Device Test Key Name Of Fifty Characters Or So....";

struct Device {
    std::wstring friendlyName;
    std::wstring driverKey;
    std::wstring displayName;
    ComRef<IMoniker> moniker;
};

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
    if (!devices || devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, list.out(), 0) != S_OK)
        return found;
    WCHAR ours[39] = {};
    StringFromGUID2(CLSID_ASIOSource, ours, 39);
    IMoniker *moniker = nullptr;
    while (list->Next(1, &moniker, nullptr) == S_OK) {
        ComRef<IMoniker> held(moniker);
        ComRef<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid())))
            continue;
        if (readText(bag.get(), L"CLSID") != ours)
            continue;
        LPOLESTR displayName = nullptr;
        EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &displayName), S_OK);
        found.push_back({readText(bag.get(), L"FriendlyName"), readText(bag.get(), kDriverKeyProperty),
                         displayName ? displayName : L"", std::move(held)});
        CoTaskMemFree(displayName);
    }
    std::sort(found.begin(), found.end(),
              [](const Device &a, const Device &b) { return a.friendlyName < b.friendlyName; });
    return found;
}

std::wstring instanceOf(const Device &device)
{
    return device.displayName.substr(device.displayName.rfind(L'\\') + 1);
}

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

class DeviceRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        alpha->script().inputChannels = 6;
        beta->script().inputChannels = 3;
        ASSERT_TRUE(module.loaded());
    }
    void TearDown() override
    {
        module.unregisterServer();
        CoUninitialize();
    }

    std::unique_ptr<FakeAsioDriver> alpha = std::make_unique<FakeAsioDriver>(installed("Device Alpha", "Alpha Device Card"));
    std::unique_ptr<FakeAsioDriver> beta = std::make_unique<FakeAsioDriver>(installed("Device Beta", std::nullopt));
    // Its display name is Alpha's, which selects Alpha: it gets no entry of its own.
    std::unique_ptr<FakeAsioDriver> shadow =
        std::make_unique<FakeAsioDriver>(installed("Device Shadow", "Alpha Device Card"));
    std::unique_ptr<FakeAsioDriver> longKey =
        std::make_unique<FakeAsioDriver>(installed(std::string(kLongKey.begin(), kLongKey.end()), std::string(300, 'x')));
    ComModule module{ASIOSOURCE_MODULE};
};

TEST_F(DeviceRegistrationTest, eachSelectableDriverIsOneCaptureDeviceNamedAsUsersSelectIt)
{
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::vector<Device> devices = ourDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].friendlyName, L"Alpha Device Card");
    EXPECT_EQ(devices[0].driverKey, L"Device Alpha");
    EXPECT_EQ(instanceOf(devices[0]), L"ASIO-Device Alpha");
    EXPECT_EQ(devices[1].friendlyName, L"Device Beta");
    EXPECT_EQ(devices[1].driverKey, L"Device Beta");
    EXPECT_EQ(instanceOf(devices[1]), L"ASIO-Device Beta");
    EXPECT_EQ(devices[2].friendlyName, kLongKey.substr(0, 28) + L"...");
    EXPECT_EQ(devices[2].driverKey, kLongKey);
    EXPECT_EQ(instanceOf(devices[2]).size(), 38u);
    EXPECT_EQ(instanceOf(devices[2]).substr(0, 30), L"ASIO-" + kLongKey.substr(0, 24) + L"~");
}

TEST_F(DeviceRegistrationTest, bindingAnEntryYieldsTheFilterWithItsDriverSelected)
{
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::vector<Device> devices = ourDevices();
    ASSERT_EQ(devices.size(), 3u);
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
    REGFILTER2 record{};
    record.dwVersion = 1;
    ASSERT_EQ(mapper->RegisterFilter(otherFilter, L"Other Capture", nullptr, &CLSID_AudioInputDeviceCategory,
                                     L"Other Capture", &record),
              S_OK);

    ASSERT_EQ(module.registerServer(), S_OK);
    ASSERT_EQ(ourDevices().size(), 3u);
    beta.reset();  // uninstalled
    ASSERT_EQ(module.registerServer(), S_OK);
    std::vector<Device> devices = ourDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].driverKey, L"Device Alpha");
    EXPECT_EQ(devices[1].driverKey, kLongKey);

    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_TRUE(ourDevices().empty());
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT,
                                  "CLSID\\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\Instance\\Other Capture"));
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_AudioInputDeviceCategory, L"Other Capture", otherFilter), S_OK);
}

} // namespace

namespace {

const char kInstanceKey[] = "CLSID\\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\Instance";

// The mapper makes the category's Instance key for the first entry; unregistering takes it away
// again once that left it empty, and leaves it where someone else's entry is in it.
TEST_F(DeviceRegistrationTest, unregisteringLeavesNoEmptyInstanceKeyAndKeepsOneThatHoldsAnotherEntry)
{
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kInstanceKey);  // one an earlier test emptied; fails when not empty
    const bool heldBefore = registryKeyExists(HKEY_CLASSES_ROOT, kInstanceKey);
    ASSERT_EQ(module.registerServer(), S_OK);
    ASSERT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, kInstanceKey));
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_EQ(registryKeyExists(HKEY_CLASSES_ROOT, kInstanceKey), heldBefore);

    // Registering again once every driver is gone removes it the same way.
    ASSERT_EQ(module.registerServer(), S_OK);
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
    FakeAsioDriver gamma(installed("Device Gamma", std::nullopt));
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_TRUE(registryKeyExists(HKEY_CLASSES_ROOT, std::string(kInstanceKey) + "\\Other Kept"));
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_AudioInputDeviceCategory, L"Other Kept", otherFilter), S_OK);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kInstanceKey);
}

} // namespace
