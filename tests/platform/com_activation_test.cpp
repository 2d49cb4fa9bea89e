// COM initialisation counts and activation: registered class objects, a server
// library named in the registry, and unloading it when it allows.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/platform/scratch_key.h"
#include "tests/platform/test_com_server.h"

namespace {

// Tests how COM counts initialisations per thread, how it creates objects through a class object
// registered in the process or a server library named in the registry, and when it lets that
// library go. The fixture initialises COM on the test's own thread, while the tests of counts and
// apartments start fresh threads, since both belong to a thread. A RegisteredServer has to outlive
// the activations that depend on it, because its key goes with it. Tests that load the server
// release their objects before they free unused libraries, so that the library does not stay
// loaded for the next test.
constexpr CLSID CLSID_Unregistered = {0x5B1E0D2C, 0x3C47, 0x4F0E, {0x9A, 0x61, 0x2D, 0x7C, 0x10, 0x44, 0xE8, 0x3B}};
// Differs from the class above in one digit. It is only registered through CoRegisterClassObject
// and gets no registry key here, so once it is revoked there is nothing left to create it from.
constexpr CLSID CLSID_RegisteredObject = {
    0x5B1E0D2D, 0x3C47, 0x4F0E, {0x9A, 0x61, 0x2D, 0x7C, 0x10, 0x44, 0xE8, 0x3B}};

// Gives the path of a class's key relative to HKEY_CLASSES_ROOT, "CLSID\" followed by the
// identifier in braces.
std::string classKeyName(REFCLSID clsid)
{
    // The text form has 32 hex digits, 4 hyphens and 2 braces, 38 characters, and the terminator
    // makes 39.
    OLECHAR text[39];
    StringFromGUID2(clsid, text, 39);
    std::string name = "CLSID\\";
    // The cast loses nothing, as the text holds only ASCII digits, letters, hyphens and braces.
    for (const OLECHAR *c = text; *c != 0; ++c)
        name.push_back(static_cast<char>(*c));
    return name;
}

// Builds the server's full path in the folder of the running executable, so that loading it does
// not depend on the current directory.
std::string serverPath()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string executable(path, length);
    size_t slash = executable.find_last_of("/\\");
    // The + 1 keeps the separator: for "C:\t\a.exe" the slash is at 4 and the first five
    // characters, "C:\t\", stay. Without a separator npos + 1 wraps to 0 and the bare file name
    // remains.
    return executable.substr(0, slash + 1) + testComServerFileName;
}

// Registers the test server under HKEY_CLASSES_ROOT for the test's duration.
class RegisteredServer {
public:
    // `threadingModel` null: the key names none.
    explicit RegisteredServer(const std::string &path, const char *threadingModel = "Both")
        : m_key(classKeyName(CLSID_TestComServer))
    {
        HKEY server = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, (m_key + "\\InprocServer32").c_str(), &server));
        // The unnamed value of InprocServer32 is the path COM loads. The size counts the
        // terminator, as REG_SZ data should.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(server, nullptr, 0, REG_SZ,
                                                reinterpret_cast<const BYTE *>(path.c_str()),
                                                static_cast<DWORD>(path.size() + 1)));
        if (threadingModel != nullptr) {
            EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(server, "ThreadingModel", 0, REG_SZ,
                                                    reinterpret_cast<const BYTE *>(threadingModel),
                                                    static_cast<DWORD>(std::strlen(threadingModel) + 1)));
        }
        RegCloseKey(server);
    }
    // The class key has a subkey, so a plain RegDeleteKey would refuse it; the whole tree has to
    // go.
    ~RegisteredServer() { platform_tests::deleteTree(HKEY_CLASSES_ROOT, m_key); }

private:
    std::string m_key;
};

// Windows may wait minutes before CoFreeUnusedLibraries unloads a library;
// with no delay it unloads at once, as CoFreeUnusedLibraries does natively.
void freeUnusedLibraries()
{
#ifdef _WIN32
    CoFreeUnusedLibrariesEx(0, 0);
#else
    CoFreeUnusedLibraries();
#endif
}

