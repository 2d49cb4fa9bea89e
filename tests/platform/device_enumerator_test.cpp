// What our device registration and binding rely on of the filter mapper and the system device
// enumerator, against whichever the platform serves: natively our own, on Windows (under
// Wine) the system's. A filter registered in a category with a moniker is listed by
// ICreateDevEnum, its property bag carries FriendlyName, CLSID and properties written through
// the moniker, binding it creates the class and loads it from that bag, and unregistering
// the instance removes it.
#include "platform/platform.h"
#include "tests/support/com_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// A category and classes that no one else uses.
constexpr GUID kCategory = {0x3f0c9a52, 0x1d6e, 0x4b8a, {0x9c, 0x21, 0x6e, 0x0b, 0x54, 0x7a, 0x19, 0xd3}};
// Objects of this class accept Load and keep the text they find in the bag.
constexpr GUID kPersistingClass = {0x3f0c9a53, 0x1d6e, 0x4b8a, {0x9c, 0x21, 0x6e, 0x0b, 0x54, 0x7a, 0x19, 0xd3}};
// Objects of this class fail Load with kRefusal, which shows what binding does with a failure.
constexpr GUID kRefusingClass = {0x3f0c9a54, 0x1d6e, 0x4b8a, {0x9c, 0x21, 0x6e, 0x0b, 0x54, 0x7a, 0x19, 0xd3}};
// The binding test compares with this exact value, to see that Load's own result reaches the
// caller of BindToObject unchanged.
constexpr HRESULT kRefusal = static_cast<HRESULT>(0x80040005);
const WCHAR kProperty[] = L"TestDeviceKey";

// An absent property, a value that is not a string and an empty string all come back as empty
// text. A caller that must tell a failed read from the others passes `result`.
std::wstring readText(IPropertyBag *bag, LPCOLESTR name, HRESULT *result = nullptr) {
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = bag->Read(name, &value, nullptr);
    if (result)
        *result = hr;
    // The text is copied before VariantClear frees the string it came from.
    std::wstring text = SUCCEEDED(hr) && value.vt == VT_BSTR ? std::wstring(value.bstrVal) : L"";
    VariantClear(&value);
    return text;
}

// The variant owns the allocated string, so VariantClear frees it whether or not Write succeeded.
HRESULT writeText(IPropertyBag *bag, LPCOLESTR name, const std::wstring &text) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text.c_str());
    const HRESULT hr = bag->Write(name, &value);
    VariantClear(&value);
    return hr;
}

std::wstring guidText(REFGUID id) {
    WCHAR text[39] = {};
    StringFromGUID2(id, text, 39);
    return text;
}

// An object that loads from a property bag: it keeps the text of kProperty, or refuses.
class PersistingObject final : public IPersistPropertyBag {
public:
    explicit PersistingObject(bool refuse) : m_refuse(refuse) {}
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
        if (!out)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IPersist && iid != IID_IPersistPropertyBag) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IPersistPropertyBag *>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    // The new count is kept in a local because the member is gone once the object has deleted
    // itself.
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP GetClassID(CLSID *id) override {
        *id = m_refuse ? kRefusingClass : kPersistingClass;
        return S_OK;
    }
    STDMETHODIMP InitNew() override { return S_OK; }
    // The result of reading the property becomes the result of Load, so a bag without kProperty
    // makes an accepting object fail as well.
    STDMETHODIMP Load(IPropertyBag *bag, IErrorLog *) override {
        if (m_refuse)
            return kRefusal;
        HRESULT hr = S_OK;
        loaded = readText(bag, kProperty, &hr);
        return hr;
    }
    STDMETHODIMP Save(IPropertyBag *, BOOL, BOOL) override { return E_NOTIMPL; }

    // Public so that the binding test can look at what Load stored.
    std::wstring loaded;

private:
    // Private, so that an object can end only through Release and cannot be placed on the stack by
    // mistake.
    ~PersistingObject() = default;
    bool m_refuse;
    // The first reference belongs to whoever calls new; the factory gives it up once
    // QueryInterface has answered.
    std::atomic<ULONG> m_references{1};
};

// One implementation serves both classes, the flag choosing which kind of object it makes. The
// factories are members of the fixture, so their lifetime does not depend on reference counts.
class PersistingFactory final : public IClassFactory {
public:
    explicit PersistingFactory(bool refuse) : m_refuse(refuse) {}
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory *>(this);
        return S_OK;
    }
    // Fixed non-zero answers: nothing is counted, and a caller never sees the factory reach zero.
    // That is also why QueryInterface does not call AddRef.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown *, REFIID iid, void **out) override {
        auto *object = new PersistingObject(m_refuse);
        const HRESULT hr = object->QueryInterface(iid, out);
        // Drops the creator's reference. After a successful QueryInterface the count goes from 2
        // to 1, the caller's; after a refused interface it goes from 1 to 0 and the object deletes
        // itself.
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    bool m_refuse;
};

