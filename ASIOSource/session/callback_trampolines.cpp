#include "ASIOSource/session/callback_trampolines.h"

#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/driver_session.h"

#include <array>
#include <utility>

namespace {

// Each call counts itself in and goes on only while its generation is the place's current one.
template <int32_t Slot, int32_t Generation> struct Trampolines {
    static void ASIO_HOST_CALLBACK bufferSwitch(int32_t index, ASIOBool)
    {
        DriverSession &session = sessionAt(Slot);
        CallbackEntry entry(session, Generation);
        if (entry.current())
            sessionBufferSwitch(session, index);
    }
    static void ASIO_HOST_CALLBACK sampleRateDidChange(ASIOSampleRate rate)
    {
        DriverSession &session = sessionAt(Slot);
        CallbackEntry entry(session, Generation);
        if (entry.current())
            sessionSampleRateDidChange(session, rate);
    }
    static int32_t ASIO_HOST_CALLBACK asioMessage(int32_t selector, int32_t value, void *, double *)
    {
        DriverSession &session = sessionAt(Slot);
        CallbackEntry entry(session, Generation);
        return entry.current() ? sessionAsioMessage(session, selector, value) : 0;
    }
    static ASIOTime *ASIO_HOST_CALLBACK bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool)
    {
        DriverSession &session = sessionAt(Slot);
        CallbackEntry entry(session, Generation);
        return entry.current() ? sessionBufferSwitchTimeInfo(session, params, index) : nullptr;
    }
    static constexpr ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};
};

// The first place's first generation are the free callbacks of buffer_switch.h, which tests
// also call by hand; they make the same check.
template <> struct Trampolines<0, 0> {
    static constexpr ASIOCallbacks callbacks{::bufferSwitch, ::sampleRateDidChange, ::asioMessage,
                                             ::bufferSwitchTimeInfo};
};

template <int32_t Slot, int32_t... Generations>
constexpr auto makeGenerations(std::integer_sequence<int32_t, Generations...>)
{
    return std::array<ASIOCallbacks, sizeof...(Generations)>{Trampolines<Slot, Generations>::callbacks...};
}

template <int32_t... Slots> constexpr auto makeTable(std::integer_sequence<int32_t, Slots...>)
{
    return std::array<std::array<ASIOCallbacks, kCallbackGenerations>, sizeof...(Slots)>{
        makeGenerations<Slots>(std::make_integer_sequence<int32_t, kCallbackGenerations>{})...};
}

}  // namespace

ASIOCallbacks sessionCallbacks(int32_t slot, int32_t generation)
{
    static constexpr auto table = makeTable(std::make_integer_sequence<int32_t, kMaxSessions>{});
    if (slot < 0 || slot >= kMaxSessions || generation < 0 || generation >= kCallbackGenerations)
        return ASIOCallbacks{};
    return table[static_cast<size_t>(slot)][static_cast<size_t>(generation)];
}
