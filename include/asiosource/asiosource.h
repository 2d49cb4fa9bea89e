/*
 * ASIOSource: the public interface of the ASIO live audio source filter for DirectShow.
 *
 * ASIOSource.dll is an in-process COM server. A host creates the filter with
 *
 *     CoCreateInstance(&CLSID_ASIOSource, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, &filter)
 *
 * (or binds a moniker of the audio capture category, which names the driver too), asks it for
 * the interfaces below, adds it to a filter graph and connects its one output pin, "Audio out",
 * which delivers interleaved PCM, one time-stamped media sample per hardware buffer.
 *
 * This header is usable from C and C++ with any Windows compiler (MSVC, clang-cl, mingw-w64).
 * It needs only the system's COM declarations, which it includes.
 *
 * Identifiers: in C++17 and later they are defined here (inline constexpr). In C and in older
 * C++, they are declared with DEFINE_GUID: define them in exactly one source file by including
 * <initguid.h> before this header there.
 *
 * Interfaces are declared in the DECLARE_INTERFACE style of the platform headers: C++ sees
 * abstract classes, C sees a vtable (p->lpVtbl->Method(p, ...)) and, with COBJMACROS defined as
 * for the system's interfaces, the IPLASIOSourceFilter_Method(p, ...) macros.
 * The order of the methods is a binary contract: methods are only ever added at the end, and
 * a method once published keeps its slot.
 *
 * Threads: the filter is free-threaded. Its methods may be called from any thread that has
 * initialised COM; calls that change the selection or the format are serialised with the
 * filter's state changes (Stop, Pause, Run). The driver's own real-time thread never waits for
 * any of these calls.
 */
#ifndef ASIOSOURCE_ASIOSOURCE_H
#define ASIOSOURCE_ASIOSOURCE_H

#ifdef _WIN32
#include <objbase.h>
#else
/* The project's own build on other systems: its stand-ins for the COM declarations. */
#include "platform/platform.h"
#endif

#if defined(__cplusplus) && (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#define ASIOSOURCE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define ASIOSOURCE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#endif

/* The filter's class: {CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1} */
ASIOSOURCE_GUID(CLSID_ASIOSource,
                0xCBCF4192, 0xD7A7, 0x4AE3, 0x9D, 0xE2, 0x1E, 0x08, 0x24, 0x1A, 0xA5, 0xE1);

/*
 * The filter's property page: {5B0C8E2A-3F41-4C7D-9A6E-2D84B1F0C3A7}. The filter's
 * ISpecifyPropertyPages names it; OleCreatePropertyFrame shows it (driver, channels, format,
 * the driver's control panel and the running stream's figures).
 */
ASIOSOURCE_GUID(CLSID_ASIOSourcePropertyPage,
                0x5B0C8E2A, 0x3F41, 0x4C7D, 0x9A, 0x6E, 0x2D, 0x84, 0xB1, 0xF0, 0xC3, 0xA7);
/* IPLASIOSourceFilter: {AF6BF8C9-8889-436C-A7AB-0C2E3FD91E27} */
ASIOSOURCE_GUID(IID_IPLASIOSourceFilter,
                0xAF6BF8C9, 0x8889, 0x436C, 0xA7, 0xAB, 0x0C, 0x2E, 0x3F, 0xD9, 0x1E, 0x27);

/*
 * Why capture could not start, or why a running stream ended. When starting capture fails
 * (Pause or Run from the stopped state) or a run ends on its own, the filter sends
 * EC_ERRORABORT to its graph's event sink (IMediaEventSink) with one of these as the first
 * parameter; hosts read it with IMediaEvent::GetEvent. Pause itself still succeeds in these
 * cases, except for ASIOSOURCE_E_DRIVER_IN_USE and ASIOSOURCE_E_RATE_IN_USE, which Pause also
 * returns.
 *
 * Several sources of one process share a driver: the first to start opens it on all of its
 * inputs, the others join it with their own channel range and format, and the last to stop
 * releases it. They share its rate and buffer size. Sources on different drivers run side
 * by side, up to eight drivers at once.
 */
