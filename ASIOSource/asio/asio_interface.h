// Declarations of the ASIO driver interface as drivers implement it: the records, the
// sample-type and message codes, the host callbacks and the IASIO COM interface.
// Every record uses 4-byte packing; the static assertions at the end pin the layout
// that compiled drivers depend on, for 64-bit and for 32-bit pointers.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

// Calling conventions as drivers are compiled. A driver declares IASIO's methods as plain C++
// virtual functions: on 32-bit x86 they use the compiler's member-function convention,
// thiscall (this in ECX, the callee pops the arguments), not COM's stdcall; IUnknown's three
// stay stdcall. The host's callbacks are plain C functions. x86-64 has one convention.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ASIO_DRIVER_METHOD __attribute__((thiscall))
#define ASIO_HOST_CALLBACK __attribute__((cdecl))
#else
#define ASIO_DRIVER_METHOD
#define ASIO_HOST_CALLBACK
#endif

typedef int32_t ASIOBool;
typedef int32_t ASIOError;
typedef int32_t ASIOSampleType;
typedef double ASIOSampleRate;

enum : ASIOBool { ASIOFalse = 0, ASIOTrue = 1 };

enum : ASIOError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3f4847a0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40,
};

// Selectors of the host's asioMessage callback.
enum : int32_t {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
    kAsioMMCCommand = 9,
    kAsioSupportsInputMonitor = 10,
};

#pragma pack(push, 4)

struct ASIODriverInfo {
    int32_t asioVersion;
    int32_t driverVersion;
    char name[32];
    char errorMessage[124];
    void *sysRef;
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    int32_t channelNum;
    void *buffers[2];
};

struct ASIOChannelInfo {
    int32_t channel;
    ASIOBool isInput;
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

// 64-bit sample positions and system times as two 32-bit halves.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};
typedef ASIOSamples ASIOTimeStamp;

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    uint32_t flags;
    char reserved[12];
};

// AsioTimeInfo.flags: which of its fields the driver filled in.
enum : uint32_t { kSystemTimeValid = 0x1, kSamplePositionValid = 0x2 };

// The 64-bit value of a position or time that the driver hands over as two halves.
inline int64_t asioSamplesValue(const ASIOSamples &value)
{
    return static_cast<int64_t>((static_cast<uint64_t>(value.hi) << 32) | value.lo);
}

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct ASIOTime {
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOCallbacks {
    void(ASIO_HOST_CALLBACK *bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void(ASIO_HOST_CALLBACK *sampleRateDidChange)(ASIOSampleRate sRate);
    int32_t(ASIO_HOST_CALLBACK *asioMessage)(int32_t selector, int32_t value, void *message, double *opt);
    ASIOTime *(ASIO_HOST_CALLBACK *bufferSwitchTimeInfo)(ASIOTime *params, int32_t doubleBufferIndex,
                                                         ASIOBool directProcess);
};

#pragma pack(pop)

// The driver object. Drivers are created with CoCreateInstance, passing the driver's class
// identifier as both the class and the interface identifier. Its slots follow IUnknown's three
// in this order.
struct IASIO : public IUnknown {
    virtual ASIOBool ASIO_DRIVER_METHOD init(void *sysHandle) = 0;
    virtual void ASIO_DRIVER_METHOD getDriverName(char *name) = 0;
    virtual int32_t ASIO_DRIVER_METHOD getDriverVersion() = 0;
    virtual void ASIO_DRIVER_METHOD getErrorMessage(char *string) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD start() = 0;
    virtual ASIOError ASIO_DRIVER_METHOD stop() = 0;
    virtual ASIOError ASIO_DRIVER_METHOD getChannels(int32_t *numInputChannels, int32_t *numOutputChannels) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD getLatencies(int32_t *inputLatency, int32_t *outputLatency) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize,
                                                      int32_t *granularity) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD getSampleRate(ASIOSampleRate *sampleRate) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD getClockSources(ASIOClockSource *clocks, int32_t *numSources) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD setClockSource(int32_t reference) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD getSamplePosition(ASIOSamples *sPos, ASIOTimeStamp *tStamp) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD getChannelInfo(ASIOChannelInfo *info) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD createBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels,
                                                      int32_t bufferSize, ASIOCallbacks *callbacks) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD disposeBuffers() = 0;
    virtual ASIOError ASIO_DRIVER_METHOD controlPanel() = 0;
    virtual ASIOError ASIO_DRIVER_METHOD future(int32_t selector, void *opt) = 0;
    virtual ASIOError ASIO_DRIVER_METHOD outputReady() = 0;
};

// asio_layout::W(a, b): a with 64-bit pointers, b with 32-bit ones.
static_assert(sizeof(void *) == 8 || sizeof(void *) == 4, "64-bit or 32-bit pointers");
namespace asio_layout {
constexpr size_t W(size_t on64, size_t on32) { return sizeof(void *) == 8 ? on64 : on32; }
}  // namespace asio_layout
static_assert(sizeof(ASIODriverInfo) == asio_layout::W(172, 168), "ASIODriverInfo layout");
static_assert(offsetof(ASIODriverInfo, sysRef) == 164, "ASIODriverInfo.sysRef offset");
static_assert(sizeof(ASIOBufferInfo) == asio_layout::W(24, 16), "ASIOBufferInfo layout");
static_assert(offsetof(ASIOBufferInfo, buffers) == 8, "ASIOBufferInfo.buffers offset");
static_assert(sizeof(ASIOChannelInfo) == 52, "ASIOChannelInfo layout");
static_assert(offsetof(ASIOChannelInfo, type) == 16, "ASIOChannelInfo.type offset");
static_assert(offsetof(ASIOChannelInfo, name) == 20, "ASIOChannelInfo.name offset");
static_assert(sizeof(ASIOClockSource) == 48, "ASIOClockSource layout");
static_assert(sizeof(AsioTimeInfo) == 48, "AsioTimeInfo layout");
static_assert(offsetof(AsioTimeInfo, samplePosition) == 16, "AsioTimeInfo.samplePosition offset");
static_assert(offsetof(AsioTimeInfo, flags) == 32, "AsioTimeInfo.flags offset");
static_assert(sizeof(ASIOTimeCode) == 84, "ASIOTimeCode layout");
static_assert(sizeof(ASIOTime) == 148, "ASIOTime layout");
static_assert(offsetof(ASIOTime, timeInfo) == 16, "ASIOTime.timeInfo offset");
static_assert(offsetof(ASIOTime, timeCode) == 64, "ASIOTime.timeCode offset");
static_assert(sizeof(ASIOCallbacks) == asio_layout::W(32, 16), "ASIOCallbacks layout");
static_assert(offsetof(ASIOCallbacks, bufferSwitchTimeInfo) == asio_layout::W(24, 12), "ASIOCallbacks.bufferSwitchTimeInfo offset");
