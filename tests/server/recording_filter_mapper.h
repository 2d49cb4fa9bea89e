// Recording stand-ins for the system's filter mappers, put in place of CLSID_FilterMapper2 and
// CLSID_FilterMapper with CoRegisterClassObject for the fixture's lifetime. Each call is
// recorded with its arguments and whether the class's COM key existed at that moment; any
// call can be told to fail, and either class can refuse to create its mapper.
//
// Construct on a thread that has COM initialised (the registration code initialises COM on
// the same thread, so it sees these class objects).
#pragma once

#include "platform/platform.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct RecordedPinType {
    GUID major;
    GUID sub;
};

struct RecordedPin {
    std::wstring name;
    BOOL rendered, output, zero, many;
    GUID connectsToFilter;
    bool connectsToPinNull;
    std::vector<RecordedPinType> types;
};

struct MapperCall {
    // "UnregisterFilter2", "RegisterFilter2" (IFilterMapper2); "UnregisterFilter",
    // "RegisterFilter", "RegisterPin", "RegisterPinType" (IFilterMapper).
    std::string name;
    GUID filter{};
    std::wstring filterName;  // RegisterFilter*, RegisterPin*: the filter's or the pin's name
    bool monikerNull = true;
    bool categoryNull = true;
    bool instanceNull = true;
    DWORD version = 0;
    DWORD merit = 0;
    std::vector<RecordedPin> pins;  // RegisterFilter2's record, RegisterPin's one pin
    RecordedPinType type{};         // RegisterPinType
    bool comKeyPresent = false;     // HKEY_CLASSES_ROOT\CLSID\{filter} existed during the call
};

class RecordingFilterMappers {
public:
    RecordingFilterMappers();
    ~RecordingFilterMappers();
    RecordingFilterMappers(const RecordingFilterMappers &) = delete;
    RecordingFilterMappers &operator=(const RecordingFilterMappers &) = delete;

    // The class object of `clsid` (CLSID_FilterMapper2 or CLSID_FilterMapper) refuses to
    // create a mapper with `code`.
    void refuseCreation(const CLSID &clsid, HRESULT code);
    // Every later call named `call` is recorded and answers `code`.
    void failCalls(const std::string &call, HRESULT code);

    std::vector<MapperCall> calls() const;
    std::vector<std::string> callNames() const;
    void clear();

private:
    friend class RecordingMapper;
    friend class RecordingMapperFactory;

    HRESULT record(MapperCall call);
    HRESULT creationResult(const CLSID &clsid) const;

    mutable std::mutex m_mutex;
    std::vector<MapperCall> m_calls;
    std::map<std::string, HRESULT> m_failures;
    HRESULT m_refuseMapper2 = S_OK;
    HRESULT m_refuseMapper = S_OK;
    IClassFactory *m_factory2 = nullptr;
    IClassFactory *m_factory = nullptr;
    DWORD m_cookie2 = 0;
    DWORD m_cookie = 0;
};
