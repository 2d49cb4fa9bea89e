// What registration leaves in the system: the COM keys of both modules, the driver's asio key,
// and the filter mapper's entry, seen both through IFilterMapper2::EnumMatchingFilters and in
// the FilterData value the mapper stores.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tests/e2e/host/check_log.h"

#include <oleauto.h>

#include <cstring>
#include <vector>

namespace {

// This path and kMapperInstanceKey are relative to HKEY_CLASSES_ROOT. checkRegistered reads values
// below them and checkUnregistered expects both keys to be absent, so the two checks always look
// at the same places.
const std::string kFilterClassKey = "CLSID\\" + guidText(CLSID_ASIOSource);
const std::string kMapperInstanceKey =
    "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + guidText(CLSID_ASIOSource);
// Serves as the threshold for the mapper's query and as the value expected in FilterData, so both
// views are held to one number.
constexpr DWORD kMerit = 0x200000;
constexpr DWORD kOutputPinFlag = 0x8;  // REG_PINFLAG_B_OUTPUT

// One pin record. majorTypes and minorTypes run in parallel: entry i of both together is one media
// type, and the parser pushes to both at once, so their sizes stay equal.
struct PinData {
    DWORD flags = 0;
    DWORD instances = 0;
    std::vector<GUID> majorTypes;
    std::vector<GUID> minorTypes;
};

// Filled as the parser advances, so after a failed parse it may hold the header and some pins. Use
// it only when parseFilterData returned true.
struct FilterData {
    DWORD version = 0;
    DWORD merit = 0;
    std::vector<PinData> pins;
};

// The mapper's FilterData layout (version 2): a header {version, merit, pin count, 0}; per
// pin a record {"0pi3", flags, instances, media type count, medium count, has category},
// an offset to the category when it has one, then per media type {"0ty3", 0, offset of the
// major type, offset of the minor type}, then a DWORD offset per medium. Offsets count from
// the start of the value and point at GUIDs stored after the records.
bool parseFilterData(const std::vector<BYTE> &data, FilterData *out, std::string *error) {
    // The read position, which moves through the records in order and never passes the end of the
    // data. With one pin, no category, one media type and no mediums, the header takes bytes 0 to
    // 15, the pin record 16 to 39 and the media type 40 to 55.
    size_t at = 0;
    // Reads the next DWORD and steps over it; when fewer than 4 bytes are left it returns false
    // and leaves the position alone. memcpy is used because a byte buffer promises no alignment
    // for a DWORD.
    auto dword = [&](DWORD *v) {
        if (at + 4 > data.size()) return false;
        std::memcpy(v, &data[at], 4);
        at += 4;
        return true;
    };
    // Looks up a GUID by its offset without moving the read position. Offset 0 stands for no GUID
    // and gives GUID_NULL. The whole GUID must fit: in a value of 72 bytes the last accepted
    // offset is 56.
    auto guidAt = [&](DWORD offset, GUID *g) {
        if (offset == 0) {
            *g = GUID_NULL;
            return true;
        }
        if (offset + sizeof(GUID) > data.size()) return false;
        std::memcpy(g, &data[offset], sizeof(GUID));
        return true;
    };
    DWORD pinCount = 0, unused = 0;
    // The reads run left to right and stop at the first failure, so their order here is the order
    // of the fields. The fourth one is read only to reach the first pin record. An empty value, as
    // registryBinary returns for a missing key, fails here.
    if (!dword(&out->version) || !dword(&out->merit) || !dword(&pinCount) || !dword(&unused)) {
        *error = "header cut short";
        return false;
    }
    for (DWORD p = 0; p < pinCount; ++p) {
        PinData pin;
        // The length test comes first so that the comparison stays inside the data. The comparison
        // starts at the second byte, so the leading digit of the signature is not checked.
        if (at + 4 > data.size() || std::memcmp(&data[at + 1], "pi3", 3) != 0) {
            *error = "pin record without its signature";
            return false;
        }
        at += 4;
        DWORD types = 0, mediums = 0, hasCategory = 0, offset = 0;
        // The category offset is present only when hasCategory is not zero, so the record is 24
        // bytes long without it and 28 with it. Its value is dropped, but it has to be read or the
        // media types would be looked for 4 bytes too early.
        if (!dword(&pin.flags) || !dword(&pin.instances) || !dword(&types) || !dword(&mediums) ||
            !dword(&hasCategory) || (hasCategory && !dword(&offset))) {
            *error = "pin record cut short";
            return false;
        }
        for (DWORD t = 0; t < types; ++t) {
            if (at + 4 > data.size() || std::memcmp(&data[at + 1], "ty3", 3) != 0) {
                *error = "media type record without its signature";
                return false;
            }
            at += 4;
            DWORD reserved = 0, major = 0, minor = 0;
            GUID majorType, minorType;
            if (!dword(&reserved) || !dword(&major) || !dword(&minor) || !guidAt(major, &majorType) ||
                !guidAt(minor, &minorType)) {
                *error = "media type record cut short";
                return false;
            }
            pin.majorTypes.push_back(majorType);
            pin.minorTypes.push_back(minorType);
        }
        // The medium offsets are not kept; they are stepped over so that the next pin record
        // starts at the right place.
        for (DWORD m = 0; m < mediums; ++m) {
            if (!dword(&offset)) {
                *error = "medium list cut short";
                return false;
            }
        }
        out->pins.push_back(pin);
    }
    return true;
}

// Asks for the size first, then for the bytes. A missing key, a missing value and a failed read
// all give an empty vector.
std::vector<BYTE> registryBinary(HKEY root, const std::string &path, const char *name) {
    std::vector<BYTE> data;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return data;
    DWORD size = 0, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) data.clear();
    }
    RegCloseKey(key);
    return data;
}

