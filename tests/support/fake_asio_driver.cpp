/*
 * Plays an installed ASIO driver inside the test process. The fixture writes the registry entries
 * and registers a class factory, whose driver objects answer the host from the fixture's script
 * and log the calls. Script, log, scripted failures, buffers and callbacks belong to the fixture,
 * so its objects share them and must all be released before it goes. Once createBuffers has stored
 * the host's callbacks, buffer switches come either from the test's own calls or from the driver
 * thread that start launches, which alternates between the two halves.
 */
#include "tests/support/fake_asio_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Starts at 1 because a seed of 0 in the options means that the fixture picks one itself.
std::atomic<uint32_t> nextSeed{1};

std::string formatRate(double rate)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

// Clears the whole field and copies at most size - 1 bytes, so the text always ends in a zero: a
// name of 40 characters in a field of 32 keeps its first 31. `size` must be at least 1, or the
// subtraction wraps.
void copyText(char *field, size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string executablePath()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

// The stored length includes the final zero unless `terminated` is false: "abc" takes 4 bytes or
// 3. A null `valueName` writes the key's default value.
void setText(HKEY key, const char *valueName, const std::string &text, bool terminated = true)
{
    RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>(text.size() + (terminated ? 1 : 0)));
}

} // namespace

// One driver object, as CoCreateInstance hands it out. Its state lives in the fixture.
class FakeAsioDriverObject final : public IASIO {
public:
    // The object counts as alive from here until its last Release, and it starts with one
    // reference, which belongs to whoever created it.
    explicit FakeAsioDriverObject(FakeAsioDriver &fixture) : m_fixture(fixture)
    {
        std::lock_guard<std::mutex> lock(m_fixture.m_mutex);
        ++m_fixture.m_objectsCreated;
        ++m_fixture.m_objectsAlive;
        m_fixture.m_calls.push_back("create");
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // ASIO hosts pass the driver's class ID as the interface ID as well, so the fixture's own
        // ID must be accepted here.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, m_fixture.m_classId)) {
            AddRef();
            *object = static_cast<IASIO *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left == 0) {
            // A driver released while it streams stops and frees its buffers first.
            if (m_started)
                m_fixture.stopThread();
            // Comes after the thread has been joined, as a callback in progress may still use the
            // buffers. It does nothing when another object of this fixture owns them.
            m_fixture.disposeBuffersOf(this);
            {
                // The lock is released before the object deletes itself. Only the last release is
                // logged, not each reference given back.
                std::lock_guard<std::mutex> lock(m_fixture.m_mutex);
                --m_fixture.m_objectsAlive;
                m_fixture.m_calls.push_back("release");
            }
            delete this;
        }
        return left;
    }

    ASIOBool ASIO_DRIVER_METHOD init(void *) override
    {
        // init answers with a truth value, so a scripted failure shows as ASIOFalse and its code
        // is dropped.
        if (called("init"))
            return ASIOFalse;
        if (m_fixture.m_script.duringInit)
            m_fixture.m_script.duringInit(m_fixture);
        return m_fixture.m_script.initResult;
    }
    void ASIO_DRIVER_METHOD getDriverName(char *name) override
    {
        m_fixture.log("getDriverName");
        // The caller's field must hold 32 bytes, since copyText clears all of them however short
        // the name is.
        copyText(name, 32, m_fixture.m_script.driverName);
    }
    int32_t ASIO_DRIVER_METHOD getDriverVersion() override
    {
        m_fixture.log("getDriverVersion");
        return m_fixture.m_script.driverVersion;
    }
    void ASIO_DRIVER_METHOD getErrorMessage(char *text) override
    {
        m_fixture.log("getErrorMessage");
        copyText(text, 124, m_fixture.m_script.errorMessage);
    }
    ASIOError ASIO_DRIVER_METHOD start() override
    {
        // A scripted failure returns before anything has begun: no hook runs, no thread starts and
        // the object does not count as started.
        if (std::optional<ASIOError> failure = called("start"))
            return *failure;
        m_started = true;
        // The buffers from inside start come first; the driver thread goes on after them.
        if (m_fixture.m_script.duringStart)
            m_fixture.m_script.duringStart(m_fixture);
        if (m_fixture.m_script.driverThread)
            m_fixture.startThread();
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD stop() override
    {
        m_fixture.log("stop");
        // Joins the driver thread first, so `duringStop` runs when no callback of that thread is
        // in progress.
        m_fixture.stopThread();
        m_started = false;
        if (m_fixture.m_script.duringStop)
            m_fixture.m_script.duringStop(m_fixture);
        ASIOError code;
        // A failure scripted for stop changes only the answer; the driver has stopped by then.
        // disposeBuffers treats its own failure in the same way.
        return m_fixture.takeFailure("stop", &code) ? code : ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD getChannels(int32_t *inputs, int32_t *outputs) override
    {
        if (std::optional<ASIOError> failure = called("getChannels"))
            return *failure;
        *inputs = m_fixture.m_script.inputChannels;
        *outputs = m_fixture.m_script.outputChannels;
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD getLatencies(int32_t *input, int32_t *output) override
    {
        if (std::optional<ASIOError> failure = called("getLatencies"))
            return *failure;
        *input = m_fixture.m_script.inputLatency;
        *output = m_fixture.m_script.outputLatency;
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize,
                                              int32_t *granularity) override
    {
        if (std::optional<ASIOError> failure = called("getBufferSize"))
            return *failure;
        *minSize = m_fixture.m_script.minSize;
        *maxSize = m_fixture.m_script.maxSize;
        *preferredSize = m_fixture.m_script.preferredSize;
        *granularity = m_fixture.m_script.granularity;
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD canSampleRate(ASIOSampleRate rate) override
    {
        // The log entry carries the rate, as in "canSampleRate 48000", but failures are looked up
        // by the bare method name and so apply to whichever rate is asked next.
        if (std::optional<ASIOError> failure = called("canSampleRate", "canSampleRate " + formatRate(rate)))
            return *failure;
        return accepts(rate) ? ASE_OK : ASE_NoClock;
    }
    ASIOError ASIO_DRIVER_METHOD getSampleRate(ASIOSampleRate *rate) override
    {
        if (std::optional<ASIOError> failure = called("getSampleRate"))
            return *failure;
        *rate = m_fixture.m_script.sampleRate;
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD setSampleRate(ASIOSampleRate rate) override
    {
        if (std::optional<ASIOError> failure = called("setSampleRate", "setSampleRate " + formatRate(rate)))
            return *failure;
        if (!accepts(rate))
            return ASE_NoClock;
        // Written into the script itself, so that getSampleRate and the test both see the new
        // rate. A refused rate has returned above and leaves the old one.
        m_fixture.m_script.sampleRate = rate;
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD getClockSources(ASIOClockSource *, int32_t *) override
    {
        m_fixture.log("getClockSources");
        return ASE_NotPresent;
    }
    ASIOError ASIO_DRIVER_METHOD setClockSource(int32_t) override
    {
        m_fixture.log("setClockSource");
        return ASE_NotPresent;
    }
    ASIOError ASIO_DRIVER_METHOD getSamplePosition(ASIOSamples *, ASIOTimeStamp *) override
    {
        m_fixture.log("getSamplePosition");
        return ASE_NotPresent;
    }
    ASIOError ASIO_DRIVER_METHOD getChannelInfo(ASIOChannelInfo *info) override
    {
        // `isInput` and `channel` are the host's question and are read here; the other fields are
        // the answer. The entry reads like "getChannelInfo in 3".
        std::string entry =
            std::string("getChannelInfo ") + (info->isInput ? "in " : "out ") + std::to_string(info->channel);
        if (std::optional<ASIOError> failure = called("getChannelInfo", entry))
            return *failure;
        info->isActive = ASIOTrue;
        info->channelGroup = 0;
        info->type = m_fixture.typeOf(info->isInput != ASIOFalse, info->channel);
        copyText(info->name, sizeof info->name,
                 std::string(info->isInput ? "Fake In " : "Fake Out ") + std::to_string(info->channel));
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD createBuffers(ASIOBufferInfo *infos, int32_t count, int32_t bufferSize,
                                              ASIOCallbacks *callbacks) override
    {
        std::string entry = "createBuffers " + std::to_string(count) + " " + std::to_string(bufferSize);
        // A scripted failure returns before createBuffersFor, so buffers and callbacks from an
        // earlier call stay as they were.
        if (std::optional<ASIOError> failure = called("createBuffers", entry))
            return *failure;
        m_fixture.createBuffersFor(this, infos, count, bufferSize, callbacks);
        return ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD disposeBuffers() override
    {
        m_fixture.log("disposeBuffers");
        // The buffers are gone even when a failure is scripted, which is looked up only
        // afterwards.
        m_fixture.disposeBuffersOf(this);
        ASIOError code;
        return m_fixture.takeFailure("disposeBuffers", &code) ? code : ASE_OK;
    }
    ASIOError ASIO_DRIVER_METHOD controlPanel() override
    {
        m_fixture.log("controlPanel");
        return m_fixture.m_script.controlPanel ? m_fixture.m_script.controlPanel(m_fixture) : ASE_NotPresent;
    }
    ASIOError ASIO_DRIVER_METHOD future(int32_t, void *) override
    {
        m_fixture.log("future");
        return ASE_InvalidParameter;
    }
    ASIOError ASIO_DRIVER_METHOD outputReady() override
    {
        // This call is counted and not logged, because log() takes the fixture's lock.
        ++m_fixture.m_outputReadyCalls;
        // Called inside the host's buffer switch, whose thread takes no lock: the fixture's
        // lock only once the test has scripted a failure.
        ASIOError code;
        if (m_fixture.m_failuresScripted.load() && m_fixture.takeFailure("outputReady", &code))
            return code;
        return m_fixture.m_script.outputReadyResult;
    }

private:
    // Logs the call as `entry` and gives the failure the test scripted for `method`, if any.
    std::optional<ASIOError> called(const char *method, const std::string &entry)
    {
        // Logged before the failure is looked up, so calls that were made to fail appear in the
        // log too.
        m_fixture.log(entry);
        ASIOError code;
        if (m_fixture.takeFailure(method, &code))
            return code;
        return std::nullopt;
    }
    std::optional<ASIOError> called(const char *method) { return called(method, method); }

    // The rates are compared exactly, without a tolerance, and an empty list refuses every rate.
    bool accepts(double rate) const
    {
        const std::vector<double> &rates = m_fixture.m_script.acceptedRates;
        return std::find(rates.begin(), rates.end(), rate) != rates.end();
    }

    FakeAsioDriver &m_fixture;
    std::atomic<ULONG> m_references{1};
    // Tells the last Release whether a stop is still owed.
    bool m_started = false;
};

// What COM calls to create the fake driver. It refers to the fixture without owning it, so the
// fixture has to revoke it before it goes.
class FakeAsioClassFactory final : public IClassFactory {
public:
    explicit FakeAsioClassFactory(FakeAsioDriver &fixture) : m_fixture(fixture) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            AddRef();
            *object = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    // Checks run in a fixed order: the out-pointer, aggregation, a scripted failure, then the
    // single-instance rule. `*object` is null on each failure after the first check.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        int32_t code;
        // For "CreateInstance" the scripted code is returned as an HRESULT and not as an
        // ASIOError.
        if (m_fixture.takeFailure("CreateInstance", &code))
            return static_cast<HRESULT>(code);
        // Makes a second object fail while one is alive, as with a driver that allows a single
        // instance. Once the last object is released, creation works again.
        if (m_fixture.m_script.singleInstance && m_fixture.objectsAlive() != 0)
            return E_FAIL;
        FakeAsioDriverObject *driver = new FakeAsioDriverObject(m_fixture);
        // The new object holds one reference. A successful query makes it 2 and the Release below
        // leaves 1, the caller's. If the interface is refused, that Release takes it from 1 to 0
        // and deletes the object.
        HRESULT hr = driver->QueryInterface(iid, object);
        driver->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    FakeAsioDriver &m_fixture;
    std::atomic<ULONG> m_references{1};
};

namespace {

FakeAsioOptions optionsNamed(const std::string &keyName)
{
    FakeAsioOptions options;
    options.keyName = keyName;
    return options;
}

} // namespace

FakeAsioDriver::FakeAsioDriver(const std::string &keyName) : FakeAsioDriver(optionsNamed(keyName)) {}

FakeAsioDriver::FakeAsioDriver(FakeAsioOptions options) : m_options(std::move(options))
{
    uint32_t seed = m_options.classIdSeed != 0 ? m_options.classIdSeed : nextSeed++;
    // The seed goes into the first field and, with its low 16 bits, into the last two bytes. Seed
    // 300 (0x12C) gives a first field of 7A5E012C and final bytes 01 2C, so fixtures with
    // different seeds can be installed side by side.
    m_classId = CLSID{0x7A5E0000u + seed, 0xF0A5, 0x4A51,
                      {0x8F, 0x3C, 0x41, 0x53, 0x49, 0x4F, static_cast<unsigned char>(seed >> 8),
                       static_cast<unsigned char>(seed)}};
    // CoInitialize also succeeds, with S_FALSE, on a thread that is already initialised, and that
    // call needs its CoUninitialize too. Only a failure, such as a different threading model, must
    // not be balanced.
    m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
    // Last, because it uses the class ID and needs COM for registering the factory.
    install();
}

FakeAsioDriver::~FakeAsioDriver()
{
    if (objectsAlive() != 0) {
        // Its objects point at this fixture: a test must release them (e.g. delete the
        // engine's driver list) before the fixture goes.
        std::fprintf(stderr, "FakeAsioDriver \"%s\" destroyed with %d driver object(s) alive\n",
                     m_options.keyName.c_str(), objectsAlive());
        std::abort();
    }
    // A std::thread that is destroyed while joinable terminates the program, so the thread is
    // joined before the members go.
    stopThread();
    uninstall();
    if (m_comInitialised)
        CoUninitialize();
}

std::string FakeAsioDriver::classIdText() const
{
    // The text has 38 characters: 32 hexadecimal digits, 4 hyphens and 2 braces. With its final
    // zero it fits the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(m_classId.Data1), static_cast<unsigned>(m_classId.Data2),
                  static_cast<unsigned>(m_classId.Data3), m_classId.Data4[0], m_classId.Data4[1], m_classId.Data4[2],
                  m_classId.Data4[3], m_classId.Data4[4], m_classId.Data4[5], m_classId.Data4[6],
                  m_classId.Data4[7]);
    return text;
}

// A text given in the options replaces the real class ID in the registry, while the factory stays
// registered under m_classId. install and uninstall both take the name from here, so the key that
// was written is the one deleted.
std::string FakeAsioDriver::serverKeyName() const
{
    return m_options.classIdText.value_or(classIdText());
}

void FakeAsioDriver::install()
{
    HKEY driverKey = nullptr;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, ("software\\asio\\" + m_options.keyName).c_str(), &driverKey);
    if (driverKey != nullptr) {
        // The class ID value, the description and the threading model are each optional, so a test
        // can install an entry that is incomplete.
        if (m_options.writeClassIdValue)
            setText(driverKey, "clsid", m_options.classIdText.value_or(classIdText()));
        if (m_options.description)
            setText(driverKey, "description", *m_options.description, !m_options.unterminatedDescription);
        RegCloseKey(driverKey);
    }

    if (m_options.server != FakeAsioOptions::Server::noServerKey) {
        HKEY serverKey = nullptr;
        RegCreateKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + serverKeyName() + "\\InprocServer32").c_str(), &serverKey);
        if (serverKey != nullptr) {
            // The server path names the running test program, a file that exists; the
            // `missingFile` option appends a suffix to make it a path that should not.
            std::string path = executablePath();
            if (m_options.server == FakeAsioOptions::Server::missingFile)
                path += ".missing";
            // The default value of InprocServer32 is where COM expects the server's path.
            setText(serverKey, nullptr, path);
            if (m_options.threadingModel)
                setText(serverKey, "ThreadingModel", *m_options.threadingModel);
            RegCloseKey(serverKey);
        }
    }

    // The factory's first reference is the fixture's and is given back in uninstall. COM takes
    // references of its own when the factory is registered.
    m_factory = new FakeAsioClassFactory(*this);
    // With the class object registered in this process, CoCreateInstance gets its objects from the
    // factory and need not load the file that the registry names.
    CoRegisterClassObject(m_classId, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
    keepSessionsHere(+1);
}

// A fake driver's objects exist only in this process, so a filter loaded from the built DLL
// must not run its sessions in the session host, which could not create them: while any fake
// driver is installed, the user's SessionHost value says "in process" (the tests that install
// one hold the registry lock, as those of the session host do).
void FakeAsioDriver::keepSessionsHere(int change)
{
#ifdef _WIN32
    // Shared by all fixtures of the process, so the value is written by the first and removed by
    // the last. With two installed the count goes 1, 2, 1, 0: the write happens at the first 1 and
    // the delete at 0.
    static int installed = 0;
    installed += change;
    if (change > 0 && installed == 1) {
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\ASIOSource", &key) == ERROR_SUCCESS) {
            const DWORD inProcess = 0;
            RegSetValueExA(key, "SessionHost", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&inProcess), sizeof inProcess);
            RegCloseKey(key);
        }
    } else if (change < 0 && installed == 0) {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\ASIOSource");
    }
#else
    (void)change;
#endif
}

void FakeAsioDriver::uninstall()
{
    keepSessionsHere(-1);
    if (m_cookie != 0)
        CoRevokeClassObject(m_cookie);
    // Gives back the fixture's own reference after COM has been told to drop the registration.
    m_factory->Release();
    std::string classKey = "CLSID\\" + serverKeyName();
    // The inner key goes first, since RegDeleteKeyA does not delete a key that still has subkeys.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, classKey.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, ("software\\asio\\" + m_options.keyName).c_str());
}

// Lets `callsToPass` calls of the method through and makes the next one fail once with `code`.
// With 2, the third call fails and the fourth succeeds again.
void FakeAsioDriver::failNext(const std::string &method, int32_t code, int callsToPass)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.push_back({method, code, callsToPass});
    // From now on outputReady looks for failures under the lock; takeFailure does not clear the
    // flag when the list runs empty.
    m_failuresScripted = true;
}

// The oldest entry for a method decides alone, and later ones wait until it is used up. After
// failNext("start", A, 1) and failNext("start", B, 0) the first start passes, the second fails
// with A and the third with B. `*code` is written only when the result is true.
bool FakeAsioDriver::takeFailure(const std::string &method, int32_t *code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        if (it->method != method)
            continue;
        if (it->callsToPass > 0) {
            --it->callsToPass;
            return false;
        }
        *code = it->code;
        m_failures.erase(it);
        return true;
    }
    return false;
}

