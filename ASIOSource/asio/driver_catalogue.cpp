#include "ASIOSource/asio/driver_catalogue.h"

#include <cstring>
#include <new>

namespace {

constexpr int kClassIdWideChars = 100;

// Reads a value as text. A value stored without a terminator is terminated here; one that
// leaves no room for a terminator counts as too long.
bool readText(HKEY key, const char *valueName, char *buffer, DWORD capacity)
{
    // Holds the buffer's size going in and the stored value's byte count coming out, counting a
    // terminator if one was stored.
    DWORD size = capacity;
    DWORD type = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS)
        return false;
    if (size < capacity) {
        buffer[size] = '\0';
        return true;
    }
    // The value filled the buffer exactly, so only a zero last byte proves it is terminated. With
    // 256 bytes, 255 characters and a terminator pass, while 256 characters without one fail.
    return buffer[capacity - 1] == '\0';
}

template <size_t N> void copyCut(char (&field)[N], const char *text)
{
    size_t length = std::strlen(text);
    if (length > N - 1)
        length = N - 1;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

void lowerCase(char *text)
{
    CharLowerBuffA(text, static_cast<DWORD>(std::strlen(text)));
}

// The flag that opens a key in the view of programs of `width`.
REGSAM viewOf(DriverWidth width)
{
    return width == DriverWidth::bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// Opens the drivers' or the classes' key: in the own view (`view` 0) with RegOpenKeyA, in
// another with its flag.
LSTATUS openListKey(HKEY root, const char *path, REGSAM view, HKEY *key)
{
    return view == 0 ? RegOpenKeyA(root, path, key) : RegOpenKeyExA(root, path, 0, KEY_READ | view, key);
}

// Whether the server file `path`, registered for programs of `width`, exists for them. The
// file system shows each width a System32 of its own: a 32-bit process on a 64-bit system is
// sent to SysWOW64, and reaches the 64-bit one as Sysnative; a 64-bit process finds the 32-bit
// programs' System32 as SysWOW64.
bool serverFileExists(const char *path, DriverWidth width)
{
    char checked[kServerPathBytes + MAX_PATH + 16] = "";
    const char *rest = path;
#ifdef _WIN32
    char system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    if (width != kOwnWidth && length > 0 && length < MAX_PATH && std::strlen(path) > length &&
        path[length] == '\\' && _strnicmp(path, system, length) == 0) {
        const UINT folder = width == DriverWidth::bits32 ? GetSystemWow64DirectoryA(checked, MAX_PATH)
                                                         : GetSystemWindowsDirectoryA(checked, MAX_PATH);
        if (folder > 0 && folder < MAX_PATH) {
            if (width == DriverWidth::bits64)
                std::strcat(checked, "\\Sysnative");
            rest = path + length;
        } else {
            checked[0] = '\0';
        }
    }
#else
    (void)width;
#endif
    std::strcat(checked, rest);
    OFSTRUCT file;
    std::memset(&file, 0, sizeof file);
    file.cBytes = sizeof file;
    return OpenFile(checked, &file, OF_EXIST) != HFILE_ERROR;
}

// `view` is 0 for the own view, else the flag of `width`'s.
int32_t findServerPathInView(char *classIdText, char *path, REGSAM view, DriverWidth width)
{
    lowerCase(classIdText);
    // The class key is opened by its name, which the registry compares without case. A walk
    // over every class instead would skip keys while other programs add or remove classes,
    // and so miss an installed driver. A name with a separator would open some other key.
    if (classIdText[0] == '\0' || std::strchr(classIdText, '\\') != nullptr)
        return -1;
    HKEY classes = nullptr;
    if (openListKey(HKEY_CLASSES_ROOT, "clsid", view, &classes) != ERROR_SUCCESS)
        return -1;

    int32_t result = -1;
    HKEY classKey = nullptr;
    if (RegOpenKeyExA(classes, classIdText, 0, KEY_READ | view, &classKey) == ERROR_SUCCESS) {
        HKEY serverKey = nullptr;
        if (RegOpenKeyExA(classKey, "InprocServer32", 0, KEY_READ | view, &serverKey) == ERROR_SUCCESS) {
            if (readText(serverKey, nullptr, path, kServerPathBytes) && serverFileExists(path, width))
                result = 0;
            RegCloseKey(serverKey);
        }
        RegCloseKey(classKey);
    }
    RegCloseKey(classes);
    return result;
}

bool readDriverInView(HKEY driversKey, const char *subkeyName, CatalogueDriver *driver, REGSAM view,
                      DriverWidth width)
{
    std::memset(driver, 0, sizeof *driver);
    driver->width = width;
    HKEY driverKey = nullptr;
    if (RegOpenKeyExA(driversKey, subkeyName, 0, KEY_READ | view, &driverKey) != ERROR_SUCCESS)
        return false;

    char text[kClassIdTextBytes];
    if (!readText(driverKey, "clsid", driver->classIdText, kClassIdTextBytes) ||
        findServerPathInView(driver->classIdText, driver->serverPath, view, width) != 0) {
        RegCloseKey(driverKey);
        return false;
    }
    copyCut(driver->keyName, subkeyName);

    WCHAR wide[kClassIdWideChars];
    if (MultiByteToWideChar(CP_ACP, 0, driver->classIdText, -1, wide, kClassIdWideChars) > 0) {
        CLSID parsed;
        if (CLSIDFromString(wide, &parsed) == S_OK)
            driver->classId = parsed;
    }

    if (readText(driverKey, "description", text, kClassIdTextBytes))
        copyCut(driver->name, text);
    else
        copyCut(driver->name, subkeyName);
    displayName(driver->name, driver->displayName);

    RegCloseKey(driverKey);
    return true;
}

void visitDriversInView(REGSAM view, DriverWidth width, void (*visit)(const CatalogueDriver &driver, void *context),
                        void *context)
{
    HKEY driversKey = nullptr;
    if (openListKey(HKEY_LOCAL_MACHINE, "software\\asio", view, &driversKey) != ERROR_SUCCESS)
        return;
    char keyName[kDriverKeyNameBytes];
    CatalogueDriver driver;
    for (DWORD k = 0; RegEnumKeyA(driversKey, k, keyName, kDriverKeyNameBytes) == ERROR_SUCCESS; ++k) {
        if (readDriverInView(driversKey, keyName, &driver, view, width))
            visit(driver, context);
    }
    RegCloseKey(driversKey);
}

} // namespace

void displayName(const char *name, char (&shown)[kDisplayNameBytes])
{
    size_t length = std::strlen(name);
    if (length < kDisplayNameBytes) {
        std::memcpy(shown, name, length + 1);
        return;
    }
    // 28 characters plus three dots and the terminator fill the 32 bytes exactly. A name of 31
    // characters is still shown whole by the branch above.
    std::memcpy(shown, name, 28);
    std::memcpy(shown + 28, "...", 4);
}

int32_t findServerPath(char *classIdText, char *path)
{
    return findServerPathInView(classIdText, path, 0, kOwnWidth);
}

bool readCatalogueDriver(HKEY driversKey, const char *subkeyName, CatalogueDriver *driver)
{
    return readDriverInView(driversKey, subkeyName, driver, 0, kOwnWidth);
}

void visitDriverCatalogue(void (*visit)(const CatalogueDriver &driver, void *context), void *context)
{
    visitDriversInView(0, kOwnWidth, visit, context);
}

bool hasRegistryView(DriverWidth width)
{
    if (width == kOwnWidth || kOwnWidth == DriverWidth::bits64)
        return true;
#ifdef _WIN32
    // A 32-bit process has a 64-bit view beside its own only on a 64-bit system; a 32-bit
    // system would read the 64-bit flag as its own view.
    BOOL onSixtyFourBitSystem = FALSE;
    return IsWow64Process(GetCurrentProcess(), &onSixtyFourBitSystem) && onSixtyFourBitSystem;
#else
    return false;
#endif
}

void visitDriverCatalogueOfWidth(DriverWidth width, void (*visit)(const CatalogueDriver &driver, void *context),
                                 void *context)
{
    if (hasRegistryView(width))
        visitDriversInView(viewOf(width), width, visit, context);
}

int32_t findServerFolder(DriverWidth width, REFCLSID classId, char *folder)
{
    folder[0] = '\0';
    WCHAR wide[kClassIdWideChars];
    char classIdText[kClassIdTextBytes];
    char path[kServerPathBytes];
    if (!hasRegistryView(width) || StringFromGUID2(classId, wide, kClassIdWideChars) == 0 ||
        WideCharToMultiByte(CP_ACP, 0, wide, -1, classIdText, kClassIdTextBytes, nullptr, nullptr) == 0 ||
        findServerPathInView(classIdText, path, viewOf(width), width) != 0)
        return -1;
    char *cut = std::strrchr(path, '\\');
    if (char *slash = std::strrchr(path, '/'); slash != nullptr && (cut == nullptr || slash > cut))
        cut = slash;
    if (cut == nullptr)
        return -1;
    *cut = '\0';
    std::memcpy(folder, path, static_cast<size_t>(cut - path) + 1);
    return 0;
}

std::vector<CatalogueDriver> selectableDrivers()
{
    struct Collected {
        std::vector<CatalogueDriver> drivers;
        bool outOfMemory = false;
    } collected;
    // The registry walk is not unwound through, so the failure waits until it is done.
    visitDriverCatalogue(
        [](const CatalogueDriver &driver, void *context) {
            auto &into = *static_cast<Collected *>(context);
            // Different long names can collide here: two names of 32 or more characters that share
            // their first 28 have the same display name, and only the first is kept.
            for (const CatalogueDriver &earlier : into.drivers)
                if (std::strcmp(earlier.displayName, driver.displayName) == 0)
                    return;
            try {
                into.drivers.push_back(driver);
            } catch (const std::bad_alloc &) {
                into.outOfMemory = true;
            }
        },
        &collected);
    if (collected.outOfMemory)
        throw std::bad_alloc();
    // A member of a local object is not moved implicitly, so without std::move the whole vector
    // would be copied.
    return std::move(collected.drivers);
}
