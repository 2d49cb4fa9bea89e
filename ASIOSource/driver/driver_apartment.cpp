// The engine's apartment thread. It starts on the first creation that needs it and then waits
// for creations, one at a time, until endDriverApartment; it holds no lock while it creates.
// It pumps no window messages: nothing is marshalled to it, and the objects it creates are
// called on other threads.
#include "ASIOSource/driver/driver_apartment.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The mailbox between a caller and the apartment thread. A caller fills asked and waits;
// serveCreations takes it, creates, fills created and result, and sets answered. Everything below
// mutex is guarded by it, and one condition variable serves both directions, so each wait needs
// its own predicate.
struct ApartmentThread {
    // Taken before mutex wherever both are held; the reverse order could deadlock.
    std::mutex callers;  // one creation at a time, and the start and end of the thread
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool started = false;
    // What CoInitializeEx gave on the thread, valid once started is true.
    HRESULT initialised = S_OK;
    bool ending = false;
    // Points at the waiting caller's own class id, which stays alive because that caller does not
    // return before answered is set.
    const CLSID *asked = nullptr;
    void *created = nullptr;
    HRESULT result = S_OK;
    bool answered = false;
};

// Made by the first creation that needs the thread, and never destroyed: at process exit the
// thread may still wait on it. A module that never needed it leaves nothing behind.
std::atomic<ApartmentThread *> madeApartmentThread{nullptr};

ApartmentThread &apartmentThread()
{
    // The language runs this initialiser once even when several threads arrive together.
    static ApartmentThread *state = [] {
        ApartmentThread *made = new ApartmentThread;
        // Release pairs with the acquire loads in endDriverApartment and driverApartmentRunning,
        // which look here so that asking never makes the state.
        madeApartmentThread.store(made, std::memory_order_release);
        return made;
    }();
    return *state;
}

void serveCreations(ApartmentThread &apartment)
{
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::unique_lock<std::mutex> lock(apartment.mutex);
    apartment.initialised = initialised;
    apartment.started = true;
    apartment.changed.notify_all();
    // A failed initialisation must not be balanced by CoUninitialize, so the thread leaves at
    // once; the caller joins it.
    if (FAILED(initialised))
        return;
    for (;;) {
        apartment.changed.wait(lock, [&] { return apartment.asked != nullptr || apartment.ending; });
        // A request is looked at before ending, so one that is already posted is still served; the
        // loop ends only with none waiting.
        if (apartment.asked == nullptr)
            break;
        // Copied while the lock is held, so the creation below does not depend on the caller's
        // memory.
        const CLSID classId = *apartment.asked;
        lock.unlock();
        void *created = nullptr;
        const HRESULT result = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &created);
        lock.lock();
        apartment.created = created;
        apartment.result = result;
        // Cleared before the next wait, or the same request would be served again.
        apartment.asked = nullptr;
        apartment.answered = true;
        apartment.changed.notify_all();
    }
    lock.unlock();
    CoUninitialize();
}

HRESULT createOnApartmentThread(REFCLSID classId, void **object)
{
    ApartmentThread &apartment = apartmentThread();
    std::lock_guard<std::mutex> serial(apartment.callers);
    std::unique_lock<std::mutex> lock(apartment.mutex);
    // True on the first call, after a start that failed and after endDriverApartment; in each case
    // a fresh thread is started.
    if (!apartment.thread.joinable()) {
        apartment.started = false;
        apartment.ending = false;
        try {
            apartment.thread = std::thread(serveCreations, std::ref(apartment));
        } catch (const std::system_error &) {
            return E_OUTOFMEMORY;
        }
        apartment.changed.wait(lock, [&] { return apartment.started; });
        if (FAILED(apartment.initialised)) {
            const HRESULT refused = apartment.initialised;
            lock.unlock();
            // Joining leaves the thread member not joinable, so the next creation tries again from
            // the start.
            apartment.thread.join();
            return refused;
        }
    }
    apartment.asked = &classId;
    apartment.answered = false;
    apartment.changed.notify_all();
    apartment.changed.wait(lock, [&] { return apartment.answered; });
    *object = apartment.created;
    // The reference now belongs to the caller alone; the shared state keeps no copy of the
    // pointer.
    apartment.created = nullptr;
    return apartment.result;
}