class DeviceEnumeratorTest : public ::testing::Test {
protected:
    // COM comes first, then the mapper that removeAll needs.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   mapper.outVoid()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   devices.outVoid()),
                  S_OK);
        // Registering the class objects in this process lets a moniker create both classes without
        // any server library in the registry.
        ASSERT_EQ(CoRegisterClassObject(kPersistingClass, &m_persisting, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &m_cookies[0]),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(kRefusingClass, &m_refusing, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &m_cookies[1]),
                  S_OK);
        // Entries left behind by a run that broke off would upset the tests that expect an empty
        // category or exact names.
        removeAll();
    }
    // The interfaces are reset by hand because the fixture's members are destroyed only after
    // TearDown, when COM is already closed on this thread.
    void TearDown() override {
        removeAll();
        // A cookie still at 0 means SetUp ended before that registration.
        for (DWORD cookie : m_cookies)
            if (cookie)
                CoRevokeClassObject(cookie);
        mapper.reset();
        devices.reset();
        CoUninitialize();
    }

    // Tries both classes for both instance names and ignores the results, since a missing entry is
    // the normal case here.
    void removeAll() {
        for (const wchar_t *instance : {L"First device", L"Second device"}) {
            mapper->UnregisterFilter(&kCategory, instance, kPersistingClass);
            mapper->UnregisterFilter(&kCategory, instance, kRefusingClass);
        }
    }

    // Registers one filter in the test category. `name` becomes the FriendlyName, while `instance`
    // identifies the entry and is what UnregisterFilter needs later.
    ComRef<IMoniker> add(REFCLSID filter, LPCWSTR name, LPCWSTR instance, HRESULT *result) {
        // Zeroed, the record describes a filter without pins, which is enough for an entry that is
        // only listed and bound.
        REGFILTER2 record{};
        record.dwVersion = 1;
        // This merit keeps the graph builder from choosing the test's filters by itself.
        record.dwMerit = MERIT_DO_NOT_USE;
        ComRef<IMoniker> moniker;
        *result = mapper->RegisterFilter(filter, name, moniker.out(), &kCategory, instance, &record);
        return moniker;
    }

    // Each listed moniker with its friendly name, in the enumerator's order.
    std::vector<std::pair<std::wstring, ComRef<IMoniker>>> listed(HRESULT *result) {
        std::vector<std::pair<std::wstring, ComRef<IMoniker>>> found;
        ComRef<IEnumMoniker> list;
        *result = devices->CreateClassEnumerator(kCategory, list.out(), 0);
        // An empty category answers S_FALSE, a success code, without an enumerator, so testing
        // with FAILED would go on to use a null list.
        if (*result != S_OK)
            return found;
        IMoniker *moniker = nullptr;
        while (list->Next(1, &moniker, nullptr) == S_OK) {
            ComRef<IPropertyBag> bag;
            moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid());
            // A moniker that yields no bag is still listed, with an empty name, so that the number
            // of entries stays right.
            found.emplace_back(bag ? readText(bag.get(), L"FriendlyName") : L"", ComRef<IMoniker>(moniker));
        }
        return found;
    }

    ComRef<IFilterMapper2> mapper;
    ComRef<ICreateDevEnum> devices;

private:
    // The factories must outlive their registrations, which TearDown revokes before these members
    // are destroyed.
    PersistingFactory m_persisting{false};
    PersistingFactory m_refusing{true};
    DWORD m_cookies[2] = {0, 0};
};