void FakeAsioDriver::log(std::string call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

// Returns a copy made under the lock, so a test can go through it while the driver thread or the
// host adds further calls.
std::vector<std::string> FakeAsioDriver::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void FakeAsioDriver::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

int FakeAsioDriver::objectsCreated() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objectsCreated;
}

// Takes the fixture's lock, so it must not be called by code that already holds m_mutex.
int FakeAsioDriver::objectsAlive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objectsAlive;
}

// Skips the class factory, so neither a scripted "CreateInstance" failure nor the single-instance
// rule applies. The caller owns the one reference.
IASIO *FakeAsioDriver::createObject()
{
    return new FakeAsioDriverObject(*this);
}

// A type listed for the channel wins. A negative channel, or one past the end of the list, gets
// the type common to its direction.
ASIOSampleType FakeAsioDriver::typeOf(bool isInput, int32_t channel) const
{
    const std::vector<ASIOSampleType> &types = isInput ? m_script.inputTypes : m_script.outputTypes;
    if (channel >= 0 && static_cast<size_t>(channel) < types.size())
        return types[static_cast<size_t>(channel)];
    return isInput ? m_script.inputType : m_script.outputType;
}

void FakeAsioDriver::createBuffersFor(const void *owner, ASIOBufferInfo *infos, int32_t count, int32_t bufferSize,
                                      ASIOCallbacks *callbacks)
{
    // Copied before the loop below writes buffer pointers into `infos`, so the record keeps the
    // request as the host sent it. A negative count is recorded as given but yields no entries.
    m_request = FakeBufferRequest{count, bufferSize, std::vector<ASIOBufferInfo>(infos, infos + std::max(count, 0))};
    // Two blocks for each entry, at 2 * i + half: entry 3 has its halves at 6 and 7. The accessors
    // further down rely on this layout.
    m_storage.assign(2 * m_request.entries.size(), {});
    m_entryBytes.assign(m_request.entries.size(), 0);
    size_t frames = static_cast<size_t>(std::max(bufferSize, 1));
    for (size_t i = 0; i < m_request.entries.size(); ++i) {
        // The bytes of one half: 256 frames of a four-byte sample type make 1024. A buffer size
        // below 1 counts as one frame.
        size_t bytes = frames * driverSampleBytes(typeOf(infos[i].isInput != ASIOFalse, infos[i].channelNum));
        m_entryBytes[i] = bytes;
        for (int half = 0; half < 2; ++half) {
            // Zero-filled and at its final size before its address goes to the host, as resizing
            // the block later could move it.
            m_storage[2 * i + half].assign(bytes, 0);
            infos[i].buffers[half] = m_storage[2 * i + half].data();
        }
    }
    // The host's structure is kept by pointer and not copied, so it has to stay valid until the
    // buffers are disposed of.
    m_callbacks = callbacks;
    m_bufferOwner = owner;
}

