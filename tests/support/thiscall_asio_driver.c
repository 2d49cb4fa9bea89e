/* The thiscall test driver: see thiscall_asio_driver.h. */
#include "tests/support/thiscall_asio_driver.h"
#include "tests/support/thiscall_asio_vtable.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Result codes, callback selectors, time flags and limits used below. The three Valid values are
   single bits, so together they make 7. kMaxEntries allows each channel one entry. */
enum {
    kOk = 0,
    kSuccess = 0x3f4847a0,
    kNotPresent = -1000,
    kHwMalfunction = -999,
    kInvalidParameter = -998,
    kInvalidMode = -997,
    kSpNotAdvancing = -996,
    kNoClock = -995,
    kNoMemory = -994,
    kSelectorSupported = 1,
    kSupportsTimeInfo = 7,
    kSystemTimeValid = 1,
    kSamplePositionValid = 2,
    kSampleRateValid = 4,
    kMagic = 0x54414452,
    kMaxEntries = TA_INPUTS + TA_OUTPUTS,
};

/* Serves both as the class id and as the interface id that driverQueryInterface answers. */
static const CLSID kClassId = {0x210e61d5, 0x429a, 0x4ebc, {0x87, 0xb1, 0x01, 0xe2, 0xc2, 0x70, 0x61, 0x85}};
static const IID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kClassFactoryId = {0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

static HMODULE g_module;
static LONG g_objects; /* driver objects alive plus class-factory locks */

/* base must stay first, because methods receive a TaDriver pointer and cast it to Driver. A
   non-null storage means buffers exist, and a non-null thread means streaming. The stream thread
   reads the entries, frames and callbacks without a lock, so they may change only while it is not
   running. */
typedef struct Driver {
    TaDriver base;
    uint32_t magic;
    LONG references;
    double rate;
    int32_t frames;
    int32_t entryCount;
    TaBufferInfo entries[kMaxEntries];
    int32_t *storage; /* two halves of `frames` words per entry */
    TaCallbacks *callbacks;
    int useTimeInfo;
    HANDLE thread;
    volatile LONG stopRequested;
    volatile LONG buffersDone; /* buffers whose callback has returned */
    TaTime time;
} Driver;

/* A null pointer or a wrong mark gives NULL, which methods answer with TA_WRONG_OBJECT, or by
   writing nothing when they return void. This exposes a self argument that arrived in the wrong
   place. */
static Driver *driverOf(TaDriver *self) {
    Driver *d = (Driver *)self;
    return d != NULL && d->magic == kMagic ? d : NULL;
}

/* Lets a test compute the expected input from channel and frame alone. Unsigned arithmetic wraps
   without undefined overflow: channel 0 gives 0 at frame 0 and 2654435761 at frame 1, which reads
   as -1640531535 when signed. Only the frame's low 32 bits count. */
static int32_t pattern(int32_t channel, uint64_t frame) {
    return (int32_t)((uint32_t)frame * 2654435761u + (uint32_t)channel * 1779033703u);
}

static void copyText(char *to, size_t size, const char *text) {
    strncpy(to, text, size - 1);
    /* strncpy leaves no terminator when the text fills the space, so the last byte is set here. */
    to[size - 1] = '\0';
}

/* Splits 0x100000002 into hi 1 and lo 2. */
static void setWide(TaWide *to, uint64_t value) {
    to->hi = (uint32_t)(value >> 32);
    to->lo = (uint32_t)value;
}

static int64_t nowNanoseconds(void) {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    /* Computed in double because the integer product would overflow: at a 10 MHz counter, 64
       signed bits last only about 15 minutes of uptime. */
    return (int64_t)((double)counter.QuadPart * 1e9 / (double)frequency.QuadPart);
}

/* Plays the sound card: when each buffer falls due it fills the inputs, calls the host and counts
   the buffer as done, until stopThread sets stopRequested. */
static DWORD WINAPI streamThread(void *parameter) {
    Driver *d = (Driver *)parameter;
    const int64_t start = nowNanoseconds();
    for (uint64_t n = 0; !d->stopRequested; ++n) {
        /* Reckoned from start and not from the previous buffer, so delays do not add up. At 48000
           Hz and 480 frames, buffer 0 is due at once and buffer 3 after 30 ms. */
        const int64_t due = start + (int64_t)((double)n * d->frames * 1e9 / d->rate);
        /* Short sleeps keep a stop request from waiting a whole buffer. A late buffer skips the
           loop and goes out immediately. */
        while (!d->stopRequested && nowNanoseconds() < due)
            Sleep(1);
        if (d->stopRequested)
            break;
        /* The halves alternate: with 480 frames, buffer 3 uses half 1 and starts at frame 1440. */
        const int32_t half = (int32_t)(n & 1);
        const uint64_t first = n * (uint64_t)d->frames;
        for (int32_t e = 0; e < d->entryCount; ++e) {
            /* Output buffers are the host's to fill, so they are left alone. */
            if (!d->entries[e].isInput)
                continue;
            int32_t *words = (int32_t *)d->entries[e].buffers[half];
            for (int32_t k = 0; k < d->frames; ++k)
                words[k] = pattern(d->entries[e].channelNum, first + (uint64_t)k);
        }
        if (d->useTimeInfo) {
            /* Cleared each time so that nothing the host wrote there carries over to the next
               buffer. */
            memset(&d->time, 0, sizeof d->time);
            d->time.speed = 1.0;
            setWide(&d->time.systemTime, (uint64_t)nowNanoseconds());
            setWide(&d->time.samplePosition, first);
            d->time.sampleRate = d->rate;
            d->time.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
            d->callbacks->bufferSwitchTimeInfo(&d->time, half, 0);
        } else {
            d->callbacks->bufferSwitch(half, 0);
        }
        /* Counted after the callback, so the reported position covers only buffers the host has
           finished with. */
        InterlockedIncrement(&d->buffersDone);
    }
    return 0;
}

/* Returns only after a running callback has come back, so the caller may then free the buffers. It
   must not run on the stream thread, which would wait for itself. Without a thread it does
   nothing. */
static void stopThread(Driver *d) {
    if (d->thread == NULL)
        return;
    InterlockedExchange(&d->stopRequested, 1);
    WaitForSingleObject(d->thread, INFINITE);
    CloseHandle(d->thread);
    d->thread = NULL;
}

/* The thread must be stopped first, since it writes into storage. The null storage lets
   driverCreateBuffers succeed again and makes driverStart refuse. */
static void freeBuffers(Driver *d) {
    free(d->storage);
    d->storage = NULL;
    d->entryCount = 0;
    d->callbacks = NULL;
}

/* IUnknown, stdcall. */

static HRESULT TA_STDCALL driverQueryInterface(TaDriver *self, const IID *iid, void **out) {
    if (out == NULL)
        return E_POINTER;
    /* ASIO defines no interface id of its own; hosts ask for the driver's class id instead. */
    if (IsEqualGUID(iid, &kUnknownId) || IsEqualGUID(iid, &kClassId)) {
        self->vtbl->AddRef(self);
        *out = self;
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}

static ULONG TA_STDCALL driverAddRef(TaDriver *self) { return (ULONG)InterlockedIncrement(&((Driver *)self)->references); }

static ULONG TA_STDCALL driverRelease(TaDriver *self) {
    Driver *d = (Driver *)self;
    const LONG left = InterlockedDecrement(&d->references);
    if (left == 0) {
        /* A host may drop its last reference while streaming, so the thread ends before its
           buffers and the object are freed. The mark is cleared before the memory goes. */
        stopThread(d);
        freeBuffers(d);
        d->magic = 0;
        free(d);
        InterlockedDecrement(&g_objects);
    }
    return (ULONG)left;
}

/* The driver's methods, thiscall. */

static int32_t TA_THISCALL driverInit(TaDriver *self, void *sysHandle) {
    (void)sysHandle;
    /* Init answers a truth value, so success is 1 here and not kOk. */
    return driverOf(self) != NULL ? 1 : TA_WRONG_OBJECT;
}

static void TA_THISCALL driverGetDriverName(TaDriver *self, char *name) {
    /* The caller's buffer must hold 32 bytes, terminator included; driverGetErrorMessage needs 124
       in the same way. */
    if (driverOf(self) != NULL)
        copyText(name, 32, TA_DRIVER_NAME);
}

static int32_t TA_THISCALL driverGetDriverVersion(TaDriver *self) {
    return driverOf(self) != NULL ? TA_DRIVER_VERSION : TA_WRONG_OBJECT;
}

static void TA_THISCALL driverGetErrorMessage(TaDriver *self, char *text) {
    if (driverOf(self) != NULL)
        copyText(text, 124, TA_ERROR_MESSAGE);
}

static int32_t TA_THISCALL driverStart(TaDriver *self) {
    Driver *d = driverOf(self);
    if (d == NULL)
        return TA_WRONG_OBJECT;
    /* Starting needs buffers and no running stream, so a second start is refused. */
    if (d->storage == NULL || d->thread != NULL)
        return kInvalidMode;
    /* An earlier stop leaves stopRequested at 1, which would end the new thread at once. Resetting
       buffersDone restarts the position at zero. */
    d->stopRequested = 0;
    d->buffersDone = 0;
    d->thread = CreateThread(NULL, 0, streamThread, d, 0, NULL);
    return d->thread != NULL ? kOk : kHwMalfunction;
}

static int32_t TA_THISCALL driverStop(TaDriver *self) {
    Driver *d = driverOf(self);
    if (d == NULL)
        return TA_WRONG_OBJECT;
    /* Stopping an idle driver also succeeds, and the buffers stay for another start. */
    stopThread(d);
    return kOk;
}

static int32_t TA_THISCALL driverGetChannels(TaDriver *self, int32_t *inputs, int32_t *outputs) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    *inputs = TA_INPUTS;
    *outputs = TA_OUTPUTS;
    return kOk;
}

static int32_t TA_THISCALL driverGetLatencies(TaDriver *self, int32_t *input, int32_t *output) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    *input = TA_INPUT_LATENCY;
    *output = TA_OUTPUT_LATENCY;
    return kOk;
}

