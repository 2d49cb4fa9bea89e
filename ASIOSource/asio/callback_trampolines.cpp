/*
 * Gives each session slot its own set of plain callback functions, because a driver passes no
 * context that would tell sessions apart. The slot is fixed at compile time as a template
 * argument, and each function looks up its session with it and forwards the call. A constant table
 * built from these sets answers lookups at run time.
 */
#include "ASIOSource/asio/callback_trampolines.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "ASIOSource/asio/driver_session.h"

#include <array>
#include <utility>

namespace {

template <int32_t Slot> struct Trampolines {
    static void ASIO_HOST_CALLBACK bufferSwitch(int32_t index, ASIOBool)
    {
        sessionBufferSwitch(sessionAt(Slot), index);
    }
    static void ASIO_HOST_CALLBACK sampleRateDidChange(ASIOSampleRate rate)
    {
        sessionSampleRateDidChange(sessionAt(Slot), rate);
    }
    static int32_t ASIO_HOST_CALLBACK asioMessage(int32_t selector, int32_t value, void *, double *)
    {
        return sessionAsioMessage(sessionAt(Slot), selector, value);
    }
    static ASIOTime *ASIO_HOST_CALLBACK bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool)
    {
        return sessionBufferSwitchTimeInfo(sessionAt(Slot), params, index);
    }
    static constexpr ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};
};

// The first place's are the free callbacks of buffer_switch.h, which tests also call by hand.
template <> struct Trampolines<0> {
    static constexpr ASIOCallbacks callbacks{::bufferSwitch, ::sampleRateDidChange, ::asioMessage,
                                             ::bufferSwitchTimeInfo};
};

template <int32_t... Slots> constexpr auto makeTable(std::integer_sequence<int32_t, Slots...>)
{
    // The pack expands in order from 0, so a set's index in the table equals its slot.
    return std::array<ASIOCallbacks, sizeof...(Slots)>{Trampolines<Slots>::callbacks...};
}

}  // namespace

ASIOCallbacks sessionCallbacks(int32_t slot)
{
    static constexpr auto table = makeTable(std::make_integer_sequence<int32_t, kMaxSessions>{});
    // A slot out of range, negative ones included, gets a set of null callbacks instead of
    // indexing past the table.
    return slot >= 0 && slot < kMaxSessions ? table[static_cast<size_t>(slot)] : ASIOCallbacks{};
}
