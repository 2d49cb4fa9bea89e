// Builds the driver list over a registry tree generated from the input, then loads every
// entry by its display name and some names of the input's own, checking the list's
// invariants after each step. A fake driver is installed once, so that class identifiers in
// the tree can name a driver that really loads.
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/driver/driver_list.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "tests/support/fake_asio_driver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each input first becomes a registry tree, then a DriverList is built over it and driven through
// loads and removals, with checkList walking the linked entries after construction and after each
// load. The fake driver and this program's path are set once in LLVMFuzzerInitialize and serve
// every input. The registry, currentDriver and the fake's call log outlive a single input, so
// LLVMFuzzerTestOneInput clears or resets them to keep inputs independent.
FakeAsioDriver *fake = nullptr;
std::string executable;

// Aborts instead of returning an error, so the fuzzer keeps the input that broke the rule; unlike
// assert, it also works when NDEBUG is defined.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "driver list invariant broken: %s\n", what);
        std::abort();
    }
}

// Stores exactly bytes.size() bytes, so a terminator is stored only when the caller put one into
// the string. A null name sets the key's default value.
void writeValue(HKEY root, const std::string &path, const char *name, DWORD type, const std::string &bytes)
{
    HKEY key = nullptr;
    // An existing key is opened, so two drivers with the same generated name share one key and the
    // later value wins. c_str() also ends the path at an embedded NUL: "a\0b" creates the key "a".
    if (RegCreateKeyA(root, path.c_str(), &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(bytes.data()), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

// A value as text with its terminator, without it, as a number, or as raw bytes.
void writeFuzzedValue(FuzzedDataProvider &data, HKEY root, const std::string &path, const char *name,
                      const std::string &text)
{
    switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0:
        writeValue(root, path, name, REG_SZ, text + '\0');
        break;
    case 1:
        // The size leaves the terminator out: "abc" is stored as 3 bytes here and as 4 in case 0,
        // so a reader cannot count on finding a NUL.
        writeValue(root, path, name, REG_SZ, text);
        break;
    case 2: {
        uint32_t number = data.ConsumeIntegral<uint32_t>();
        writeValue(root, path, name, REG_DWORD, std::string(reinterpret_cast<const char *>(&number), sizeof number));
        break;
    }
    case 3:
        writeValue(root, path, name, REG_BINARY, data.ConsumeRandomLengthString(600));
        break;
    default:
        break;  // no value
    }
}

std::string classIdText(FuzzedDataProvider &data)
{
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return fake->classIdText();
    case 1: {
        // Changes the case of single letters, so the text differs from the fake's while naming the
        // same class. Once the input runs out, ConsumeBool gives false and the remaining letters
        // stay as they are.
        std::string text = fake->classIdText();
        for (char &c : text)
            c = static_cast<char>(data.ConsumeBool() ? std::tolower(static_cast<unsigned char>(c)) : c);
        return text;
    }
    default:
        return data.ConsumeRandomLengthString(300);
    }
}

void generateTree(FuzzedDataProvider &data)
{
    int drivers = data.ConsumeIntegralInRange(0, 6);
    for (int d = 0; d < drivers && data.remaining_bytes() > 0; ++d) {
        std::string key = "software\\asio\\" + data.ConsumeRandomLengthString(150);
        // The same text goes into the clsid value and into the server path below, so the two agree
        // unless writeFuzzedValue stores the value in another form or omits it.
        std::string classId = classIdText(data);
        writeFuzzedValue(data, HKEY_LOCAL_MACHINE, key, "clsid", classId);
        if (data.ConsumeBool())
            writeFuzzedValue(data, HKEY_LOCAL_MACHINE, key, "description", data.ConsumeRandomLengthString(300));

        std::string server = "CLSID\\" + classId + "\\InprocServer32";
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0:
            writeFuzzedValue(data, HKEY_CLASSES_ROOT, server, nullptr, executable);
            break;
        case 1:
            writeFuzzedValue(data, HKEY_CLASSES_ROOT, server, nullptr, data.ConsumeRandomLengthString(700));
            break;
        case 2:
            // Writes only the class key's own default value, so the class exists but gets no
            // InprocServer32 key from this driver.
            writeValue(HKEY_CLASSES_ROOT, "CLSID\\" + classId, nullptr, REG_SZ, std::string("no server") + '\0');
            break;
        default:
            break;
        }
    }
}

void checkList(const DriverList &list)
{
    int32_t count = 0;
    int32_t holding = 0;
    for (const DriverEntry *entry = list.head; entry != nullptr; entry = entry->next, ++count) {
        require(entry->index == count, "indexes run from 0 without gaps");
        // The search is bounded by the array's size, so a name without a terminator is found
        // without reading past it.
        require(std::memchr(entry->name, '\0', sizeof entry->name) != nullptr, "names are terminated");
        if (entry->driver != nullptr) {
            ++holding;
            // Checked in one direction only: an entry with a driver must be the current one, but a
            // current entry without a driver passes.
            require(entry->index == list.currentIndex, "only the current entry holds a driver");
            require(currentDriver == entry->driver, "currentDriver is the loaded entry's driver");
        }
    }
    require(count == list.driverCount, "driverCount counts the entries");
    require(holding <= 1, "at most one entry holds a driver");
    // For an empty list driverCount is 0, so -1 is the one value that passes.
    require(list.currentIndex >= -1 && list.currentIndex < list.driverCount, "currentIndex names an entry or none");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char path[MAX_PATH] = {};
    // Arguments are evaluated before assign runs, so path is already filled when it is copied. A
    // failed call returns 0 and leaves executable empty.
    executable.assign(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    fake = new FakeAsioDriver("Fuzz ASIO");
    // Answers each message box at once, so no input waits for a user.
    platform::testing::setMessageBoxHandler([](const platform::testing::MessageBoxCall &) { return IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    platform::testing::clearRegistry();
    generateTree(data);

    DriverList *list = new DriverList();
    checkList(*list);
    require(list->currentIndex == -1, "a new list has nothing loaded");

    std::vector<std::string> names;
    for (DriverEntry *entry = list->head; entry != nullptr; entry = entry->next) {
        char shown[kDisplayNameBytes];
        displayName(entry->name, shown);
        // Strictly less, because the terminator needs the last byte.
        require(std::strlen(shown) < kDisplayNameBytes, "display names fit their buffer");
        names.emplace_back(shown);
    }
    // The generated tree has at most six driver keys, which leaves room for names that may match
    // no entry.
    while (data.remaining_bytes() > 0 && names.size() < 12)
        names.push_back(data.ConsumeRandomLengthString(40));
    for (const std::string &name : names) {
        bool loaded = list->loadDriver(name.c_str());
        checkList(*list);
        if (loaded)
            require(list->currentIndex != -1 && currentDriver != nullptr, "a load that succeeds leaves a driver");
        // Without a removal, the next name is loaded while this driver may still be held, so
        // switching drivers is covered as well as loading from the empty state.
        if (data.ConsumeBool()) {
            list->removeCurrentDriver();
            require(list->currentIndex == -1, "removing leaves nothing loaded");
            // Cleared so that the non-null check after the next successful load cannot be met by a
            // pointer left from the removed driver.
            currentDriver = nullptr;
        }
    }
    // The last driver may still be loaded here, so the list must be deleted before the fake's live
    // objects are counted.
    delete list;
    currentDriver = nullptr;
    require(fake->objectsAlive() == 0, "the list releases every driver it created");
    // The fake lives on between inputs, so its call log would otherwise keep growing.
    fake->clearCalls();
    return 0;
}