#define ASIOSOURCE_E_NO_DRIVER_SELECTED ((HRESULT)0x80040A01L)      /* SetDriver was never called */
#define ASIOSOURCE_E_DRIVER_LIST_UNAVAILABLE ((HRESULT)0x80040A02L) /* the installed drivers cannot be read */
#define ASIOSOURCE_E_DRIVER_NOT_FOUND ((HRESULT)0x80040A03L)        /* no driver of that name could be loaded */
#define ASIOSOURCE_E_INIT_REFUSED ((HRESULT)0x80040A04L)            /* the driver did not initialise */
#define ASIOSOURCE_E_SETTINGS_UNREADABLE ((HRESULT)0x80040A05L)     /* channels, buffer sizes or rate unusable */
#define ASIOSOURCE_E_BUFFERS_REFUSED ((HRESULT)0x80040A06L)         /* the driver refused its buffers */
#define ASIOSOURCE_E_START_REFUSED ((HRESULT)0x80040A07L)           /* the driver did not start */
#define ASIOSOURCE_E_UNSUPPORTED_SAMPLE_TYPE ((HRESULT)0x80040A08L) /* the driver runs, its samples cannot be converted */
/* No place is left: eight drivers already run in the process, or sixteen sources of the
 * process already capture from this driver. GetLastRunError says which. */
#define ASIOSOURCE_E_DRIVER_IN_USE ((HRESULT)0x80040A09L)
/* The driver would not run at the rate of the source's format, at the start or after a reset;
 * GetLastRunError names both rates. */
#define ASIOSOURCE_E_RATE_REFUSED ((HRESULT)0x80040A0AL)
/* The driver no longer has the inputs that the source's format and first input take, at the
 * start or after a reset; GetLastRunError names the inputs. */
#define ASIOSOURCE_E_FORMAT_CHANGED ((HRESULT)0x80040A0BL)
#define ASIOSOURCE_E_DRIVER_SILENT ((HRESULT)0x80040A0CL)           /* the driver stopped calling back */
/* The device runs for other sources of the process at another rate than this source's format
 * asks; IAMStreamConfig::SetFormat returns it too while they run. GetLastRunError names the
 * device's rate. */
#define ASIOSOURCE_E_RATE_IN_USE ((HRESULT)0x80040A0DL)
/* The driver did not start while another driver of the process runs; the other goes on. */
#define ASIOSOURCE_E_NOT_BESIDE_OTHERS ((HRESULT)0x80040A0EL)
/* The driver asked to be restarted too often (a sixth restart within 10 seconds); the run
 * ends rather than restart it again. */
#define ASIOSOURCE_E_TOO_MANY_RESTARTS ((HRESULT)0x80040A0FL)
/* The session host process that ran the driver for this source ended (the driver faulted, or
 * the process was ended), or its channel broke; the next Pause starts a new one. */
#define ASIOSOURCE_E_HOST_ENDED ((HRESULT)0x80040A10L)

#if defined(__cplusplus) && !defined(CINTERFACE)
#if defined(_MSC_VER)
struct __declspec(uuid("AF6BF8C9-8889-436C-A7AB-0C2E3FD91E27")) IPLASIOSourceFilter;
#endif
#endif

/*
 * IPLASIOSourceFilter: selects the ASIO driver the filter captures from. Its one method
 * follows IUnknown's three (slot 3); this layout is fixed.
 */