TEST_F(DeviceEnumeratorTest, anEntryRegisteredWithAMonikerIsListedWithItsPropertiesUntilItIsUnregistered) {
    HRESULT hr = E_FAIL;
    std::vector<std::pair<std::wstring, ComRef<IMoniker>>> found = listed(&hr);
    EXPECT_EQ(hr, S_FALSE) << "an empty category gives no enumerator";

    ComRef<IMoniker> first = add(kPersistingClass, L"First Card", L"First device", &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(first);
    ComRef<IMoniker> second = add(kRefusingClass, L"Second Card", L"Second device", &hr);
    ASSERT_EQ(hr, S_OK);
    ComRef<IPropertyBag> bag;
    ASSERT_EQ(first->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()), S_OK);
    EXPECT_EQ(writeText(bag.get(), kProperty, L"driver key one"), S_OK);
    EXPECT_EQ(readText(bag.get(), L"CLSID"), guidText(kPersistingClass));
    // Shows that a missing property is reported as an error and not as an empty value.
    readText(bag.get(), L"No such property", &hr);
    EXPECT_TRUE(FAILED(hr));

    LPOLESTR displayName = nullptr;
    ASSERT_EQ(first->GetDisplayName(nullptr, nullptr, &displayName), S_OK);
    // The display name ends in the instance name "First device", not in the friendly name "First
    // Card".
    EXPECT_EQ(std::wstring(displayName), L"@device:sw:" + guidText(kCategory) + L"\\First device");
    // The string comes from COM's task allocator and the caller has to free it.
    CoTaskMemFree(displayName);

    found = listed(&hr);
    ASSERT_EQ(hr, S_OK);
    std::vector<std::wstring> names;
    for (auto &entry : found)
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"First Card", L"Second Card"}));
    ComRef<IPropertyBag> listedBag;
    // Reads through the moniker from the enumerator, not the one that registration returned, so
    // the property must have been stored with the entry itself.
    ASSERT_EQ(found[0].second->BindToStorage(nullptr, nullptr, IID_IPropertyBag, listedBag.outVoid()), S_OK);
    EXPECT_EQ(readText(listedBag.get(), kProperty), L"driver key one");

    EXPECT_EQ(mapper->UnregisterFilter(&kCategory, L"First device", kPersistingClass), S_OK);
    found = listed(&hr);
    // Ends the test unless exactly one entry is left, as the next line reads the first element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, L"Second Card");
    EXPECT_EQ(mapper->UnregisterFilter(&kCategory, L"Second device", kRefusingClass), S_OK);
    found = listed(&hr);
    EXPECT_EQ(hr, S_FALSE);
}

TEST_F(DeviceEnumeratorTest, bindingCreatesTheClassLoadsItFromTheBagAndFailsWhenLoadFails) {
    HRESULT hr = E_FAIL;
    ComRef<IMoniker> loading = add(kPersistingClass, L"First Card", L"First device", &hr);
    ASSERT_EQ(hr, S_OK);
    ComRef<IMoniker> refusing = add(kRefusingClass, L"Second Card", L"Second device", &hr);
    ASSERT_EQ(hr, S_OK);
    ComRef<IPropertyBag> bag;
    ASSERT_EQ(loading->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()), S_OK);
    // Must come before BindToObject, because Load reads the property during the binding.
    ASSERT_EQ(writeText(bag.get(), kProperty, L"chosen"), S_OK);

    ComRef<IPersistPropertyBag> bound;
    ASSERT_EQ(loading->BindToObject(nullptr, nullptr, IID_IPersistPropertyBag, bound.outVoid()), S_OK);
    // The cast back to the implementation works because the class object is registered in this
    // process and on this thread, so the pointer is the object itself and not a proxy.
    EXPECT_EQ(static_cast<PersistingObject *>(bound.get())->loaded, L"chosen");
    CLSID id = GUID_NULL;
    bound->GetClassID(&id);
    EXPECT_TRUE(IsEqualGUID(id, kPersistingClass));

    ComRef<IUnknown> refused;
    EXPECT_EQ(refusing->BindToObject(nullptr, nullptr, IID_IUnknown, refused.outVoid()), kRefusal);
    EXPECT_FALSE(refused);
}

// Wine's list neither clones nor skips, so only the native one is held to Skip here.
TEST_F(DeviceEnumeratorTest, theMonikerListHandsOutWhatIsLeftAndStartsAgainOnReset) {
    HRESULT hr = E_FAIL;
    // The returned monikers are dropped at once; the entries stay registered until removeAll.
    add(kPersistingClass, L"First Card", L"First device", &hr);
    add(kRefusingClass, L"Second Card", L"Second device", &hr);
    ComRef<IEnumMoniker> list;
    ASSERT_EQ(devices->CreateClassEnumerator(kCategory, list.out(), 0), S_OK);

    IMoniker *monikers[3] = {};
    // A value no call here can return, so the check shows that Next wrote the count.
    ULONG fetched = 99;
    EXPECT_EQ(list->Next(1, monikers, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    monikers[0]->Release();
    // Three are asked for and one is left: S_FALSE means fewer than requested, not none, so the
    // one delivered must still be released.
    EXPECT_EQ(list->Next(3, monikers, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    monikers[0]->Release();
    // At the end nothing is fetched, so there is no moniker to release this time.
    EXPECT_EQ(list->Next(1, monikers, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
#ifndef _WIN32
    EXPECT_EQ(list->Reset(), S_OK);
    // Passes over the first of the two entries, which leaves one for the Next that asks for three.
    // The later Skip finds none left and answers S_FALSE.
    EXPECT_EQ(list->Skip(1), S_OK);
    EXPECT_EQ(list->Next(3, monikers, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    monikers[0]->Release();
    EXPECT_EQ(list->Skip(1), S_FALSE);
#endif
    EXPECT_EQ(list->Reset(), S_OK);
    // After Reset both entries come again, 2 of the 3 requested, and each carries a reference to
    // release.
    EXPECT_EQ(list->Next(3, monikers, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    monikers[0]->Release();
    monikers[1]->Release();
}

}  // namespace