void FakeAsioDriver::disposeBuffersOf(const void *owner)
{
    // An object that did not create the current buffers must not free them, for instance when a
    // second object is released while the first one records.
    if (m_bufferOwner != owner)
        return;
    // m_request is left as it is, so a test can still read the last request after the buffers have
    // gone.
    m_storage.clear();
    m_entryBytes.clear();
    m_callbacks = nullptr;
    m_bufferOwner = nullptr;
}

bool FakeAsioDriver::hasBuffers() const
{
    return m_bufferOwner != nullptr;
}

int32_t *FakeAsioDriver::input(int32_t channel, int32_t half)
{
    // The entries outlive the storage, so hasBuffers() keeps the loop from indexing blocks that
    // were disposed of. An input the host did not request gives null; `half` must be 0 or 1.
    for (size_t i = 0; i < m_request.entries.size() && hasBuffers(); ++i) {
        if (m_request.entries[i].isInput != ASIOFalse && m_request.entries[i].channelNum == channel)
            return reinterpret_cast<int32_t *>(m_storage[2 * i + static_cast<size_t>(half)].data());
    }
    return nullptr;
}

uint8_t *FakeAsioDriver::output(int32_t channel, int32_t half)
{
    for (size_t i = 0; i < m_request.entries.size() && hasBuffers(); ++i) {
        if (m_request.entries[i].isInput == ASIOFalse && m_request.entries[i].channelNum == channel)
            return m_storage[2 * i + static_cast<size_t>(half)].data();
    }
    return nullptr;
}

