/*
 * Takes the place of the system's two filter mappers within the process, so that registration code
 * can be watched and made to fail without its mapper calls changing the registry. The constructor
 * registers a class factory with COM for each mapper class, and CoCreateInstance then yields a
 * RecordingMapper. Its register and unregister methods turn their arguments into a MapperCall and
 * pass it to RecordingFilterMappers::record, which stores it and returns S_OK or a scripted code.
 * The log and the scripted codes live in RecordingFilterMappers behind one mutex. Factories and
 * mappers refer to it without owning it, so it must outlive them.
 */
#include "tests/server/recording_filter_mapper.h"

namespace {

// Gives "CLSID\{...}". Narrowing each character loses nothing, as a GUID's text is plain ASCII,
// and 40 characters leave room for its 38 and the terminator.
std::string keyOf(const GUID &clsid)
{
    WCHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    std::string key = "CLSID\\";
    for (const WCHAR *c = text; *c != 0; ++c)
        key += static_cast<char>(*c);
    return key;
}

// A key that cannot be opened for reading counts as absent, whatever the reason.
bool comKeyExists(const GUID &clsid)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyOf(clsid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Null and empty both become empty text, which is why calls record separately whether an instance
// or pin name was null.
std::wstring textOf(LPCWSTR text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

}  // namespace

// One object answering both mapper interfaces.
class RecordingMapper final : public IFilterMapper2, public IFilterMapper {
public:
    // Keeps a bare reference: a mapper must not be called after its owner is gone.
    explicit RecordingMapper(RecordingFilterMappers &owner) : m_owner(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr)
            return E_POINTER;
        // Both bases carry an IUnknown of their own. COM identity needs one answer for it, so it
        // is the IFilterMapper2 side whichever interface is asked.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterMapper2))
            *out = static_cast<IFilterMapper2 *>(this);
        else if (IsEqualIID(iid, IID_IFilterMapper))
            *out = static_cast<IFilterMapper *>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because the member is gone once the object deletes itself.
        LONG left = InterlockedDecrement(&m_ref);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // IFilterMapper2
    HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    // Recorded with a "2" at the end, so that it can be told apart from IFilterMapper's method of
    // the same name and made to fail on its own. Of category and instance, just whether they were
    // null is kept.
    HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID *category, LPCOLESTR instance, REFCLSID filter) override
    {
        MapperCall call = named("UnregisterFilter2", filter);
        call.categoryNull = category == nullptr;
        call.instanceNull = instance == nullptr;
        return m_owner.record(std::move(call));
    }
    HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker **moniker,
                                             const CLSID *category, LPCOLESTR instance,
                                             const REGFILTER2 *record) override
    {
        MapperCall call = named("RegisterFilter2", filter);
        call.filterName = textOf(name);
        // Noted but not filled in: a caller that passes a moniker pointer gets nothing written to
        // it.
        call.monikerNull = moniker == nullptr;
        call.categoryNull = category == nullptr;
        call.instanceNull = instance == nullptr;
        if (record != nullptr) {
            call.version = record->dwVersion;
            call.merit = record->dwMerit;
            // The pin list is a union whose layout depends on the version. Reading another
            // version's pins as REGFILTERPINS would misread memory, so such a call is recorded
            // without pins.
            if (record->dwVersion == 1) {
                for (ULONG p = 0; p < record->cPins; ++p) {
                    const REGFILTERPINS &pin = record->rgPins[p];
                    // A null filter to connect to is stored as GUID_NULL, the same as one given
                    // explicitly.
                    RecordedPin recorded{textOf(pin.strName), pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                         pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL,
                                         pin.strConnectsToPin == nullptr, {}};
                    // Copied by value, since the record and the GUIDs it points to belong to the
                    // caller and may be gone when a test looks.
                    for (UINT t = 0; t < pin.nMediaTypes; ++t)
                        recorded.types.push_back({*pin.lpMediaType[t].clsMajorType, *pin.lpMediaType[t].clsMinorType});
                    call.pins.push_back(recorded);
                }
            }
        }
        return m_owner.record(std::move(call));
    }
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker **, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID *,
                                                  const REGPINMEDIUM *, const CLSID *, BOOL, BOOL, DWORD,
                                                  const GUID *, const REGPINMEDIUM *, const CLSID *) override
    {
        return E_NOTIMPL;
    }

    // IFilterMapper
    HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) override
    {
        MapperCall call = named("RegisterFilter", filter);
        call.filterName = textOf(name);
        call.merit = merit;
        return m_owner.record(std::move(call));
    }
    HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero,
                                          BOOL many, CLSID connectsToFilter, LPCWSTR connectsToPin) override
    {
        MapperCall call = named("RegisterPin", filter);
        call.filterName = textOf(name);
        // The pin's name is stored both in the call and in its pin, whose type list stays empty
        // because types arrive through RegisterPinType.
        call.pins.push_back({textOf(name), rendered, output, zero, many, connectsToFilter, connectsToPin == nullptr, {}});
        return m_owner.record(std::move(call));
    }
    HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR name, CLSID major, CLSID sub) override
    {
        MapperCall call = named("RegisterPinType", filter);
        call.filterName = textOf(name);
        call.type = {major, sub};
        return m_owner.record(std::move(call));
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) override
    {
        return m_owner.record(named("UnregisterFilter", filter));
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters **, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                                  CLSID) override
    {
        return E_NOTIMPL;
    }