// Uses the handle only to ask for a file name, which fails once the module is unloaded. It takes
// no reference, so the check itself cannot keep the library loaded.
bool moduleIsLoaded(HMODULE module)
{
    char path[MAX_PATH];
    return GetModuleFileNameA(module, path, sizeof path) != 0;
}

// A class object of the test's own, counting its references.
class LocalFactory final : public IClassFactory {
public:
    // Starts at 1 for the test that owns the object, so any excess over 1 is a reference held by
    // COM or by a created instance.
    LONG references = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    // Only counts. The object lives in the test's stack frame, so reaching zero must not delete
    // it.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&references)); }
    // Hands out the factory itself as the new instance. A test can then recognise it by address,
    // and each instance counts in the same `references`.
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return QueryInterface(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

class ComActivation : public ::testing::Test {
protected:
    // SUCCEEDED also accepts S_FALSE, which a thread already initialised gets. A failure here is
    // fatal and skips the test's body.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

} // namespace

TEST(ComInitialisation, CountsPerThreadAndRefusesActivationOnAThreadThatHasNotInitialised)
{
    // A new thread has made no CoInitialize call yet, whatever the main thread did before.
    std::thread thread([] {
        void *object = nullptr;
        // The error tells the two states apart: CO_E_NOTINITIALIZED without COM,
        // REGDB_E_CLASSNOTREG once COM is there to look the class up.
        EXPECT_EQ(CO_E_NOTINITIALIZED,
                  CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
        EXPECT_EQ(S_OK, CoInitialize(nullptr));
        EXPECT_EQ(S_FALSE, CoInitialize(nullptr)) << "already initialised";
        // A refused change of mode adds nothing to the count, which stays at 2, so two
        // CoUninitialize calls balance it and not three.
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object))
            << "one initialisation is still held";
        CoUninitialize();
        EXPECT_EQ(CO_E_NOTINITIALIZED,
                  CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
        EXPECT_EQ(nullptr, object);
    });
    thread.join();
}

TEST_F(ComActivation, AnUnregisteredClassIsNotRegistered)
{
    // The pointer starts as something other than null, so the check below proves that the failed
    // call cleared it. It is never dereferenced.
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);
}

TEST_F(ComActivation, ARegisteredClassObjectCreatesInstancesUntilItIsRevoked)
{
    LocalFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_RegisteredObject, &factory, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie));
    EXPECT_GT(factory.references, 1) << "the registration holds a reference";

    IUnknown *object = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RegisteredObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void **>(&object)));
    EXPECT_EQ(static_cast<IUnknown *>(&factory), object);
    // The instance is the factory, so this reference has to go before the count can return to 1
    // below.
    object->Release();

    ASSERT_EQ(S_OK, CoRevokeClassObject(cookie));
    EXPECT_EQ(1, factory.references) << "every reference COM took is released";
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_RegisteredObject, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void **>(&object)));
}

TEST_F(ComActivation, TheServerNamedUnderInprocServer32IsLoadedAndCreatesTheObject)
{
    RegisteredServer registration(serverPath());
    ITestProbe *probe = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestProbe,
                                     reinterpret_cast<void **>(&probe)));
    ASSERT_NE(nullptr, probe);

    EXPECT_EQ(1, probe->GetAttachCount()) << "DllMain saw the process attach once";
    char path[MAX_PATH] = {};
    ASSERT_EQ(S_OK, probe->GetModulePath(path, sizeof path));
    std::string modulePath(path);
    // Without this the subtraction in the next check would wrap around for a path shorter than the
    // file name.
    ASSERT_GE(modulePath.size(), std::strlen(testComServerFileName));
    EXPECT_EQ(testComServerFileName, modulePath.substr(modulePath.size() - std::strlen(testComServerFileName)))
        << "the handle DllMain received names the server's own file: " << modulePath;
    probe->Release();
    freeUnusedLibraries();
}

