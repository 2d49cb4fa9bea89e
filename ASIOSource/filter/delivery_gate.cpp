/*
 * Lets driver deliveries through or turns them away by one state value, which is read without a
 * lock unless the gate is opening.
 */
#include "ASIOSource/filter/delivery_gate.h"

void DeliveryGate::beginOpening()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_opener = std::this_thread::get_id();
    }
    set(State::opening);
}

void DeliveryGate::open() { set(State::open); }

void DeliveryGate::close() { set(State::closed); }

void DeliveryGate::set(State state)
{
    {
        // The state is atomic, yet it is stored under the mutex so that the change cannot fall
        // between a waiter's check and its sleep, which would lose the wakeup.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_state.store(state, std::memory_order_release);
    }
    m_decided.notify_all();
}

bool DeliveryGate::admit()
{
    // The common case, once per driver buffer: no lock on the real-time thread.
    State state = m_state.load(std::memory_order_acquire);
    if (state != State::opening)
        return state == State::open;

    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_state.load(std::memory_order_relaxed) == State::opening && m_opener == std::this_thread::get_id())
        return false;
    m_decided.wait(guard, [this] { return m_state.load(std::memory_order_relaxed) != State::opening; });
    return m_state.load(std::memory_order_relaxed) == State::open;
}
