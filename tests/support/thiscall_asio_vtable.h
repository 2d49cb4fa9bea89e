/* The driver object's table of methods as a driver compiled with the platform's C++ compiler
 * presents it, declared in C with every calling convention written out: IUnknown's three
 * methods stdcall, then the driver's 21 methods thiscall (the object in ECX, the callee pops
 * the stack arguments), and the host's callbacks cdecl. It deliberately shares nothing with
 * the filter's own declaration of the interface, so that a mistake there cannot be repeated
 * here. The records are declared to the extent this test driver uses them.
 *
 * On x86-64 the three conventions are one and the macros are empty. */
#ifndef THISCALL_ASIO_VTABLE_H
#define THISCALL_ASIO_VTABLE_H

#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__i386__)
#define TA_THISCALL __attribute__((thiscall))
#define TA_STDCALL __attribute__((stdcall))
#define TA_CDECL __attribute__((cdecl))
#else
#define TA_THISCALL
#define TA_STDCALL
#define TA_CDECL
#endif

#pragma pack(push, 4)

typedef struct TaBufferInfo {
    int32_t isInput;
    int32_t channelNum;
    void *buffers[2];
} TaBufferInfo;

typedef struct TaChannelInfo {
    int32_t channel;
    int32_t isInput;
    int32_t isActive;
    int32_t channelGroup;
    int32_t type;
    char name[32];
} TaChannelInfo;

typedef struct TaClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    int32_t isCurrentSource;
    char name[32];
} TaClockSource;

/* 64-bit values as two 32-bit halves, the high one first. */
typedef struct TaWide {
    uint32_t hi;
    uint32_t lo;
} TaWide;

typedef struct TaTime {
    int32_t reserved[4];
    double speed;
    TaWide systemTime;
    TaWide samplePosition;
    double sampleRate;
    uint32_t flags;
    char reserved2[12];
    double timeCodeSpeed;
    TaWide timeCodeSamples;
    uint32_t timeCodeFlags;
    char future[64];
} TaTime;

typedef struct TaCallbacks {
    void(TA_CDECL *bufferSwitch)(int32_t half, int32_t directProcess);
    void(TA_CDECL *sampleRateDidChange)(double rate);
    int32_t(TA_CDECL *asioMessage)(int32_t selector, int32_t value, void *message, double *opt);
    TaTime *(TA_CDECL *bufferSwitchTimeInfo)(TaTime *time, int32_t half, int32_t directProcess);
} TaCallbacks;

#pragma pack(pop)

typedef struct TaDriver TaDriver; /* any object whose first member is the table below */

typedef struct TaDriverVtbl {
    HRESULT(TA_STDCALL *QueryInterface)(TaDriver *self, const IID *iid, void **out);
    ULONG(TA_STDCALL *AddRef)(TaDriver *self);
    ULONG(TA_STDCALL *Release)(TaDriver *self);
    int32_t(TA_THISCALL *init)(TaDriver *self, void *sysHandle);
    void(TA_THISCALL *getDriverName)(TaDriver *self, char *name);
    int32_t(TA_THISCALL *getDriverVersion)(TaDriver *self);
    void(TA_THISCALL *getErrorMessage)(TaDriver *self, char *text);
    int32_t(TA_THISCALL *start)(TaDriver *self);
    int32_t(TA_THISCALL *stop)(TaDriver *self);
    int32_t(TA_THISCALL *getChannels)(TaDriver *self, int32_t *inputs, int32_t *outputs);
    int32_t(TA_THISCALL *getLatencies)(TaDriver *self, int32_t *input, int32_t *output);
    int32_t(TA_THISCALL *getBufferSize)(TaDriver *self, int32_t *minSize, int32_t *maxSize, int32_t *preferred,
                                        int32_t *granularity);
    int32_t(TA_THISCALL *canSampleRate)(TaDriver *self, double rate);
    int32_t(TA_THISCALL *getSampleRate)(TaDriver *self, double *rate);
    int32_t(TA_THISCALL *setSampleRate)(TaDriver *self, double rate);
    int32_t(TA_THISCALL *getClockSources)(TaDriver *self, TaClockSource *clocks, int32_t *count);
    int32_t(TA_THISCALL *setClockSource)(TaDriver *self, int32_t reference);
    int32_t(TA_THISCALL *getSamplePosition)(TaDriver *self, TaWide *position, TaWide *systemTime);
    int32_t(TA_THISCALL *getChannelInfo)(TaDriver *self, TaChannelInfo *info);
    int32_t(TA_THISCALL *createBuffers)(TaDriver *self, TaBufferInfo *infos, int32_t count, int32_t frames,
                                        TaCallbacks *callbacks);
    int32_t(TA_THISCALL *disposeBuffers)(TaDriver *self);
    int32_t(TA_THISCALL *controlPanel)(TaDriver *self);
    int32_t(TA_THISCALL *future)(TaDriver *self, int32_t selector, void *opt);
    int32_t(TA_THISCALL *outputReady)(TaDriver *self);
} TaDriverVtbl;

struct TaDriver {
    const TaDriverVtbl *vtbl;
};

#ifdef __cplusplus
}
#endif

#endif