#undef INTERFACE
#define INTERFACE IPLASIOSourceFilter
DECLARE_INTERFACE_(IPLASIOSourceFilter, IUnknown)
{
    /* IUnknown */
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    /*
     * SetDriver: selects the ASIO driver by its display name, a NUL-terminated narrow string:
     * the description under HKLM\SOFTWARE\ASIO, cut to 28 characters and "..." from 32
     * characters on, as the driver lists of the filter and of asiorecord show it.
     *
     * The filter loads the driver, reads its input channel count and rate, and releases it
     * again; the call blocks while the driver initialises. A driver whose class is registered
     * "Apartment" (as most are) is created on the calling thread when that thread is in a
     * single-threaded apartment, otherwise on a single-threaded apartment thread of the
     * filter's own, so hosts in the multithreaded apartment load it as well. The output
     * pin's format becomes that channel count (at most 32), 16 bits, 44100 Hz when the driver
     * accepts it, else the driver's rate. A format chosen through the pin's IAMStreamConfig
     * and the first input set through IPLASIOSourceConfig go back to these defaults. A host that
     * has connected the pin reconnects it to take the new format.
     *
     * States: only while the filter is stopped.
     * Threads: any thread, in either apartment; serialised with Stop, Pause and Run.
     * Results:
     *   S_OK               the name is selected. Also when no installed driver carries the name
     *                      or the driver does not initialise: the format then stays as it was,
     *                      and capture from that name fails when the filter leaves the stopped
     *                      state.
     *   other failures     the driver is installed, but its object could not be created: the
     *                      HRESULT of the creation. The name is kept, the format stays as it was,
     *                      and the next SetDriver with the same name tries again.
     *   E_POINTER          name is NULL.
     *   VFW_E_NOT_STOPPED  the filter is paused or running; nothing changed.
     *   E_OUTOFMEMORY      the name could not be stored; nothing changed.
     */
    STDMETHOD(SetDriver)(THIS_ const char *name) PURE;
};
#undef INTERFACE

#if defined(__MINGW32__) && defined(__cplusplus) && !defined(CINTERFACE) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IPLASIOSourceFilter, 0xAF6BF8C9, 0x8889, 0x436C, 0xA7, 0xAB, 0x0C, 0x2E, 0x3F, 0xD9, 0x1E, 0x27)
#endif

#if defined(COBJMACROS) && (!defined(__cplusplus) || defined(CINTERFACE))
#define IPLASIOSourceFilter_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPLASIOSourceFilter_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPLASIOSourceFilter_Release(This) ((This)->lpVtbl->Release(This))
#define IPLASIOSourceFilter_SetDriver(This, name) ((This)->lpVtbl->SetDriver(This, name))
#endif

/* IPLASIOSourceConfig: {E1D67666-A5C2-4E37-AC1E-54BCD58401D7} */
ASIOSOURCE_GUID(IID_IPLASIOSourceConfig,
                0xE1D67666, 0xA5C2, 0x4E37, 0xAC, 0x1E, 0x54, 0xBC, 0xD5, 0x84, 0x01, 0xD7);

#if defined(__cplusplus) && !defined(CINTERFACE)
#if defined(_MSC_VER)
struct __declspec(uuid("E1D67666-A5C2-4E37-AC1E-54BCD58401D7")) IPLASIOSourceConfig;
#endif
#endif

/*
 * PLASIODriverFacts: what the filter read from the selected driver when it was selected.
 * Counts and sizes are channels or frames as the driver reported them; each array holds the
 * number of entries its count says, the rest are zero.
 */
typedef struct PLASIODriverFacts {
    char name[32];              /* the driver's own name, NUL-terminated */
    LONG driverVersion;
    LONG inputChannels;
    LONG outputChannels;
    LONG sampleRate;            /* Hz, truncated: the driver's rate once selected; 0 when it is no
                                 * positive number a LONG holds */
    LONG acceptedRateCount;
    LONG acceptedRates[16];     /* of 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200,
                                   96000, 176400 and 192000 Hz, those it accepts, lowest first */
    LONG minBufferFrames;
    LONG maxBufferFrames;
    LONG preferredBufferFrames; /* one buffer of this size is one media sample */
    LONG bufferGranularity;
    LONG inputLatencyFrames;
    LONG outputLatencyFrames;
    LONG inputSampleTypeCount;  /* inputChannels, at most 32 */
    LONG inputSampleTypes[32];  /* the ASIO sample type code of each input */
} PLASIODriverFacts;

