#include "ASIOSource/asio/driver_list.h"

#include "ASIOSource/asio/capture_records.h"

#include <cstdio>
#include <cstring>
#include <new>

DriverList *driverList = nullptr;

namespace {

constexpr DWORD kKeyNameBytes = 128;
constexpr DWORD kValueBytes = 256;
constexpr DWORD kPathBytes = 512;
constexpr int kClassIdWideChars = 100;

// Reads a value as text. A value stored without a terminator is terminated here; one that
// leaves no room for a terminator counts as too long.
bool readText(HKEY key, const char *valueName, char *buffer, DWORD capacity)
{
    DWORD size = capacity;
    DWORD type = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS)
        return false;
    if (size < capacity) {
        buffer[size] = '\0';
        return true;
    }
    return buffer[capacity - 1] == '\0';
}

void copyName(char (&name)[128], const char *text)
{
    size_t length = std::strlen(text);
    if (length > sizeof name - 1)
        length = sizeof name - 1;
    std::memcpy(name, text, length);
    name[length] = '\0';
}

void lowerCase(char *text)
{
    CharLowerBuffA(text, static_cast<DWORD>(std::strlen(text)));
}

DriverEntry *entryAt(DriverEntry *head, int32_t index)
{
    for (DriverEntry *entry = head; entry != nullptr; entry = entry->next) {
        if (entry->index == index)
            return entry;
    }
    return nullptr;
}

} // namespace

void displayName(const char *name, char (&shown)[kDisplayNameBytes])
{
    size_t length = std::strlen(name);
    if (length < kDisplayNameBytes) {
        std::memcpy(shown, name, length + 1);
        return;
    }
    std::memcpy(shown, name, 28);
    std::memcpy(shown + 28, "...", 4);
}

int32_t findServerPath(char *classIdText, char *path)
{
    lowerCase(classIdText);
    HKEY classes = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, "clsid", &classes) != ERROR_SUCCESS)
        return -1;

    int32_t result = -1;
    char subkeyName[kPathBytes];
    for (DWORD k = 0; RegEnumKeyA(classes, k, subkeyName, kPathBytes) == ERROR_SUCCESS; ++k) {
        lowerCase(subkeyName);
        if (std::strcmp(subkeyName, classIdText) != 0)
            continue;
        HKEY classKey = nullptr;
        if (RegOpenKeyExA(classes, subkeyName, 0, KEY_READ, &classKey) == ERROR_SUCCESS) {
            HKEY serverKey = nullptr;
            if (RegOpenKeyExA(classKey, "InprocServer32", 0, KEY_READ, &serverKey) == ERROR_SUCCESS) {
                if (readText(serverKey, nullptr, path, kPathBytes)) {
                    OFSTRUCT file;
                    std::memset(&file, 0, sizeof file);
                    file.cBytes = sizeof file;
                    if (OpenFile(path, &file, OF_EXIST) != HFILE_ERROR)
                        result = 0;
                }
                RegCloseKey(serverKey);
            }
            RegCloseKey(classKey);
        }
        break;
    }
    RegCloseKey(classes);
    return result;
}

DriverEntry *newDriverEntry(HKEY key, const char *subkeyName, int32_t index, DriverEntry *entry)
{
    if (entry != nullptr) {
        entry->next = newDriverEntry(key, subkeyName, index + 1, entry->next);
        return entry;
    }

    HKEY driverKey = nullptr;
    if (RegOpenKeyExA(key, subkeyName, 0, KEY_READ, &driverKey) != ERROR_SUCCESS)
        return nullptr;

    char text[kValueBytes];
    char path[kPathBytes];
    if (!readText(driverKey, "clsid", text, kValueBytes) || findServerPath(text, path) != 0) {
        RegCloseKey(driverKey);
        return nullptr;
    }

    DriverEntry *created = new (std::nothrow) DriverEntry{};
    if (created == nullptr) {
        RegCloseKey(driverKey);
        return nullptr;
    }
    created->index = index;

    WCHAR wide[kClassIdWideChars];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kClassIdWideChars) > 0) {
        CLSID parsed;
        if (CLSIDFromString(wide, &parsed) == S_OK)
            created->classId = parsed;
    }

    if (readText(driverKey, "description", text, kValueBytes))
        copyName(created->name, text);
    else
        copyName(created->name, subkeyName);

    RegCloseKey(driverKey);
    return created;
}

DriverList::DriverList() : head(nullptr), driverCount(0), currentIndex(-1)
{
    HKEY asioKey = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio", &asioKey) != ERROR_SUCCESS)
        return;
    char keyName[kKeyNameBytes];
    for (DWORD k = 0; RegEnumKeyA(asioKey, k, keyName, kKeyNameBytes) == ERROR_SUCCESS; ++k)
        head = newDriverEntry(asioKey, keyName, 0, head);
    RegCloseKey(asioKey);

    for (DriverEntry *entry = head; entry != nullptr; entry = entry->next)
        ++driverCount;
    if (driverCount > 0)
        CoInitialize(nullptr);
}

DriverList::~DriverList()
{
    removeCurrentDriver();
    while (head != nullptr) {
        DriverEntry *next = head->next;
        delete head;
        head = next;
    }
}

void DriverList::removeCurrentDriver()
{
    if (currentIndex != -1) {
        DriverEntry *loaded = entryAt(head, currentIndex);
        if (loaded != nullptr && loaded->driver != nullptr) {
            loaded->driver->Release();
            loaded->driver = nullptr;
        }
    }
    currentIndex = -1;
}

bool DriverList::loadDriver(const char *name)
{
    if (driverCount <= 0)
        return false;

    DriverEntry *target = nullptr;
    char targetName[kDisplayNameBytes];
    for (DriverEntry *entry = head; entry != nullptr; entry = entry->next) {
        displayName(entry->name, targetName);
        if (std::strcmp(targetName, name) == 0) {
            target = entry;
            break;
        }
    }
    if (target == nullptr)
        return false;

    char previousName[kDisplayNameBytes] = "";
    if (currentIndex != -1) {
        if (DriverEntry *loaded = entryAt(head, currentIndex))
            displayName(loaded->name, previousName);
    }

    removeCurrentDriver();

    void *created = nullptr;
    HRESULT hr = CoCreateInstance(target->classId, nullptr, CLSCTX_INPROC_SERVER, target->classId, &created);
    if (hr == S_OK && created != nullptr) {
        currentDriver = static_cast<IASIO *>(created);
        target->driver = currentDriver;
        currentIndex = target->index;
        return true;
    }
    // Only S_OK counts; an object handed out with another code is not kept.
    if (created != nullptr)
        static_cast<IUnknown *>(created)->Release();

    currentDriver = nullptr;
    // Nothing is loaded now, so this call cannot come back here a second time.
    if (previousName[0] != '\0' && std::strcmp(previousName, targetName) != 0)
        loadDriver(previousName);
    return false;
}
