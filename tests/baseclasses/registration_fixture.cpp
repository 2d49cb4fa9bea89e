/*
 * Puts fake filter mappers in the place of the system's and reads back what registration wrote to
 * the registry. SetUp registers class factories for both mapper CLSIDs, so code in this process
 * that creates a mapper through COM gets a fake. The fakes' register and unregister methods append
 * a line to the log of the single MapperScript and then take their result from it. A test scripts
 * results before the call under test and compares the log afterwards, which makes the exact text
 * of the lines part of what the tests depend on.
 */
#include "tests/baseclasses/registration_fixture.h"

#include <sstream>

#include "tests/baseclasses/test_templates.h"

namespace {

// Keeps only the low byte of each character, which is enough for the ASCII names and GUID texts
// logged here. A null pointer becomes "null", so the log tells it apart from an empty string.
std::string narrow(LPCWSTR text)
{
    if (!text)
        return "null";
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// A null pointer gives "null", while a pointer to GUID_NULL gives the braced text full of zeros;
// the expected log lines rely on that difference.
std::string guidOrNull(const GUID *guid)
{
    return guid ? guidText(*guid) : "null";
}

// Describes the pins of a REGFILTER2 or a setup record.
std::string describePins(ULONG count, const REGFILTERPINS *pins)
{
    std::ostringstream text;
    for (ULONG p = 0; p < count; ++p) {
        const REGFILTERPINS &pin = pins[p];
        text << " [" << narrow(pin.strName) << " rendered=" << pin.bRendered << " output=" << pin.bOutput
             << " zero=" << pin.bZero << " many=" << pin.bMany << " connectsTo=" << guidOrNull(pin.clsConnectsToFilter)
             << " pin=" << narrow(pin.strConnectsToPin);
        // The types stay inside their pin's brackets, so a pin with two types ends in " type=a/b
        // type=c/d]" and it remains clear which pin they belong to.
        for (UINT t = 0; t < pin.nMediaTypes; ++t)
            text << " type=" << guidOrNull(pin.lpMediaType[t].clsMajorType) << "/"
                 << guidOrNull(pin.lpMediaType[t].clsMinorType);
        text << "]";
    }
    return text.str();
}

// Holds no state of its own: log and results live in mapperScript(), so they can still be read
// after registration has released the mapper.
class CFakeMapper2 : public CUnknown, public IFilterMapper2 {
public:
    CFakeMapper2() : CUnknown("Fake filter mapper 2", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override
    {
        // CUnknown does not know this interface, so it is answered here; GetInterface also adds
        // the reference the caller will release.
        if (out && IsEqualIID(iid, IID_IFilterMapper2))
            return GetInterface(static_cast<IFilterMapper2 *>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID *category, LPCOLESTR instance, REFCLSID filter) override
    {
        std::ostringstream line;
        line << "IFilterMapper2::UnregisterFilter category=" << guidOrNull(category)
             << " instance=" << narrow(instance) << " " << guidText(filter);
        mapperScript().log.push_back(line.str());
        return mapperScript().resultOf("IFilterMapper2::UnregisterFilter");
    }
    HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker **moniker,
                                             const CLSID *category, LPCOLESTR instance,
                                             const REGFILTER2 *description) override
    {
        std::ostringstream line;
        // The description is read without a null check, so callers must pass one. std::dec undoes
        // std::hex after the merit, because the base sticks to the stream and 16 pins would
        // otherwise read as 10. The last field looks up the class key at the moment of the call,
        // which is how a test can tell that the keys were written before the mapper was asked.
        line << "IFilterMapper2::RegisterFilter " << guidText(filter) << " name=" << narrow(name)
             << " moniker=" << (moniker ? "given" : "null") << " category=" << guidOrNull(category)
             << " instance=" << narrow(instance) << " version=" << description->dwVersion << " merit=0x"
             << std::hex << description->dwMerit << std::dec << " pins=" << description->cPins
             << describePins(description->cPins, description->rgPins)
             << " keys=" << (keyExists(HKEY_CLASSES_ROOT, clsidKey(filter)) ? "written" : "absent");
        mapperScript().log.push_back(line.str());
        return mapperScript().resultOf("IFilterMapper2::RegisterFilter");
    }
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker **, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID *,
                                                  const REGPINMEDIUM *, const CLSID *, BOOL, BOOL, DWORD,
                                                  const GUID *, const REGPINMEDIUM *, const CLSID *) override
    {
        return E_NOTIMPL;
    }
};

// The older interface takes a filter piece by piece, so one registration gives separate lines for
// the filter, each pin and each media type, where the newer fake writes one. CLSIDs arrive by
// value here, so an unset one shows as the zero GUID and not as "null".
class CFakeMapper : public CUnknown, public IFilterMapper {
public:
    CFakeMapper() : CUnknown("Fake filter mapper", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override
    {
        if (out && IsEqualIID(iid, IID_IFilterMapper))
            return GetInterface(static_cast<IFilterMapper *>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) override
    {
        std::ostringstream line;
        line << "IFilterMapper::RegisterFilter " << guidText(filter) << " name=" << narrow(name) << " merit=0x"
             << std::hex << merit;
        return record(line.str(), "IFilterMapper::RegisterFilter");
    }
    HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero,
                                          BOOL many, CLSID connectsToFilter, LPCWSTR connectsToPin) override
    {
        std::ostringstream line;
        line << "IFilterMapper::RegisterPin " << guidText(filter) << " " << narrow(name) << " rendered=" << rendered
             << " output=" << output << " zero=" << zero << " many=" << many
             << " connectsTo=" << guidText(connectsToFilter) << " pin=" << narrow(connectsToPin);
        return record(line.str(), "IFilterMapper::RegisterPin");
    }
    HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR pin, CLSID major, CLSID minor) override
    {
        std::ostringstream line;
        line << "IFilterMapper::RegisterPinType " << guidText(filter) << " " << narrow(pin) << " "
             << guidText(major) << "/" << guidText(minor);
        return record(line.str(), "IFilterMapper::RegisterPinType");
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) override
    {
        return record("IFilterMapper::UnregisterFilter " + guidText(filter), "IFilterMapper::UnregisterFilter");
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters **, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                                  CLSID) override
    {
        return E_NOTIMPL;
    }

private:
    // The line is logged before the result is looked up, so a call scripted to fail still appears
    // in the log.
    static HRESULT record(const std::string &line, const std::string &call)
    {
        mapperScript().log.push_back(line);
        return mapperScript().resultOf(call);
    }
};

// The outer unknown is ignored, so the fakes cannot be aggregated. The HRESULT is left as the
// class factory passed it.
CUnknown *CALLBACK createFakeMapper2(LPUNKNOWN, HRESULT *)
{
    return new CFakeMapper2();
}

CUnknown *CALLBACK createFakeMapper(LPUNKNOWN, HRESULT *)
{
    return new CFakeMapper();
}

// Plays a mapper that is not installed: the class object is found, but creating the object fails
// with this error, which the tests expect back from registration.
CUnknown *CALLBACK createNothing(LPUNKNOWN, HRESULT *result)
{
    *result = REGDB_E_CLASSNOTREG;
    return nullptr;
}

const CFactoryTemplate fakeMapper2Template = {L"Fake mapper 2", &CLSID_FilterMapper2, createFakeMapper2, nullptr,
                                              nullptr};
const CFactoryTemplate fakeMapperTemplate = {L"Fake mapper", &CLSID_FilterMapper, createFakeMapper, nullptr,
                                             nullptr};
const CFactoryTemplate missingMapper2Template = {L"No mapper 2", &CLSID_FilterMapper2, createNothing, nullptr,
                                                 nullptr};
const CFactoryTemplate missingMapperTemplate = {L"No mapper", &CLSID_FilterMapper, createNothing, nullptr, nullptr};

} // namespace

HRESULT MapperScript::resultOf(const std::string &call) const
{
    // find is used because operator[] would insert an entry and cannot be called on a const map.
    auto found = results.find(call);
    return found == results.end() ? S_OK : found->second;
}

MapperScript &mapperScript()
{
    // Built on first use and shared by fakes and tests. Assigning MapperScript() to it clears log
    // and results together.
    static MapperScript script;
    return script;
}

std::string guidText(REFGUID guid)
{
    // A GUID's text is 38 characters with its braces, 39 with the terminator, so 40 is enough.
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return narrow(text);
}

std::wstring clsidKey(REFCLSID clsid)
{
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

bool keyExists(HKEY root, const std::wstring &path)
{
    HKEY key;
    // Opening, unlike RegCreateKeyW, never creates the key. Whatever the reason a key cannot be
    // opened, it counts as absent.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring stringValue(HKEY root, const std::wstring &path, const wchar_t *name)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"<missing>";
    // The zeroed array is one element longer than the size given to the query, so a value stored
    // without its terminator still ends properly.
    WCHAR value[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD bytes = MAX_PATH * sizeof(WCHAR);
    // The size is in bytes, not characters. An empty name is turned into null, which selects the
    // key's default value.
    LONG error = RegQueryValueExW(key, *name ? name : nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes);
    RegCloseKey(key);
    // A value too long for the buffer makes the query fail and so reads as "<missing>", as does a
    // value of another type.
    if (error != ERROR_SUCCESS || type != REG_SZ)
        return L"<missing>";
    return value;
}

std::wstring modulePath()
{
    char narrowPath[MAX_PATH];
    GetModuleFileNameA(nullptr, narrowPath, MAX_PATH);
    WCHAR wide[MAX_PATH];
    // The length -1 converts up to and including the terminator, which the returned string needs.
    MultiByteToWideChar(CP_ACP, 0, narrowPath, -1, wide, MAX_PATH);
    return wide;
}

void Registration::SetUp()
{
    CoInitialize(nullptr);
    // Script and keys are reset here as well as in TearDown, so that keys left by a run that was
    // cut short cannot influence the next test.
    mapperScript() = MapperScript();
    // A null module handle means the running program, so registration records the same path that
    // modulePath() asks for.
    g_hInst = nullptr;
    EliminateSubKey(HKEY_CLASSES_ROOT, clsidKey(CLSID_TemplateFilter).c_str());
    EliminateSubKey(HKEY_CLASSES_ROOT, clsidKey(CLSID_ScriptedObject).c_str());
    registerFactory(CLSID_FilterMapper2, &fakeMapper2Template, &m_mapper2Cookie);
    registerFactory(CLSID_FilterMapper, &fakeMapperTemplate, &m_mapperCookie);
}

void Registration::TearDown()
{
    // The factories are revoked while COM is still initialised; CoUninitialize has to come last.
    revoke(&m_mapper2Cookie);
    revoke(&m_mapperCookie);
    EliminateSubKey(HKEY_CLASSES_ROOT, clsidKey(CLSID_TemplateFilter).c_str());
    EliminateSubKey(HKEY_CLASSES_ROOT, clsidKey(CLSID_ScriptedObject).c_str());
    CoUninitialize();
}

void Registration::makeMapper2Unavailable()
{
    // The working factory goes first. Registering over it would overwrite its cookie, after which
    // it could not be revoked and would still compete for the same CLSID.
    revoke(&m_mapper2Cookie);
    registerFactory(CLSID_FilterMapper2, &missingMapper2Template, &m_mapper2Cookie);
}

void Registration::makeMapperUnavailable()
{
    revoke(&m_mapperCookie);
    registerFactory(CLSID_FilterMapper, &missingMapperTemplate, &m_mapperCookie);
}

void Registration::registerFactory(REFCLSID clsid, const CFactoryTemplate *factoryTemplate, DWORD *cookie)
{
    auto *factory = new CClassFactory(factoryTemplate);
    // Keeps the factory alive through the registration call; the Release below gives this
    // reference back.
    factory->AddRef();
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie), S_OK);
    factory->Release(); // the registration holds it now
}

void Registration::revoke(DWORD *cookie)
{
    // Zero means nothing is registered. Resetting the cookie afterwards makes a second revoke do
    // nothing.
    if (*cookie)
        CoRevokeClassObject(*cookie);
    *cookie = 0;
}