/*
 * How the output pin stamps its samples (SetTimeStampMode).
 *   PLASIO_TIMESTAMPS_SAMPLE_COUNT  each sample lasts one buffer's duration from the run's
 *                                   start on: the sound card's own time, which drifts from a
 *                                   graph that runs on another clock by the card's error.
 *   PLASIO_TIMESTAMPS_GRAPH_CLOCK   each sample starts at the graph's stream time at which its
 *                                   first frame was captured, and stops where the next one
 *                                   starts; media times count frames. Stays on the graph's
 *                                   clock whatever clock that is.
 * On the filter's own clock both give samples of the same durations.
 */
#define PLASIO_TIMESTAMPS_SAMPLE_COUNT 0
#define PLASIO_TIMESTAMPS_GRAPH_CLOCK 1

/*
 * PLASIOClockStatistics: the driver's timing as the filter measures it, for the current run
 * (or the last one once stopped).
 */
typedef struct PLASIOClockStatistics {
    LONG timingKnown;       /* 1 once the driver's timing of the run has been measured */
    LONG fromTimeRecords;   /* 1: from the driver's sample positions and system times;
                               0: from the instants of the buffer switches */
    double driverRatePpm;   /* the driver's sample rate against the system clock, ppm */
    double jitterMicroseconds; /* smoothed RMS jitter of the driver's reported times */
    LONGLONG timingUpdates; /* buffers measured since the run started */
} PLASIOClockStatistics;

/*
 * What the filter has done with the buffers of the current run, or of the last one once the
 * filter has stopped. The driver's thread converts each hardware buffer into a slot of a ring
 * that the output pin owns; the pin's delivery thread delivers the slots downstream. A buffer
 * is captured when the driver's thread offered it to the ring, dropped when the ring was full
 * (the next delivered sample then carries the discontinuity flag, and its times show the gap).
 */
typedef struct ASIOSourceDeliveryStatistics {
    LONGLONG buffersCaptured;   /* offered to the ring: queued or dropped */
    LONGLONG buffersDelivered;  /* delivered downstream with success */
    LONGLONG buffersDropped;    /* dropped because the ring was full */
    LONGLONG driverLostBuffers; /* buffers the driver lost: skipped by its sample positions, or
                                   uncounted there while its system time shows them; -1: not known */
    LONG ringSlots;             /* slots of the ring, one hardware buffer each */
    LONG ringHighWater;         /* most slots queued at once */
} ASIOSourceDeliveryStatistics;

/*
 * IPLASIOSourceConfig: the capture configuration beyond the output format, which the output
 * pin's IAMStreamConfig chooses (rate, channel count, sample size). Methods follow IUnknown's
 * three in this order; later ones are only ever appended.
 */