// The size of one half in bytes, or 0 when the host did not request that output or there are no
// buffers.
size_t FakeAsioDriver::outputBytes(int32_t channel) const
{
    for (size_t i = 0; i < m_request.entries.size() && hasBuffers(); ++i) {
        if (m_request.entries[i].isInput == ASIOFalse && m_request.entries[i].channelNum == channel)
            return m_entryBytes[i];
    }
    return 0;
}

void FakeAsioDriver::fillInput(int32_t channel, int32_t half, const std::vector<int32_t> &samples)
{
    int32_t *buffer = input(channel, half);
    // Surplus samples are cut off: 300 samples for a buffer of 256 frames copy 256. With fewer,
    // the rest of the buffer keeps its old content. Each sample takes four bytes, so the channel's
    // type must be at least that wide.
    size_t frames = static_cast<size_t>(std::max(m_request.bufferSize, 1));
    if (buffer != nullptr)
        std::memcpy(buffer, samples.data(), std::min(samples.size(), frames) * sizeof(int32_t));
}

// Repeats the bytes of one sample through the whole half, which suits types of any width: the
// pattern 1 2 3 fills six bytes as 1 2 3 1 2 3. An empty pattern leaves the buffer alone, as the
// remainder by its size would divide by zero.
void FakeAsioDriver::fillInputWith(int32_t channel, int32_t half, const std::vector<uint8_t> &sample)
{
    for (size_t i = 0; i < m_request.entries.size() && hasBuffers() && !sample.empty(); ++i) {
        if (m_request.entries[i].isInput == ASIOFalse || m_request.entries[i].channelNum != channel)
            continue;
        std::vector<uint8_t> &buffer = m_storage[2 * i + static_cast<size_t>(half)];
        for (size_t at = 0; at < buffer.size(); ++at)
            buffer[at] = sample[at % sample.size()];
    }
}

