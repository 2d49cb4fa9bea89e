// The native platform's test hooks and built-in classes: a cleared registry,
// failures injected into named calls, recorded message boxes.

#include <gtest/gtest.h>

#include <string>

#include "platform/native/builtin_classes.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace {

constexpr CLSID CLSID_Builtin = {0x5B1E0D2E, 0x3C47, 0x4F0E, {0x9A, 0x61, 0x2D, 0x7C, 0x10, 0x44, 0xE8, 0x3B}};

// CreateInstance hands out the factory itself, so a test can tell from the address of the created
// object which factory served it. The objects are static, so the reference counts are fixed
// numbers and nothing is ever deleted.
class StaticFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr;
        return *ppv != nullptr ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown *, REFIID riid, void **ppv) override { return QueryInterface(riid, ppv); }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

StaticFactory builtinFactory;
StaticFactory registeredFactory;

// Has the shape of DllGetClassObject. It ignores the class id because the test registers it for
// one class only.
STDAPI_(HRESULT) builtinClassObject(REFCLSID, REFIID riid, LPVOID *ppv)
{
    return builtinFactory.QueryInterface(riid, ppv);
}

class NativeHooks : public ::testing::Test {
protected:
    // Failures, recorded boxes and the handler are kept outside the fixture, so they are dropped
    // here to keep one test from affecting the next. The registry is not cleared; tests that need
    // it empty do so themselves.
    void TearDown() override
    {
        platform::testing::clearFailures();
        platform::testing::clearMessageBoxCalls();
        platform::testing::setMessageBoxHandler({});
    }
};

} // namespace

TEST_F(NativeHooks, ClearingTheRegistryRemovesEveryKeyAndInvalidatesOpenOnes)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "software\\asio\\Driver", &key));
    platform::testing::clearRegistry();

    HKEY again = nullptr;
    // Even the parent key created on the way to Driver is gone.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(HKEY_LOCAL_MACHINE, "software", &again));
    // The old handle still exists but refers to a deleted key: writing through it fails, while
    // closing it succeeds.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueA(key, nullptr, REG_SZ, "x", 2));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    char name[8];
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyA(HKEY_CLASSES_ROOT, 0, name, sizeof name));
}

TEST_F(NativeHooks, AnInjectedFailureHitsTheCallAfterThoseLetPassAndOnlyIt)
{
    HKEY key = nullptr;
    // The last argument is the number of calls to let pass: the first succeeds, the second fails
    // and the third succeeds again. A null subkey opens the root itself, so no key has to exist.
    platform::testing::failCall("RegOpenKeyA", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &key));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &key));
}

TEST_F(NativeHooks, InjectedFailuresTakeEachFunctionsOwnFailureForm)
{
    platform::testing::failCall("CoCreateInstance", E_OUTOFMEMORY);
    // Starts non-null to show that the failing call clears the output.
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_OUTOFMEMORY, CoCreateInstance(CLSID_Builtin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);

    // Here the failure is a return of 0 with the code in the last error, where CoCreateInstance
    // returned its HRESULT and RegSetValueExW below returns the code directly.
    platform::testing::failCall("GetModuleFileNameA", ERROR_NOT_ENOUGH_MEMORY);
    char path[MAX_PATH];
    EXPECT_EQ(0u, GetModuleFileNameA(nullptr, path, sizeof path));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());

    platform::testing::failCall("RegSetValueExW", ERROR_CANTWRITE);
    EXPECT_EQ(ERROR_CANTWRITE, RegSetValueExW(HKEY_CURRENT_USER, L"v", 0, REG_BINARY, nullptr, 0));
}

TEST_F(NativeHooks, MessageBoxesAreRecordedAndMayBeAnsweredByAHandler)
{
    // With no handler set the box is answered with IDOK.
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, "Unsupported ASIO format", "", MB_OK));
    int handled = 0;
    // The handler refers to a local variable, so it must not outlive this test; TearDown removes
    // it.
    platform::testing::setMessageBoxHandler([&](const platform::testing::MessageBoxCall &call) {
        ++handled;
        return call.type == MB_OKCANCEL ? IDCANCEL : IDOK;
    });
    EXPECT_EQ(IDCANCEL, MessageBoxA(nullptr, "second", "caption", MB_OKCANCEL));
    // The first box was shown before the handler was set, so just one reached it, though both are
    // recorded.
    EXPECT_EQ(1, handled);

    auto calls = platform::testing::messageBoxCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("Unsupported ASIO format", calls[0].text);
    EXPECT_EQ("", calls[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), calls[0].type);
    EXPECT_EQ("caption", calls[1].caption);
    platform::testing::clearMessageBoxCalls();
    EXPECT_TRUE(platform::testing::messageBoxCalls().empty());
}

TEST_F(NativeHooks, ABuiltinClassNeedsNoRegistryButGivesWayToARegisteredClassObject)
{
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on this thread.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // With the registry empty, the creation below can only succeed through the built-in class.
    platform::testing::clearRegistry();
    PlatformRegisterBuiltinClass(CLSID_Builtin, builtinClassObject);

    void *object = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Builtin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
    EXPECT_EQ(static_cast<void *>(static_cast<IClassFactory *>(&builtinFactory)), object);

    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Builtin, &registeredFactory, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie));
    // The class is still built in, so the changed address shows that registered class objects are
    // asked first. The earlier pointer may be overwritten without a release because the factories
    // do not count references.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Builtin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
    EXPECT_EQ(static_cast<void *>(static_cast<IClassFactory *>(&registeredFactory)), object);
    // Revoked while COM is still initialized, so the registration does not carry over into later
    // tests.
    CoRevokeClassObject(cookie);
    CoUninitialize();
}