// Whether the mapper lists the filter among those of at least `merit` with an audio output pin.
bool mapperListsFilter(CheckLog &log, DWORD merit) {
    IFilterMapper2 *mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void **>(&mapper));
    // The failure goes to the log here because the false returned would otherwise look the same as
    // a filter that is not listed.
    if (!log.expectHr(hr, S_OK, "the system's filter mapper exists")) return false;
    // One pair of major type and subtype, which is why the call below passes a count of 1.
    // GUID_NULL leaves the subtype open.
    const GUID outputTypes[2] = {MEDIATYPE_Audio, GUID_NULL};
    IEnumMoniker *monikers = nullptr;
    // Asks for no input pin but requires an output pin, with `merit` as the lowest merit accepted
    // and inexact matching, so that wildcard types count as a match.
    hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, merit, FALSE, 0, nullptr, nullptr, nullptr, FALSE, TRUE, 1,
                                     outputTypes, nullptr, nullptr);
    bool found = false;
    if (SUCCEEDED(hr) && monikers) {
        IMoniker *moniker = nullptr;
        // `found` is tested before Next, so no further moniker is fetched, and none left
        // unreleased, once the filter has turned up.
        while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag *bag = nullptr;
            // Binding to storage reads the entry's properties without creating the filter itself.
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
                VARIANT value;
                VariantInit(&value);
                // The class id is compared as text without regard to case, since its hex digits
                // may be written either way.
                if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR)
                    found = _stricmp(narrow(value.bstrVal).c_str(), guidText(CLSID_ASIOSource).c_str()) == 0;
                VariantClear(&value);
                bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
    }
    mapper->Release();
    return found;
}

}  // namespace