static int32_t TA_THISCALL driverGetBufferSize(TaDriver *self, int32_t *minSize, int32_t *maxSize, int32_t *preferred,
                                               int32_t *granularity) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    *minSize = TA_MIN_SIZE;
    *maxSize = TA_MAX_SIZE;
    *preferred = TA_PREFERRED_SIZE;
    *granularity = TA_GRANULARITY;
    return kOk;
}

static int32_t TA_THISCALL driverCanSampleRate(TaDriver *self, double rate) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    return rate == TA_RATE || rate == TA_OTHER_RATE ? kOk : kNoClock;
}

static int32_t TA_THISCALL driverGetSampleRate(TaDriver *self, double *rate) {
    Driver *d = driverOf(self);
    if (d == NULL)
        return TA_WRONG_OBJECT;
    *rate = d->rate;
    return kOk;
}

static int32_t TA_THISCALL driverSetSampleRate(TaDriver *self, double rate) {
    Driver *d = driverOf(self);
    if (d == NULL)
        return TA_WRONG_OBJECT;
    if (rate != TA_RATE && rate != TA_OTHER_RATE)
        return kNoClock;
    d->rate = rate;
    return kOk;
}

static int32_t TA_THISCALL driverGetClockSources(TaDriver *self, TaClockSource *clocks, int32_t *count) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    /* count carries the array's room in and the number of clocks written out, so it must be at
       least 1. */
    if (clocks == NULL || count == NULL || *count < 1)
        return kInvalidParameter;
    memset(clocks, 0, sizeof *clocks);
    /* -1 says that the clock belongs to no channel or group, where the zero left by memset would
       name one. */
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = 1;
    copyText(clocks->name, sizeof clocks->name, "Internal");
    *count = 1;
    return kOk;
}