TEST_F(ComActivation, CoFreeUnusedLibrariesUnloadsTheServerOnlyOnceItAllows)
{
    RegisteredServer registration(serverPath());
    ITestProbe *probe = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestProbe,
                                     reinterpret_cast<void **>(&probe)));
    // Kept past the release of the probe to ask later whether the module is still there.
    HMODULE module = probe->GetModule();
    IClassFactory *factory = nullptr;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestComServer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void **>(&factory)));
    // The lock outlasts the factory pointer released next, so it alone has to keep the library
    // loaded once the probe is gone.
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    factory->Release();

    freeUnusedLibraries();
    EXPECT_TRUE(moduleIsLoaded(module)) << "an object and a lock remain";
    probe->Release();
    freeUnusedLibraries();
    EXPECT_TRUE(moduleIsLoaded(module)) << "the lock remains";

    // The first factory pointer was released, so a new one is needed to undo the lock.
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestComServer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void **>(&factory)));
    factory->LockServer(FALSE);
    factory->Release();
    freeUnusedLibraries();
    EXPECT_FALSE(moduleIsLoaded(module));
}

TEST_F(ComActivation, AServerThatCannotBeLoadedFailsTheCreation)
{
    // The key exists but names a missing file, so the creation gets past the registry lookup and
    // fails at loading.
    RegisteredServer registration(serverPath() + ".absent");
    void *object = reinterpret_cast<void *>(1);
    HRESULT hr = CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(nullptr, object);
}

// An apartment-threaded class is created directly only in a single-threaded apartment; from the
// multithreaded one COM would need a proxy for the interface, which the test's has not. Last in
// this file: under Wine the apartment that hosts the server for the multithreaded caller keeps
// the library loaded, which the unloading test above must not see.
TEST_F(ComActivation, AnApartmentClassIsCreatedFromASingleThreadedApartmentButNotFromTheMultithreadedOne)
{
    // One case: the threading model registered, null for none, the apartment the caller enters and
    // whether creation should succeed.
    struct Row {
        const char *model;
        DWORD apartment;
        bool creates;
    };
    const Row rows[] = {
        {"Apartment", COINIT_APARTMENTTHREADED, true},
        {"Apartment", COINIT_MULTITHREADED, false},
        {"Both", COINIT_APARTMENTTHREADED, true},
        {"Both", COINIT_MULTITHREADED, true},
        {"Free", COINIT_MULTITHREADED, true},
#ifndef _WIN32
        // Windows would marshal to the main apartment, whose thread here waits in join.
        {nullptr, COINIT_MULTITHREADED, false},
#endif
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << (row.model ? row.model : "no model") << " from "
                                        << (row.apartment == COINIT_MULTITHREADED ? "MTA" : "STA"));
        RegisteredServer registration(serverPath(), row.model);
        // Each row needs a thread of its own, as a thread cannot change its apartment while it is
        // initialised.
        std::thread caller([&] {
            ASSERT_EQ(S_OK, CoInitializeEx(nullptr, row.apartment));
            APTTYPE type = APTTYPE_CURRENT;
            APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
            ASSERT_EQ(S_OK, CoGetApartmentType(&type, &qualifier));
            // Compares only with the multithreaded type, since a single-threaded apartment may
            // report itself as the main one or as an ordinary one.
            EXPECT_EQ(type == APTTYPE_MTA, row.apartment == COINIT_MULTITHREADED);
            ITestProbe *probe = nullptr;
            const HRESULT hr = CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestProbe,
                                                reinterpret_cast<void **>(&probe));
            EXPECT_EQ(SUCCEEDED(hr), row.creates) << std::hex << hr;
            EXPECT_EQ(probe != nullptr, row.creates);
            if (probe != nullptr)
                probe->Release();
            CoUninitialize();
        });
        // The thread uses `row` and the registration by reference or through the registry, so it
        // must end before the iteration does.
        caller.join();
    }
    freeUnusedLibraries();
}