int checkRegistered(CheckLog &log, const std::string &filterPath, const std::string &driverPath) {
    log.expect(registryText(HKEY_CLASSES_ROOT, kFilterClassKey, nullptr) == "Pellumo ASIO Source",
               "HKCR\\" + kFilterClassKey + " is named \"Pellumo ASIO Source\"");
    const std::string server = registryText(HKEY_CLASSES_ROOT, kFilterClassKey + "\\InprocServer32", nullptr);
    log.expect(sameFilePath(server, filterPath), "the filter's InprocServer32 is " + filterPath + " (" + server + ")");
    // "Both" lets COM create the filter directly in the caller's apartment, whether
    // single-threaded or multithreaded.
    log.expect(registryText(HKEY_CLASSES_ROOT, kFilterClassKey + "\\InprocServer32", "ThreadingModel") == "Both",
               "the filter's ThreadingModel is \"Both\"");

    const std::string driverKey = std::string("software\\asio\\") + kSimulatedAsioDriverName;
    log.expect(registryText(HKEY_LOCAL_MACHINE, driverKey, "clsid") == kSimulatedAsioClsidText,
               "HKLM\\" + driverKey + " names the driver's class");
    log.expect(registryText(HKEY_LOCAL_MACHINE, driverKey, "description") == kSimulatedAsioDriverName,
               "the driver's description is its name");
    const std::string driverServer = registryText(
        HKEY_CLASSES_ROOT, std::string("CLSID\\") + kSimulatedAsioClsidText + "\\InprocServer32", nullptr);
    log.expect(sameFilePath(driverServer, driverPath), "the driver's InprocServer32 is " + driverPath);

    // This check and the next one enclose the merit: listed at 0x200000 and absent at 0x200001
    // means it is exactly 0x200000.
    log.expect(mapperListsFilter(log, kMerit), "the mapper lists the filter at merit 0x200000 with an audio output");
    log.expect(!mapperListsFilter(log, kMerit + 1), "the mapper leaves it out above merit 0x200000");

    log.expect(registryText(HKEY_CLASSES_ROOT, kMapperInstanceKey, "FriendlyName") == "Pellumo ASIO Source",
               "the mapper's entry is named \"Pellumo ASIO Source\"");
    FilterData filter;
    std::string error;
    const std::vector<BYTE> data = registryBinary(HKEY_CLASSES_ROOT, kMapperInstanceKey, "FilterData");
    if (log.expect(parseFilterData(data, &filter, &error), "FilterData parses " + error)) {
        log.expect(filter.merit == kMerit, "FilterData holds merit 0x200000");
        // The checks of the pin are nested because pins[0] exists only if this one holds.
        if (log.expect(filter.pins.size() == 1, "FilterData holds one pin")) {
            const PinData &pin = filter.pins[0];
            // The flags are compared as a whole, so any further bit beside the output flag fails
            // the check.
            log.expect(pin.flags == kOutputPinFlag, "the pin is an output, not rendered, not zero, not many");
            // The size test guards both index accesses, as the two lists have the same length. A
            // minor type stored with offset 0 arrives here as GUID_NULL.
            log.expect(pin.majorTypes.size() == 1 && IsEqualGUID(pin.majorTypes[0], MEDIATYPE_Audio) &&
                           IsEqualGUID(pin.minorTypes[0], GUID_NULL),
                       "the pin has one media type, MEDIATYPE_Audio with any subtype");
        }
    }
    return log.failures();
}

int checkUnregistered(CheckLog &log) {
    log.expect(!registryKeyPresent(HKEY_CLASSES_ROOT, kFilterClassKey), "the filter's COM keys are gone");
    log.expect(!registryKeyPresent(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kSimulatedAsioClsidText),
               "the driver's COM keys are gone");
    log.expect(!registryKeyPresent(HKEY_LOCAL_MACHINE, std::string("software\\asio\\") + kSimulatedAsioDriverName),
               "the driver's asio key is gone");
    // Both places are joined in one check, so a key left in either of them fails it.
    log.expect(!registryKeyPresent(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kSimulatedAsioClsidText2) &&
                   !registryKeyPresent(HKEY_LOCAL_MACHINE, std::string("software\\asio\\") + kSimulatedAsioDriverName2),
               "the second driver's keys are gone");
    log.expect(!registryKeyPresent(HKEY_CLASSES_ROOT, kMapperInstanceKey), "the mapper's entry is gone");
    // Merit 0 is the lowest threshold there is, so the filter would show up here whatever merit it
    // was registered with.
    log.expect(!mapperListsFilter(log, 0), "the mapper no longer lists the filter");
    checkNoDevices(log);
    return log.failures();
}