static int32_t TA_THISCALL driverSetClockSource(TaDriver *self, int32_t reference) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    return reference == 0 ? kOk : kInvalidParameter;
}

static int32_t TA_THISCALL driverGetSamplePosition(TaDriver *self, TaWide *position, TaWide *systemTime) {
    Driver *d = driverOf(self);
    if (d == NULL)
        return TA_WRONG_OBJECT;
    /* The position exists only between start and stop. */
    if (d->thread == NULL)
        return kSpNotAdvancing;
    /* Three finished buffers of 480 frames give position 1440. It moves in whole buffers, while
       the system time is that of this call. */
    setWide(position, (uint64_t)d->buffersDone * (uint64_t)d->frames);
    setWide(systemTime, (uint64_t)nowNanoseconds());
    return kOk;
}

static int32_t TA_THISCALL driverGetChannelInfo(TaDriver *self, TaChannelInfo *info) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    /* isInput and channel are the caller's question; the other fields are the answer. */
    const int32_t count = info->isInput ? TA_INPUTS : TA_OUTPUTS;
    if (info->channel < 0 || info->channel >= count)
        return kInvalidParameter;
    info->isActive = 0;
    /* A channel is active when the current buffers include it, so before driverCreateBuffers and
       after driverDisposeBuffers none is. */
    for (int32_t e = 0; e < ((Driver *)self)->entryCount; ++e) {
        const TaBufferInfo *entry = &((Driver *)self)->entries[e];
        /* Comparing with zero on both sides makes any two non-zero isInput values agree. */
        if ((entry->isInput != 0) == (info->isInput != 0) && entry->channelNum == info->channel)
            info->isActive = 1;
    }
    info->channelGroup = 0;
    info->type = TA_SAMPLE_TYPE;
    /* Names count from 1, so input channel 0 is "In 1". */
    snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "In" : "Out", (int)info->channel + 1);
    return kOk;
}