#undef INTERFACE
#define INTERFACE IPLASIOSourceConfig
DECLARE_INTERFACE_(IPLASIOSourceConfig, IUnknown)
{
    /* IUnknown */
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    /*
     * SetFirstInputChannel: the driver input (from 0) that becomes the output's first channel;
     * the output's channel count of inputs from there on are captured. While no format has
     * been chosen through IAMStreamConfig, the format takes all inputs from this one on (at
     * most 32). Selecting a driver sets it back to 0.
     *
     * States: only while the filter is stopped.
     * Results:
     *   S_OK                     the range starts at `channel`.
     *   E_INVALIDARG             the driver has no such input, or the chosen format's channels
     *                            do not fit from there on; nothing changed.
     *   VFW_E_NOT_STOPPED        the filter is paused or running; nothing changed.
     *   VFW_E_ALREADY_CONNECTED  the format would change under a connection; nothing changed.
     */
    STDMETHOD(SetFirstInputChannel)(THIS_ LONG channel) PURE;

    /* GetFirstInputChannel: the first input of the range. S_OK, E_POINTER. */
    STDMETHOD(GetFirstInputChannel)(THIS_ LONG *channel) PURE;

    /*
     * GetDriverFacts: the selected driver's facts, read when it was selected (nothing is
     * loaded by this call). S_OK; E_POINTER; E_FAIL, with the record zeroed, when no driver
     * has been selected or the selected one could not be read.
     */
    STDMETHOD(GetDriverFacts)(THIS_ PLASIODriverFacts *facts) PURE;

    /*
     * ShowDriverControlPanel: opens the selected driver's own settings. While the filter is
     * stopped the driver is loaded for the call and released after it (a driver whose panel
     * stays open after the call returns closes it then); while this filter captures, the
     * running driver is asked. A rate or buffer size changed there applies from the next
     * selection of the driver.
     * Results: S_OK; E_NOTIMPL when the driver has no panel; E_FAIL when it cannot be loaded
     * or refuses; VFW_E_WRONG_STATE while another filter captures.
     */
    STDMETHOD(ShowDriverControlPanel)(THIS) PURE;

    /*
     * SetClockOffered: whether QueryInterface answers IReferenceClock, which a filter graph
     * asks when it chooses its clock. Offered by default: a graph with the filter then runs on
     * the sound card's clock. Turn it off for a graph that must run on another clock (a video
     * renderer's, for instance); then consider PLASIO_TIMESTAMPS_GRAPH_CLOCK. A clock already
     * handed out stays valid. Results: S_OK.
     */
    STDMETHOD(SetClockOffered)(THIS_ BOOL offered) PURE;
    /* GetClockOffered: S_OK; E_POINTER. */
    STDMETHOD(GetClockOffered)(THIS_ BOOL *offered) PURE;

    /*
     * SetTimeStampMode: PLASIO_TIMESTAMPS_SAMPLE_COUNT (the default) or
     * PLASIO_TIMESTAMPS_GRAPH_CLOCK. Graph-clock times need the graph to have a clock.
     * States: only while the filter is stopped.
     * Results: S_OK; E_INVALIDARG for another value; VFW_E_NOT_STOPPED.
     */
    STDMETHOD(SetTimeStampMode)(THIS_ LONG mode) PURE;
    /* GetTimeStampMode: S_OK; E_POINTER. */
    STDMETHOD(GetTimeStampMode)(THIS_ LONG *mode) PURE;

    /* GetClockStatistics: any time, any thread. S_OK; E_POINTER. */
    STDMETHOD(GetClockStatistics)(THIS_ PLASIOClockStatistics *statistics) PURE;

    /*
     * GetLastRunError: why the last start of capture failed or the last run ended on its own
     * (the HRESULT that EC_ERRORABORT carried, one of the ASIOSOURCE_E_ codes) and a sentence
     * that says so, NUL-terminated and cut to `textBytes`. S_OK and an empty text until then.
     * `text` may be NULL (or `textBytes` 0) to read the code alone.
     * Results: S_OK; E_POINTER when `result` is NULL.
     */
    STDMETHOD(GetLastRunError)(THIS_ HRESULT *result, char *text, LONG textBytes) PURE;

    /*
     * SetRingDuration: how much audio the delivery ring holds, in milliseconds (default 2000,
     * at least two hardware buffers whatever is set). The driver's thread queues each buffer
     * there and the pin's own thread delivers it, so downstream may stall this long without a
     * buffer being lost. The ring is allocated when the filter pauses, so a new duration takes
     * effect at the next start.
     * States: only while the filter is stopped.
     * Results: S_OK; E_INVALIDARG for 0 or more than 60000; VFW_E_NOT_STOPPED.
     */
    STDMETHOD(SetRingDuration)(THIS_ ULONG milliseconds) PURE;

    /* GetRingDuration: the duration set. S_OK; E_POINTER. */
    STDMETHOD(GetRingDuration)(THIS_ ULONG *milliseconds) PURE;

    /*
     * GetDeliveryStatistics: the counts of the current or last run, from any thread at any
     * time. S_OK; E_POINTER.
     */
    STDMETHOD(GetDeliveryStatistics)(THIS_ ASIOSourceDeliveryStatistics *statistics) PURE;

    /*
     * GetSelectedDriver: the name SetDriver last selected (as it was given, NUL-terminated,
     * cut to size - 1 characters), or "" when none was. Any state, any thread.
     * Results: S_OK; E_POINTER when name is NULL or size is below 1.
     */
    STDMETHOD(GetSelectedDriver)(THIS_ char *name, LONG size) PURE;
};
#undef INTERFACE