void FakeAsioDriver::fillOutput(int32_t channel, int32_t half, uint8_t value)
{
    if (uint8_t *buffer = output(channel, half))
        std::memset(buffer, value, outputBytes(channel));
}

// Runs the host's callback on the calling thread. Like the other callback helpers here, it does
// nothing when there are no buffers and therefore no callbacks.
void FakeAsioDriver::bufferSwitch(int32_t half)
{
    if (m_callbacks != nullptr)
        m_callbacks->bufferSwitch(half, ASIOTrue);
}

ASIOTime *FakeAsioDriver::bufferSwitchTimeInfo(int32_t half)
{
    if (m_callbacks == nullptr)
        return nullptr;
    return m_callbacks->bufferSwitchTimeInfo(&m_time, half, ASIOTrue);
}

ASIOTime *FakeAsioDriver::bufferSwitchTimeInfoAt(int32_t half, int64_t samplePosition)
{
    if (m_callbacks == nullptr)
        return nullptr;
    ASIOTime time = {};
    // ASIO carries the position as two 32-bit halves: 0x100000002 becomes hi 1 and lo 2. The flags
    // mark only the position as valid.
    time.timeInfo.samplePosition.hi = static_cast<uint32_t>(static_cast<uint64_t>(samplePosition) >> 32);
    time.timeInfo.samplePosition.lo = static_cast<uint32_t>(samplePosition);
    time.timeInfo.flags = kSamplePositionValid;
    return m_callbacks->bufferSwitchTimeInfo(&time, half, ASIOTrue);
}