static int plainCallbacksWanted(void) {
    char value[16];
    const DWORD length = GetEnvironmentVariableA("THISCALL_ASIO_CALLBACKS", value, sizeof value);
    /* The length is 0 for an unset variable and the needed size when value is too small, so the
       text is compared only when it was really written. */
    return length > 0 && length < sizeof value && strcmp(value, "plain") == 0;
}

/* Checks all arguments before allocating, so a refused call leaves the host's array and the driver
   as they were. */
static int32_t TA_THISCALL driverCreateBuffers(TaDriver *self, TaBufferInfo *infos, int32_t count, int32_t frames,
                                               TaCallbacks *callbacks) {
    Driver *d = driverOf(self);
    if (d == NULL)
        return TA_WRONG_OBJECT;
    if (d->storage != NULL)
        return kInvalidMode;
    if (infos == NULL || callbacks == NULL || callbacks->bufferSwitch == NULL || count < 1 || count > kMaxEntries || frames < TA_MIN_SIZE ||
        frames > TA_MAX_SIZE)
        return kInvalidParameter;
    for (int32_t e = 0; e < count; ++e) {
        const int32_t limit = infos[e].isInput ? TA_INPUTS : TA_OUTPUTS;
        if (infos[e].channelNum < 0 || infos[e].channelNum >= limit)
            return kInvalidParameter;
    }
    /* One zeroed block serves all entries, so outputs are silent until the host writes them. */
    d->storage = (int32_t *)calloc((size_t)count * 2u * (size_t)frames, sizeof(int32_t));
    if (d->storage == NULL)
        return kNoMemory;
    for (int32_t e = 0; e < count; ++e) {
        /* With 480 frames, entry 1 gets its half 0 at word 960 and its half 1 at word 1440. */
        for (int half = 0; half < 2; ++half)
            infos[e].buffers[half] = d->storage + ((size_t)e * 2u + (size_t)half) * (size_t)frames;
        /* Copied after the pointers are filled in, because the stream thread takes them from this
           copy and the host's array may be gone by then. */
        d->entries[e] = infos[e];
    }
    d->entryCount = count;
    d->frames = frames;
    /* Only the pointer is kept, so the host's callback table must stay valid until the buffers are
       disposed of. */
    d->callbacks = callbacks;
    /* Time info needs two answers of 1: that the host knows the selector, then that it wants the
       call. The environment setting skips both questions, so a test can force plain bufferSwitch. */
    d->useTimeInfo = !plainCallbacksWanted() && callbacks->asioMessage != NULL &&
                     callbacks->asioMessage(kSelectorSupported, kSupportsTimeInfo, NULL, NULL) == 1 &&
                     callbacks->asioMessage(kSupportsTimeInfo, 0, NULL, NULL) == 1;
    return kOk;
}