#if defined(__MINGW32__) && defined(__cplusplus) && !defined(CINTERFACE) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IPLASIOSourceConfig, 0xE1D67666, 0xA5C2, 0x4E37, 0xAC, 0x1E, 0x54, 0xBC, 0xD5, 0x84, 0x01, 0xD7)
#endif

#if defined(COBJMACROS) && (!defined(__cplusplus) || defined(CINTERFACE))
#define IPLASIOSourceConfig_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPLASIOSourceConfig_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPLASIOSourceConfig_Release(This) ((This)->lpVtbl->Release(This))
#define IPLASIOSourceConfig_SetFirstInputChannel(This, channel) ((This)->lpVtbl->SetFirstInputChannel(This, channel))
#define IPLASIOSourceConfig_GetFirstInputChannel(This, channel) ((This)->lpVtbl->GetFirstInputChannel(This, channel))
#define IPLASIOSourceConfig_GetDriverFacts(This, facts) ((This)->lpVtbl->GetDriverFacts(This, facts))
#define IPLASIOSourceConfig_ShowDriverControlPanel(This) ((This)->lpVtbl->ShowDriverControlPanel(This))
#define IPLASIOSourceConfig_SetClockOffered(This, offered) ((This)->lpVtbl->SetClockOffered(This, offered))
#define IPLASIOSourceConfig_GetClockOffered(This, offered) ((This)->lpVtbl->GetClockOffered(This, offered))
#define IPLASIOSourceConfig_SetTimeStampMode(This, mode) ((This)->lpVtbl->SetTimeStampMode(This, mode))
#define IPLASIOSourceConfig_GetTimeStampMode(This, mode) ((This)->lpVtbl->GetTimeStampMode(This, mode))
#define IPLASIOSourceConfig_GetClockStatistics(This, s) ((This)->lpVtbl->GetClockStatistics(This, s))
#define IPLASIOSourceConfig_GetLastRunError(This, result, text, textBytes) \
    ((This)->lpVtbl->GetLastRunError(This, result, text, textBytes))

#define IPLASIOSourceConfig_SetRingDuration(This, ms) ((This)->lpVtbl->SetRingDuration(This, ms))
#define IPLASIOSourceConfig_GetRingDuration(This, ms) ((This)->lpVtbl->GetRingDuration(This, ms))
#define IPLASIOSourceConfig_GetDeliveryStatistics(This, s) ((This)->lpVtbl->GetDeliveryStatistics(This, s))
#define IPLASIOSourceConfig_GetSelectedDriver(This, name, size) ((This)->lpVtbl->GetSelectedDriver(This, name, size))
#endif

/* IPLASIOSourceConfig2: {35981B5A-1978-41C0-925D-48ADAC632177} */
ASIOSOURCE_GUID(IID_IPLASIOSourceConfig2,
                0x35981B5A, 0x1978, 0x41C0, 0x92, 0x5D, 0x48, 0xAD, 0xAC, 0x63, 0x21, 0x77);

#if defined(__cplusplus) && !defined(CINTERFACE)
#if defined(_MSC_VER)
struct __declspec(uuid("35981B5A-1978-41C0-925D-48ADAC632177")) IPLASIOSourceConfig2;
#endif
#endif

