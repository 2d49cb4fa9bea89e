#include "ASIOSource/asio/driver_list.h"

#include "ASIOSource/asio/capture_records.h"

#include "ASIOSource/asio/capture_engine.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

DriverList *driverList = nullptr;

// Filters are constructed on any thread without the engine's lock, while other threads load
// drivers from the list under it. The pointer is published once, after the list is complete;
// a thread that saw it through this function reads the list under the engine's lock from then
// on. Deleting the list (the module's unload, tests) happens when no other thread uses it.
bool ensureDriverList()
{
    std::atomic_ref<DriverList *> published(driverList);
    if (published.load(std::memory_order_acquire) != nullptr)
        return true;
    static std::mutex creation;
    std::lock_guard<std::mutex> hold(creation);
    if (published.load(std::memory_order_acquire) != nullptr)
        return true;
    DriverList *created = new (std::nothrow) DriverList();
    published.store(created, std::memory_order_release);
    return created != nullptr;
}

namespace {

DriverEntry *entryAt(DriverEntry *head, int32_t index)
{
    for (DriverEntry *entry = head; entry != nullptr; entry = entry->next) {
        if (entry->index == index)
            return entry;
    }
    return nullptr;
}

DriverEntry *entryFor(const CatalogueDriver &driver, int32_t index)
{
    // The nothrow form yields null instead of an exception, which would otherwise unwind through
    // the registry walk. The braces leave driver and next null.
    DriverEntry *created = new (std::nothrow) DriverEntry{};
    if (created == nullptr)
        return nullptr;
    created->index = index;
    created->classId = driver.classId;
    static_assert(sizeof created->name == sizeof driver.name);
    std::memcpy(created->name, driver.name, sizeof created->name);
    return created;
}

// Appends at the end of the list by recursion, so that a new entry's index is its position.
DriverEntry *appendEntry(DriverEntry *entry, const CatalogueDriver &driver, int32_t index)
{
    if (entry != nullptr) {
        // With two entries present, the index counts 0, 1 and the new entry gets 2. If creation
        // fails, null is stored where null already was and the list is unchanged.
        entry->next = appendEntry(entry->next, driver, index + 1);
        return entry;
    }
    return entryFor(driver, index);
}

} // namespace

DriverEntry *newDriverEntry(HKEY key, const char *subkeyName, int32_t index, DriverEntry *entry)
{
    if (entry != nullptr) {
        entry->next = newDriverEntry(key, subkeyName, index + 1, entry->next);
        return entry;
    }
    CatalogueDriver driver;
    // The registry is read only once the end of the list is reached.
    return readCatalogueDriver(key, subkeyName, &driver) ? entryFor(driver, index) : nullptr;
}

DriverList::DriverList() : head(nullptr), driverCount(0), currentIndex(-1)
{
    visitDriverCatalogue(
        [](const CatalogueDriver &driver, void *context) {
            DriverList &list = *static_cast<DriverList *>(context);
            list.head = appendEntry(list.head, driver, 0);
        },
        this);

    // Counts the entries themselves, so a driver whose entry could not be allocated is left out.
    for (DriverEntry *entry = head; entry != nullptr; entry = entry->next)
        ++driverCount;
    // COM is initialised for the constructing thread only. An empty list needs none, as loadDriver
    // then returns before creating anything.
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
        // The comparison uses the shortened form, so passing a full name of 32 or more characters
        // finds nothing. After a match targetName keeps that name for the check at the end.
        displayName(entry->name, targetName);
        if (std::strcmp(targetName, name) == 0) {
            target = entry;
            break;
        }
    }
    if (target == nullptr)
        return false;

    // Must be saved before removeCurrentDriver, which resets currentIndex.
    char previousName[kDisplayNameBytes] = "";
    if (currentIndex != -1) {
        if (DriverEntry *loaded = entryAt(head, currentIndex))
            displayName(loaded->name, previousName);
    }

    removeCurrentDriver();

    void *created = nullptr;
    // The class id is also passed as the interface id, the ASIO convention, which is why the
    // result can be cast straight to IASIO.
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
    // Also returned when the previous driver was brought back; currentDriver is then a new object
    // that still needs its init call.
    return false;
}