static int32_t TA_THISCALL driverDisposeBuffers(TaDriver *self) {
    Driver *d = driverOf(self);
    if (d == NULL)
        return TA_WRONG_OBJECT;
    if (d->storage == NULL)
        return kInvalidMode;
    /* Disposing while streaming is allowed, because the thread is ended here first. */
    stopThread(d);
    freeBuffers(d);
    return kOk;
}

static int32_t TA_THISCALL driverControlPanel(TaDriver *self) { return driverOf(self) != NULL ? kOk : TA_WRONG_OBJECT; }

/* Echoes the selector through opt, so a test sees that both arguments arrived. Success is kSuccess
   here, not kOk. */
static int32_t TA_THISCALL driverFuture(TaDriver *self, int32_t selector, void *opt) {
    if (driverOf(self) == NULL)
        return TA_WRONG_OBJECT;
    if (opt == NULL)
        return kInvalidParameter;
    *(int32_t *)opt = selector;
    return kSuccess;
}

static int32_t TA_THISCALL driverOutputReady(TaDriver *self) { return driverOf(self) != NULL ? kOk : TA_WRONG_OBJECT; }

/* Callers reach methods by slot position, so this order must match TaDriverVtbl. The first three
   are stdcall and the rest thiscall. */
static const TaDriverVtbl kDriverVtbl = {
    driverQueryInterface, driverAddRef,           driverRelease,         driverInit,
    driverGetDriverName,  driverGetDriverVersion, driverGetErrorMessage, driverStart,
    driverStop,           driverGetChannels,      driverGetLatencies,    driverGetBufferSize,
    driverCanSampleRate,  driverGetSampleRate,    driverSetSampleRate,   driverGetClockSources,
    driverSetClockSource, driverGetSamplePosition, driverGetChannelInfo, driverCreateBuffers,
    driverDisposeBuffers, driverControlPanel,     driverFuture,          driverOutputReady,
};

/* The class object, stdcall like every COM interface. */

typedef struct Factory Factory;
/* The slots follow IClassFactory, since COM callers use the object as one. */
typedef struct FactoryVtbl {
    HRESULT(TA_STDCALL *QueryInterface)(Factory *self, const IID *iid, void **out);
    ULONG(TA_STDCALL *AddRef)(Factory *self);
    ULONG(TA_STDCALL *Release)(Factory *self);
    HRESULT(TA_STDCALL *CreateInstance)(Factory *self, void *outer, const IID *iid, void **out);
    HRESULT(TA_STDCALL *LockServer)(Factory *self, BOOL lock);
} FactoryVtbl;
struct Factory {
    const FactoryVtbl *vtbl;
};

