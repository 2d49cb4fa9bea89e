// What our registration code relies on of the filter mapper, checked against whichever mapper
// the platform serves: natively our own, on Windows (under Wine) the system's. Both must file
// a filter under the DirectShow filters category with the same values, refuse to unregister
// an unknown filter with 0x80070002, and yield to a class object registered in their place.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A class that no one else registers.
constexpr GUID kTestFilter = {0x5d1f0e6a, 0x3c2b, 0x4f7e, {0x9a, 0x11, 0x7b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60}};
// The HRESULT form of Win32 error 2 (ERROR_FILE_NOT_FOUND): 0x8007 marks a failure from the Win32
// facility and the low word 0x0002 is the error. The literal is unsigned, so it needs the cast to
// become the signed HRESULT the calls return.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);

// The text takes 38 characters, 32 hex digits, four dashes and two braces, so 39 holds it with its
// terminator.
std::wstring guidText(REFGUID id) {
    WCHAR text[39] = {};
    StringFromGUID2(id, text, 39);
    return text;
}

// The last part of the path is the filter's own GUID because registerTestFilter gives no instance
// name, and the mapper then names the entry after the class. Passing an instance name there would
// make this path miss the entry.
std::wstring instanceKey(REFGUID filter) {
    return L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + guidText(filter);
}

// Whatever error the open gives counts as an absent key, not just file-not-found.
bool keyExists(const std::wstring &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The type and bytes mean something only when status is ERROR_SUCCESS, so tests check status
// first.
struct Value {
    LONG status;
    DWORD type;
    std::vector<BYTE> bytes;
};

// Asks twice: the first query passes no buffer and learns the size, the second fetches the bytes.
// The status returned is that of the step that failed, or of the last one.
Value queryValue(const std::wstring &path, LPCWSTR name) {
    Value value{};
    HKEY key = nullptr;
    value.status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (value.status != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    value.status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
    if (value.status == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.status = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
        // The second query writes back the count it really delivered, so the buffer is cut to
        // that.
        value.bytes.resize(size);
    }
    RegCloseKey(key);
    return value;
}

// Registry strings are counted in bytes and usually include their terminator. With a two-byte
// WCHAR, "Out" stored in 8 bytes gives four characters, and dropping the trailing null leaves
// three. Text stored without a terminator comes out the same.
std::wstring text(const Value &value) {
    std::wstring result(reinterpret_cast<const WCHAR *>(value.bytes.data()), value.bytes.size() / sizeof(WCHAR));
    while (!result.empty() && result.back() == L'\0')
        result.pop_back();
    return result;
}

// Gives each test a mapper of its own and takes the test filter out of the registry afterwards,
// since a registration outlives the mapper object that made it.
class SystemMapper : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void **>(&m_mapper)),
                  S_OK);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when the assertion in SetUp failed, so the pointer may
        // still be null.
        if (m_mapper) {
            // The result is ignored because a test may have removed the filter already or never
            // registered it. The mapper has to be released before CoUninitialize closes COM on
            // this thread.
            m_mapper->UnregisterFilter(nullptr, nullptr, kTestFilter);
            m_mapper->Release();
        }
        CoUninitialize();
    }

    HRESULT registerTestFilter(LPCWSTR name, DWORD merit) {
        // One output pin offering audio of unspecified subtype. The name is a writable array
        // because the structure takes a non-const string pointer.
        static const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
        static WCHAR pinName[] = L"Out";
        static const REGFILTERPINS pins[] = {{pinName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, types}};
        REGFILTER2 record{};
        // Version 1 says that the record's union holds cPins and rgPins, the members filled in
        // below.
        record.dwVersion = 1;
        record.dwMerit = merit;
        record.cPins = 1;
        record.rgPins = pins;
        // The null category selects the DirectShow filters category, and the null instance name
        // makes the class id the key name.
        return m_mapper->RegisterFilter(kTestFilter, name, nullptr, nullptr, nullptr, &record);
    }

    IFilterMapper2 *m_mapper = nullptr;
};

TEST_F(SystemMapper, registeringAFilterFilesItsNameClassAndDataUnderTheFiltersCategory) {
    ASSERT_EQ(registerTestFilter(L"Mapper test filter", MERIT_DO_NOT_USE), S_OK);

    const Value name = queryValue(instanceKey(kTestFilter), L"FriendlyName");
    ASSERT_EQ(name.status, ERROR_SUCCESS);
    EXPECT_EQ(name.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(text(name), L"Mapper test filter");
    const Value clsid = queryValue(instanceKey(kTestFilter), L"CLSID");
    ASSERT_EQ(clsid.status, ERROR_SUCCESS);
    EXPECT_EQ(clsid.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(text(clsid), L"{5D1F0E6A-3C2B-4F7E-9A11-7B2C3D4E5F60}");
    // Only the type and presence of the packed record are checked; its bytes are not compared.
    const Value data = queryValue(instanceKey(kTestFilter), L"FilterData");
    ASSERT_EQ(data.status, ERROR_SUCCESS);
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_FALSE(data.bytes.empty());
}

TEST_F(SystemMapper, registeringAgainReplacesTheEarlierEntryAndUnregisteringRemovesIt) {
    ASSERT_EQ(registerTestFilter(L"First name", MERIT_NORMAL), S_OK);
    ASSERT_EQ(registerTestFilter(L"Second name", MERIT_DO_NOT_USE), S_OK);
    EXPECT_EQ(text(queryValue(instanceKey(kTestFilter), L"FriendlyName")), L"Second name");

    EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kTestFilter), S_OK);
    EXPECT_FALSE(keyExists(instanceKey(kTestFilter)));
    // The second removal finds no entry, which shows that the first one took it away completely.
    EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kTestFilter), kFileNotFound);
}

TEST_F(SystemMapper, unregisteringAFilterThatWasNeverRegisteredReportsFileNotFound) {
    EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kTestFilter), kFileNotFound);
    // Naming the category outright must give the same answer as leaving it null.
    EXPECT_EQ(m_mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kTestFilter), kFileNotFound);
}

// Stands in for the mapper: counts creations and refuses each with a code of its own.
class RefusingClassObject final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    // The object lives on the test's stack, so Release only counts and does not delete. The count
    // starts at 1 for the test's own hold.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_references)); }
    STDMETHODIMP CreateInstance(IUnknown *, REFIID, void **out) override {
        *out = nullptr;
        // Counting here lets the test tell that a refusal came from this object and not from COM
        // itself.
        ++creations;
        return E_ACCESSDENIED;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    int creations = 0;

private:
    LONG volatile m_references = 1;
};

TEST_F(SystemMapper, aClassObjectRegisteredForTheMapperClassTakesItsPlaceUntilRevoked) {
    RefusingClassObject replacement;
    DWORD cookie = 0;
    // COM looks among the class objects registered in the process before it loads a server. The
    // fixture's own mapper was created earlier and is not affected.
    ASSERT_EQ(CoRegisterClassObject(CLSID_FilterMapper2, &replacement, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    IFilterMapper2 *other = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void **>(&other)),
              E_ACCESSDENIED);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(replacement.creations, 1);

    // COM keeps a pointer to the stack object until it is revoked, so this must happen before the
    // object goes out of scope.
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void **>(&other)),
              S_OK);
    other->Release();
    // Still 1, so the last creation went past the replacement.
    EXPECT_EQ(replacement.creations, 1);
}

}  // namespace
