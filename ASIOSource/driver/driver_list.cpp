#include "ASIOSource/driver/driver_list.h"

#include "ASIOSource/asio/capture_records.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

DriverList *driverList = nullptr;
IASIO *currentDriver = nullptr;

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
        entry->next = appendEntry(entry->next, driver, index + 1);
        return entry;
    }
    return entryFor(driver, index);
}

DriverEntry *readCatalogueEntries()
{
    DriverEntry *head = nullptr;
    visitDriverCatalogue(
        [](const CatalogueDriver &driver, void *context) {
            DriverEntry *&list = *static_cast<DriverEntry **>(context);
            list = appendEntry(list, driver, 0);
        },
        &head);
    return head;
}

void freeEntries(DriverEntry *head)
{
    while (head != nullptr) {
        DriverEntry *next = head->next;
        delete head;
        head = next;
    }
}

int32_t countEntries(const DriverEntry *head)
{
    int32_t count = 0;
    for (const DriverEntry *entry = head; entry != nullptr; entry = entry->next)
        ++count;
    return count;
}

DriverEntry *entryNamed(DriverEntry *head, const char *name)
{
    char shown[kDisplayNameBytes];
    for (DriverEntry *entry = head; entry != nullptr; entry = entry->next) {
        displayName(entry->name, shown);
        if (std::strcmp(shown, name) == 0)
            return entry;
    }
    return nullptr;
}

} // namespace

DriverList::DriverList() : head(readCatalogueEntries()), driverCount(countEntries(head)), currentIndex(-1)
{
    if (driverCount > 0)
        CoInitialize(nullptr);
}

DriverList::~DriverList()
{
    removeCurrentDriver();
    freeEntries(head);
    head = nullptr;
}

bool DriverList::refresh()
{
    DriverEntry *fresh = readCatalogueEntries();
    // A loaded driver moves to its entry in the new list; when the catalogue no longer has it,
    // the list stays as it was, since currentDriver still points at that object.
    DriverEntry *loaded = currentIndex != -1 ? entryAt(head, currentIndex) : nullptr;
    if (loaded != nullptr) {
        DriverEntry *same = nullptr;
        for (DriverEntry *entry = fresh; entry != nullptr && same == nullptr; entry = entry->next) {
            if (IsEqualGUID(entry->classId, loaded->classId) && std::strcmp(entry->name, loaded->name) == 0)
                same = entry;
        }
        if (same == nullptr) {
            freeEntries(fresh);
            return false;
        }
        same->driver = loaded->driver;
        loaded->driver = nullptr;
        currentIndex = same->index;
    }
    freeEntries(head);
    head = fresh;
    driverCount = countEntries(head);
    return true;
}

void DriverList::removeCurrentDriver()
{
    if (IASIO *loaded = takeCurrentDriver())
        loaded->Release();
}

IASIO *DriverList::takeCurrentDriver()
{
    IASIO *taken = nullptr;
    if (currentIndex != -1) {
        if (DriverEntry *loaded = entryAt(head, currentIndex)) {
            taken = loaded->driver;
            loaded->driver = nullptr;
        }
    }
    currentIndex = -1;
    return taken;
}

DriverEntry *DriverList::entryFor(const char *name)
{
    // A driver installed since the list was read is learnt here, so that a name the catalogue
    // shows (a device entry, a property bag's key) is a name this list loads.
    DriverEntry *target = entryNamed(head, name);
    if (target == nullptr && refresh())
        target = entryNamed(head, name);
    return target;
}

bool DriverList::findDriverClass(const char *name, GUID *classId)
{
    const DriverEntry *target = entryFor(name);
    if (target == nullptr)
        return false;
    *classId = target->classId;
    return true;
}

DriverCreation createDriver(REFCLSID classId, IASIO **driver)
{
    void *created = nullptr;
    DriverCreation creation = createDriverObject(classId, &created);
    *driver = nullptr;
    if (creation.result == S_OK && created != nullptr) {
        *driver = static_cast<IASIO *>(created);
        return creation;
    }
    // Only S_OK counts; an object handed out with another code is not kept.
    if (created != nullptr)
        static_cast<IUnknown *>(created)->Release();
    if (creation.result == S_OK)
        creation.result = E_FAIL;
    return creation;
}

bool DriverList::loadDriver(const char *name)
{
    lastCreation = DriverCreation{};
    DriverEntry *target = entryFor(name);
    if (target == nullptr)
        return false;
    char targetName[kDisplayNameBytes];
    displayName(target->name, targetName);

    char previousName[kDisplayNameBytes] = "";
    if (currentIndex != -1) {
        if (DriverEntry *loaded = entryAt(head, currentIndex))
            displayName(loaded->name, previousName);
    }

    removeCurrentDriver();

    IASIO *created = nullptr;
    DriverCreation creation = createDriver(target->classId, &created);
    if (created != nullptr) {
        currentDriver = created;
        target->driver = currentDriver;
        currentIndex = target->index;
        return true;
    }

    currentDriver = nullptr;
    // Nothing is loaded now, so this call cannot come back here a second time.
    if (previousName[0] != '\0' && std::strcmp(previousName, targetName) != 0)
        loadDriver(previousName);
    lastCreation = creation;
    return false;
}

bool describeCreationFailure(const DriverCreation &creation, const char *name, char *text, size_t bytes)
{
    if (SUCCEEDED(creation.result))
        return false;
    const unsigned long code = static_cast<uint32_t>(creation.result);
    if (creation.onApartmentThread)
        std::snprintf(text, bytes,
                      "The ASIO driver \"%s\" is installed, but its object could not be created, not even in the "
                      "single-threaded apartment that its class asks for (HRESULT 0x%08lX)",
                      name, code);
    else
        std::snprintf(text, bytes,
                      "The ASIO driver \"%s\" is installed, but its object could not be created in this thread's "
                      "apartment (HRESULT 0x%08lX)",
                      name, code);
    return true;
}