/*
 * Where the filter's driver session runs (SetSessionHost).
 *   PLASIO_SESSIONS_USER_DEFAULT  as the user's registry value says: HKEY_CURRENT_USER
 *                                 "Software\ASIOSource", DWORD "SessionHost", 0 in process,
 *                                 1 (or absent) in the session host. The default.
 *   PLASIO_SESSIONS_HOST          in ASIOSourceHost.exe, the session host beside the filter's
 *                                 DLL, which one driver session serves to every program of
 *                                 the user at once; a driver that faults ends only the host.
 *   PLASIO_SESSIONS_IN_PROCESS    in this program's own process, as before the host existed.
 * When the session host cannot be started or refuses the program, a run asked for there runs in
 * process, and GetLastRunError answers S_OK with a sentence that says why. The driver's facts
 * are read when it is selected (SetDriver, or the binding of its capture device), in the
 * place the user's value names.
 */
#define PLASIO_SESSIONS_USER_DEFAULT 0
#define PLASIO_SESSIONS_HOST 1
#define PLASIO_SESSIONS_IN_PROCESS 2

/*
 * IPLASIOSourceConfig2: IPLASIOSourceConfig and the place of the driver session. Methods follow
 * IPLASIOSourceConfig's in this order; later ones are only ever appended.
 */
#undef INTERFACE
#define INTERFACE IPLASIOSourceConfig2
DECLARE_INTERFACE_(IPLASIOSourceConfig2, IPLASIOSourceConfig)
{
    /* IUnknown */
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    /* IPLASIOSourceConfig */
    STDMETHOD(SetFirstInputChannel)(THIS_ LONG channel) PURE;
    STDMETHOD(GetFirstInputChannel)(THIS_ LONG *channel) PURE;
    STDMETHOD(GetDriverFacts)(THIS_ PLASIODriverFacts *facts) PURE;
    STDMETHOD(ShowDriverControlPanel)(THIS) PURE;
    STDMETHOD(SetClockOffered)(THIS_ BOOL offered) PURE;
    STDMETHOD(GetClockOffered)(THIS_ BOOL *offered) PURE;
    STDMETHOD(SetTimeStampMode)(THIS_ LONG mode) PURE;
    STDMETHOD(GetTimeStampMode)(THIS_ LONG *mode) PURE;
    STDMETHOD(GetClockStatistics)(THIS_ PLASIOClockStatistics *statistics) PURE;
    STDMETHOD(GetLastRunError)(THIS_ HRESULT *result, char *text, LONG textBytes) PURE;
    STDMETHOD(SetRingDuration)(THIS_ ULONG milliseconds) PURE;
    STDMETHOD(GetRingDuration)(THIS_ ULONG *milliseconds) PURE;
    STDMETHOD(GetDeliveryStatistics)(THIS_ ASIOSourceDeliveryStatistics *statistics) PURE;
    STDMETHOD(GetSelectedDriver)(THIS_ char *name, LONG size) PURE;

    /*
     * SetSessionHost: PLASIO_SESSIONS_USER_DEFAULT, PLASIO_SESSIONS_HOST or
     * PLASIO_SESSIONS_IN_PROCESS, from the next start on.
     * States: only while the filter is stopped.
     * Results: S_OK; E_INVALIDARG for another value; VFW_E_NOT_STOPPED.
     */
    STDMETHOD(SetSessionHost)(THIS_ LONG mode) PURE;
    /* GetSessionHost: the mode set. S_OK; E_POINTER. */
    STDMETHOD(GetSessionHost)(THIS_ LONG *mode) PURE;
};
#undef INTERFACE

#if defined(__MINGW32__) && defined(__cplusplus) && !defined(CINTERFACE) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IPLASIOSourceConfig2, 0x35981B5A, 0x1978, 0x41C0, 0x92, 0x5D, 0x48, 0xAD, 0xAC, 0x63, 0x21, 0x77)
#endif

#if defined(COBJMACROS) && (!defined(__cplusplus) || defined(CINTERFACE))
#define IPLASIOSourceConfig2_SetSessionHost(This, mode) ((This)->lpVtbl->SetSessionHost(This, mode))
#define IPLASIOSourceConfig2_GetSessionHost(This, mode) ((This)->lpVtbl->GetSessionHost(This, mode))
#endif

#endif /* ASIOSOURCE_ASIOSOURCE_H */