bool inSingleThreadedApartment()
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    // Fails on a thread where COM is not initialised, for example. That counts as not
    // single-threaded, so an "Apartment" class then goes to the engine's thread.
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return false;
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}

bool sameText(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop stops at the shorter text, so equality needs both to end here: "Both" against "Bot"
    // compares 'h' with the terminator and fails.
    return *a == *b;
}

} // namespace

DriverThreading driverThreading(REFCLSID classId)
{
    char path[96];
    // The path always comes to 59 characters, so it fits the buffer with its terminator.
    std::snprintf(path, sizeof path, "CLSID\\{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\\InprocServer32",
                  static_cast<unsigned long>(classId.Data1), classId.Data2, classId.Data3, classId.Data4[0],
                  classId.Data4[1], classId.Data4[2], classId.Data4[3], classId.Data4[4], classId.Data4[5],
                  classId.Data4[6], classId.Data4[7]);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return DriverThreading::mainApartment;
    char model[32] = "";
    DWORD type = REG_NONE;
    // Offers 31 of the 32 bytes, because a registry string may be stored without its terminator;
    // the byte kept back leaves room for the one written below.
    DWORD bytes = sizeof model - 1;
    const LSTATUS read = RegQueryValueExA(key, "ThreadingModel", nullptr, &type, reinterpret_cast<BYTE *>(model), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ)
        return DriverThreading::mainApartment;
    model[bytes < sizeof model ? bytes : sizeof model - 1] = '\0';
    if (sameText(model, "Apartment"))
        return DriverThreading::apartment;
    if (sameText(model, "Both") || sameText(model, "Free") || sameText(model, "Neutral"))
        return DriverThreading::any;
    return DriverThreading::mainApartment;
}

DriverCreation createDriverObject(REFCLSID classId, void **object)
{
    *object = nullptr;
    DriverCreation creation;
    // Only this combination needs the other thread. A caller already in a single-threaded
    // apartment creates the object itself, whatever the class asks for.
    if (driverThreading(classId) == DriverThreading::apartment && !inSingleThreadedApartment()) {
        creation.onApartmentThread = true;
        creation.result = createOnApartmentThread(classId, object);
    } else {
        creation.result = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, object);
    }
    return creation;
}

void endDriverApartment()
{
    ApartmentThread *made = madeApartmentThread.load(std::memory_order_acquire);
    if (made == nullptr)
        return;
    ApartmentThread &apartment = *made;
    std::lock_guard<std::mutex> serial(apartment.callers);
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(apartment.mutex);
        // A thread cannot join itself, so a call made on the apartment thread leaves it running.
        if (!apartment.thread.joinable() || apartment.thread.get_id() == std::this_thread::get_id())
            return;
        apartment.ending = true;
        apartment.changed.notify_all();
        // Moving the handle out under the lock makes the member not joinable, so a later creation
        // starts a new thread.
        ending = std::move(apartment.thread);
    }
    // Joined without mutex, which serveCreations needs to wake and leave its loop. callers stays
    // held, so no new thread starts before this one is gone.
    ending.join();
}

bool driverApartmentRunning()
{
    ApartmentThread *made = madeApartmentThread.load(std::memory_order_acquire);
    if (made == nullptr)
        return false;
    ApartmentThread &apartment = *made;
    std::lock_guard<std::mutex> lock(apartment.mutex);
    // Goes by the handle, so it turns false as soon as endDriverApartment has taken it, even if
    // the join is still going on.
    return apartment.thread.joinable();
}