void FakeAsioDriver::sampleRateDidChange(double rate)
{
    if (m_callbacks != nullptr)
        m_callbacks->sampleRateDidChange(rate);
}

int32_t FakeAsioDriver::asioMessage(int32_t selector, int32_t value)
{
    // Without callbacks the answer is 0, which threadMain takes as a no.
    if (m_callbacks == nullptr)
        return 0;
    return m_callbacks->asioMessage(selector, value, nullptr, nullptr);
}

void FakeAsioDriver::startThread()
{
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // thread is joined first.
    stopThread();
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_stopRequested = false;
        // Buffers released before the start are forgotten. The count of delivered buffers is not
        // reset here.
        m_releasedBuffers = 0;
    }
    m_threadRunning = true;
    m_thread = std::thread([this] { threadMain(); });
}

void FakeAsioDriver::stopThread()
{
    // Makes a second stop, or one without a start, do nothing. The driver thread must not come
    // here itself, since a thread cannot join itself.
    if (!m_thread.joinable())
        return;
    {
        // Set under the mutex, so the change cannot fall between the thread's check of its
        // condition and its going to sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_stopRequested = true;
    }
    m_threadWake.notify_all();
    // Waits for a callback in progress to return, as a real driver's stop does.
    m_thread.join();
    m_threadRunning = false;
}