static HRESULT TA_STDCALL factoryQueryInterface(Factory *self, const IID *iid, void **out) {
    if (out == NULL)
        return E_POINTER;
    if (IsEqualGUID(iid, &kUnknownId) || IsEqualGUID(iid, &kClassFactoryId)) {
        *out = self;
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}

/* The factory is a static object that is never freed, so the counts are constants and do not enter
   g_objects. */
static ULONG TA_STDCALL factoryAddRef(Factory *self) {
    (void)self;
    return 2;
}

static ULONG TA_STDCALL factoryRelease(Factory *self) {
    (void)self;
    return 1;
}

static HRESULT TA_STDCALL factoryCreateInstance(Factory *self, void *outer, const IID *iid, void **out) {
    (void)self;
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (outer != NULL)
        return CLASS_E_NOAGGREGATION;
    Driver *d = (Driver *)calloc(1, sizeof(Driver));
    if (d == NULL)
        return E_OUTOFMEMORY;
    d->base.vtbl = &kDriverVtbl;
    d->magic = kMagic;
    /* The creator's reference keeps the driver alive through the query and is then dropped.
       Success leaves the caller's single reference; an unknown iid leaves none, so driverRelease
       frees the driver and undoes the g_objects increment. */
    d->references = 1;
    d->rate = TA_RATE;
    InterlockedIncrement(&g_objects);
    const HRESULT hr = driverQueryInterface(&d->base, iid, out);
    driverRelease(&d->base);
    return hr;
}

/* A lock keeps DllCanUnloadNow at S_FALSE even with no driver alive; each lock needs its unlock. */
static HRESULT TA_STDCALL factoryLockServer(Factory *self, BOOL lock) {
    (void)self;
    if (lock)
        InterlockedIncrement(&g_objects);
    else
        InterlockedDecrement(&g_objects);
    return S_OK;
}

static const FactoryVtbl kFactoryVtbl = {factoryQueryInterface, factoryAddRef, factoryRelease, factoryCreateInstance,
                                         factoryLockServer};
static Factory g_factory = {&kFactoryVtbl};

/* The module's exports. */

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
    (void)reserved;
    /* Kept so that DllRegisterServer can ask for this module's own path and not the host
       program's. */
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(const CLSID *clsid, const IID *iid, void **out) {
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (!IsEqualGUID(clsid, &kClassId))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factoryQueryInterface(&g_factory, iid, out);
}

HRESULT WINAPI DllCanUnloadNow(void) { return g_objects == 0 ? S_OK : S_FALSE; }

#define TA_CLASS_KEY "CLSID\\" TA_CLSID_TEXT
#define TA_ASIO_KEY "SOFTWARE\\ASIO\\" TA_DRIVER_NAME

/* Creates or opens the key and writes one or two texts. A null name1 means the key's default
   value; a null name2 means there is no second text. */
static LONG writeKey(HKEY root, const char *path, const char *name1, const char *text1, const char *name2,
                     const char *text2) {
    HKEY key = NULL;
    LONG err = RegCreateKeyExA(root, path, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    if (err != ERROR_SUCCESS)
        return err;
    /* REG_SZ data includes its terminating zero, hence the added 1. */
    err = RegSetValueExA(key, name1, 0, REG_SZ, (const BYTE *)text1, (DWORD)strlen(text1) + 1);
    if (err == ERROR_SUCCESS && name2 != NULL)
        err = RegSetValueExA(key, name2, 0, REG_SZ, (const BYTE *)text2, (DWORD)strlen(text2) + 1);
    RegCloseKey(key);
    return err;
}

HRESULT WINAPI DllRegisterServer(void) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(g_module, path, sizeof path);
    /* A length equal to the buffer size means that the path was cut short, and a cut path must not
       be registered. */
    if (length == 0 || length >= sizeof path)
        return E_FAIL;
    /* COM finds the module through the two class keys; ASIO hosts list drivers from the third. The
       first error skips the remaining keys and is returned. */
    LONG err = writeKey(HKEY_CLASSES_ROOT, TA_CLASS_KEY, NULL, TA_DRIVER_NAME, NULL, NULL);
    if (err == ERROR_SUCCESS)
        err = writeKey(HKEY_CLASSES_ROOT, TA_CLASS_KEY "\\InprocServer32", NULL, path, "ThreadingModel", "Both");
    if (err == ERROR_SUCCESS)
        err = writeKey(HKEY_LOCAL_MACHINE, TA_ASIO_KEY, "CLSID", TA_CLSID_TEXT, "Description", TA_DRIVER_NAME);
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err);
}

HRESULT WINAPI DllUnregisterServer(void) {
    /* RegDeleteKeyA refuses a key that has subkeys, so InprocServer32 comes before its parent. */
    static const struct {
        HKEY root;
        const char *path;
    } keys[] = {{HKEY_LOCAL_MACHINE, TA_ASIO_KEY},
                {HKEY_CLASSES_ROOT, TA_CLASS_KEY "\\InprocServer32"},
                {HKEY_CLASSES_ROOT, TA_CLASS_KEY}};
    HRESULT result = S_OK;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        const LONG err = RegDeleteKeyA(keys[i].root, keys[i].path);
        /* A key already gone counts as removed, so unregistering twice succeeds. Other errors do
           not stop the loop, and the last one is returned. */
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
            result = HRESULT_FROM_WIN32(err);
    }
    return result;
}
