#pragma once
// The server tests' view of the outside world: recording fake filter mappers put in place of the
// system's with CoRegisterClassObject, and small registry readers.
//
// Both fakes write what they were asked into one log, one line per call, and answer with the
// result scripted for the call's name ("IFilterMapper2::RegisterFilter", ...), S_OK otherwise.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"

struct MapperScript {
    std::vector<std::string> log;
    std::map<std::string, HRESULT> results;
    HRESULT resultOf(const std::string &call) const;
};
MapperScript &mapperScript();

std::string guidText(REFGUID guid);
// "CLSID\{...}" below HKEY_CLASSES_ROOT.
std::wstring clsidKey(REFCLSID clsid);
bool keyExists(HKEY root, const std::wstring &path);
// A REG_SZ value ("" for the default value) or "<missing>".
std::wstring stringValue(HKEY root, const std::wstring &path, const wchar_t *name);
// This program's path as a wide string: what registration records as the server's path.
std::wstring modulePath();

class Registration : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creating CLSID_FilterMapper2 (or CLSID_FilterMapper) fails from now on.
    void makeMapper2Unavailable();
    void makeMapperUnavailable();

private:
    void registerFactory(REFCLSID clsid, const CFactoryTemplate *factoryTemplate, DWORD *cookie);
    void revoke(DWORD *cookie);

    DWORD m_mapper2Cookie = 0;
    DWORD m_mapperCookie = 0;
};