// Lets the driver thread deliver `count` more buffers. Only a thread with a period of zero uses
// these up; with a period set, the clock alone decides.
void FakeAsioDriver::releaseBuffers(int count)
{
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_releasedBuffers += count;
    }
    m_threadWake.notify_all();
}

// `count` is compared with the running total and not with the buffers since this call: after 5
// deliveries, waiting for 3 returns true at once and waiting for 7 needs two more.
bool FakeAsioDriver::waitForBuffers(int64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_threadMutex);
    return m_delivered.wait_for(lock, timeout, [&] { return m_buffersDelivered.load() >= count; });
}

void FakeAsioDriver::fire(int32_t half, FakeCallbackStyle style)
{
    if (m_script.beforeEachBuffer)
        m_script.beforeEachBuffer(*this, half);
    // Set only around the host's callback, so `beforeEachBuffer` runs while it is still false.
    m_inCallback = true;
    if (style == FakeCallbackStyle::timeInfo)
        bufferSwitchTimeInfo(half);
    else
        bufferSwitch(half);
    m_inCallback = false;
}

void FakeAsioDriver::threadMain()
{
    // Style and period are read once, so changing them in the script takes effect at the next
    // start.
    FakeCallbackStyle style = m_script.style;
    if (style == FakeCallbackStyle::askHost) {
        // The host has to say first that it knows the selector and then that it wants time info;
        // any answer other than 1 gives plain switches.
        bool timeInfo = asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo) == 1 &&
                        asioMessage(kAsioSupportsTimeInfo, 0) == 1;
        style = timeInfo ? FakeCallbackStyle::timeInfo : FakeCallbackStyle::plain;
    }
    const std::chrono::microseconds period = m_script.period;
    auto next = std::chrono::steady_clock::now();
    int32_t half = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_threadMutex);
            if (period.count() == 0) {
                // With a period of zero the thread sleeps until the test releases a buffer or asks
                // for a stop. The stop is checked first, so buffers released but not yet fired are
                // dropped.
                m_threadWake.wait(lock, [&] { return m_stopRequested || m_releasedBuffers > 0; });
                if (m_stopRequested)
                    break;
                --m_releasedBuffers;
            } else {
                // Deadlines advance from the previous deadline and not from now, so delays do not
                // add up. With a 10 ms period, a callback that runs from 10 to 35 ms is followed
                // at once by the buffers due at 20 and 30.
                next += period;
                if (m_threadWake.wait_until(lock, next, [&] { return m_stopRequested; }))
                    break;
            }
        }
        // Called without the mutex, so the host's callback may take as long as it likes while
        // other threads release buffers or request a stop.
        fire(half, style);
        half = 1 - half;
        {
            std::lock_guard<std::mutex> lock(m_threadMutex);
            // Counted after the callback has returned, so waitForBuffers guarantees that the host
            // has finished with those buffers. The mutex keeps a waiter from missing the change.
            ++m_buffersDelivered;
        }
        m_delivered.notify_all();
    }
}

// Gives each requested input a constant of its own, (channel + 1) << 26: 67108864 for channel 0
// and 134217728 for channel 1. No input is zero, so silence and swapped channels both show. The
// value fits a signed 32-bit sample up to channel 30, which gets 2080374784.
void fillEachInputWithItsNumber(FakeAsioDriver &fake, int32_t half)
{
    const FakeBufferRequest &request = fake.bufferRequest();
    for (const ASIOBufferInfo &entry : request.entries) {
        if (entry.isInput == ASIOTrue)
            fake.fillInput(entry.channelNum, half,
                           std::vector<int32_t>(static_cast<size_t>(request.bufferSize), (entry.channelNum + 1) << 26));
    }
}
