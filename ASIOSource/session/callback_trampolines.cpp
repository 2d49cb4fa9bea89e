#include "ASIOSource/session/callback_trampolines.h"

#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/driver_session.h"

#include <array>
#include <utility>

namespace {

// Each call counts itself in and goes on only while its generation is the session's current one.
template <int32_t TableIndex, int32_t Generation> struct Trampolines {
    static void ASIO_HOST_CALLBACK bufferSwitch(int32_t index, ASIOBool)
    {
        SessionStream &stream = sessionAt(TableIndex).stream;
        CallbackEntry entry(stream, Generation);
        if (entry.current())
            sessionBufferSwitch(stream, index);
    }
    static void ASIO_HOST_CALLBACK sampleRateDidChange(ASIOSampleRate rate)
    {
        SessionStream &stream = sessionAt(TableIndex).stream;
        CallbackEntry entry(stream, Generation);
        if (entry.current())
            sessionSampleRateDidChange(stream, rate);
    }
    static int32_t ASIO_HOST_CALLBACK asioMessage(int32_t selector, int32_t value, void *, double *)
    {
        SessionStream &stream = sessionAt(TableIndex).stream;
        CallbackEntry entry(stream, Generation);
        return entry.current() ? sessionAsioMessage(stream, selector, value) : 0;
    }
    static ASIOTime *ASIO_HOST_CALLBACK bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool)
    {
        SessionStream &stream = sessionAt(TableIndex).stream;
        CallbackEntry entry(stream, Generation);
        return entry.current() ? sessionBufferSwitchTimeInfo(stream, params, index) : nullptr;
    }
    static constexpr ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};
};

// The first session's first generation are the free callbacks of callback_trampolines.h, which
// forward to the same functions.
template <int32_t TableIndex, int32_t Generation> constexpr ASIOCallbacks callbacksOf()
{
    if constexpr (TableIndex == 0 && Generation == 0)
        return ASIOCallbacks{::bufferSwitch, ::sampleRateDidChange, ::asioMessage, ::bufferSwitchTimeInfo};
    else
        return Trampolines<TableIndex, Generation>::callbacks;
}

template <int32_t TableIndex, int32_t... Generations>
constexpr auto makeGenerations(std::integer_sequence<int32_t, Generations...>)
{
    return std::array<ASIOCallbacks, sizeof...(Generations)>{callbacksOf<TableIndex, Generations>()...};
}

template <int32_t... TableIndices> constexpr auto makeTable(std::integer_sequence<int32_t, TableIndices...>)
{
    return std::array<std::array<ASIOCallbacks, kCallbackGenerations>, sizeof...(TableIndices)>{
        makeGenerations<TableIndices>(std::make_integer_sequence<int32_t, kCallbackGenerations>{})...};
}

}  // namespace

ASIOCallbacks sessionCallbacks(int32_t tableIndex, int32_t generation)
{
    static constexpr auto table = makeTable(std::make_integer_sequence<int32_t, kMaxSessions>{});
    if (tableIndex < 0 || tableIndex >= kMaxSessions || generation < 0 || generation >= kCallbackGenerations)
        return ASIOCallbacks{};
    return table[static_cast<size_t>(tableIndex)][static_cast<size_t>(generation)];
}

void bufferSwitch(int32_t index, ASIOBool directProcess)
{
    Trampolines<0, 0>::bufferSwitch(index, directProcess);
}

ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool directProcess)
{
    return Trampolines<0, 0>::bufferSwitchTimeInfo(params, index, directProcess);
}

void sampleRateDidChange(ASIOSampleRate rate)
{
    Trampolines<0, 0>::sampleRateDidChange(rate);
}

int32_t asioMessage(int32_t selector, int32_t value, void *message, double *opt)
{
    return Trampolines<0, 0>::asioMessage(selector, value, message, opt);
}