private:
    // Private, so the object can be neither put on the stack nor deleted from outside; Release is
    // the way to destroy it.
    ~RecordingMapper() = default;
    // The part common to all recorded calls. Whether the filter's COM key exists is read at the
    // moment of the call, which lets a test check the order of class registration and mapper
    // calls.
    static MapperCall named(const char *name, const GUID &filter)
    {
        MapperCall call;
        call.name = name;
        call.filter = filter;
        call.comKeyPresent = comKeyExists(filter);
        return call;
    }

    RecordingFilterMappers &m_owner;
    // Starts at 1, the reference its creator has to release.
    LONG volatile m_ref = 1;
};

// One class serves both mappers; m_clsid decides which scripted refusal applies to a creation.
class RecordingMapperFactory final : public IClassFactory {
public:
    RecordingMapperFactory(RecordingFilterMappers &owner, const CLSID &clsid) : m_owner(owner), m_clsid(clsid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&m_ref);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // Asked anew at each creation, so a refusal set after the factory was registered still
        // takes effect.
        HRESULT refusal = m_owner.creationResult(m_clsid);
        if (FAILED(refusal))
            return refusal;
        auto *mapper = new RecordingMapper(m_owner);
        // The query raises the count from 1 to 2 and Release brings it back to 1, the caller's. If
        // the interface is unknown the count stays at 1, and Release destroys the mapper.
        HRESULT hr = static_cast<IFilterMapper2 *>(mapper)->QueryInterface(iid, out);
        static_cast<IFilterMapper2 *>(mapper)->Release();
        return hr;
    }
    // Nothing to count: the factories live until RecordingFilterMappers revokes and releases them.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~RecordingMapperFactory() = default;
    RecordingFilterMappers &m_owner;
    CLSID m_clsid;
    LONG volatile m_ref = 1;
};

// COM must already be initialized on this thread. Each factory pointer keeps its first reference
// beside the one COM takes, and REGCLS_MULTIPLEUSE lets one registration serve repeated creations.
RecordingFilterMappers::RecordingFilterMappers()
{
    m_factory2 = new RecordingMapperFactory(*this, CLSID_FilterMapper2);
    m_factory = new RecordingMapperFactory(*this, CLSID_FilterMapper);
    CoRegisterClassObject(CLSID_FilterMapper2, m_factory2, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie2);
    CoRegisterClassObject(CLSID_FilterMapper, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

RecordingFilterMappers::~RecordingFilterMappers()
{
    // Revoked before the references are dropped, so that COM hands out no more mappers pointing at
    // an object being destroyed.
    CoRevokeClassObject(m_cookie2);
    CoRevokeClassObject(m_cookie);
    m_factory2->Release();
    m_factory->Release();
}

void RecordingFilterMappers::refuseCreation(const CLSID &clsid, HRESULT code)
{
    // A class other than CLSID_FilterMapper2 sets the refusal for the older mapper. A success code
    // lifts an earlier refusal.
    std::lock_guard<std::mutex> lock(m_mutex);
    (IsEqualCLSID(clsid, CLSID_FilterMapper2) ? m_refuseMapper2 : m_refuseMapper) = code;
}

void RecordingFilterMappers::failCalls(const std::string &call, HRESULT code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // `call` is the recorded name, so "RegisterFilter2" fails the newer method and leaves
    // "RegisterFilter" working. A later code for the same name replaces the earlier one.
    m_failures[call] = code;
}

std::vector<MapperCall> RecordingFilterMappers::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, which later calls do not change.
    return m_calls;
}

std::vector<std::string> RecordingFilterMappers::callNames() const
{
    // Takes no lock of its own: calls() locks, and locking a std::mutex twice on one thread is not
    // allowed.
    std::vector<std::string> names;
    for (const MapperCall &call : calls())
        names.push_back(call.name);
    return names;
}

void RecordingFilterMappers::clear()
{
    // Empties the log but keeps the scripted failures and refusals in force.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

HRESULT RecordingFilterMappers::record(MapperCall call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked up before the call is moved into the log, because its name cannot be relied on
    // afterwards. A call made to fail is logged like the others.
    auto failure = m_failures.find(call.name);
    m_calls.push_back(std::move(call));
    return failure != m_failures.end() ? failure->second : S_OK;
}

HRESULT RecordingFilterMappers::creationResult(const CLSID &clsid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return IsEqualCLSID(clsid, CLSID_FilterMapper2) ? m_refuseMapper2 : m_refuseMapper;
}
