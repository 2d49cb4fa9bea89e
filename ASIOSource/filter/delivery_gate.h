// The gate between the driver's callback thread and the filter's state changes.
//
// The driver delivers buffers on its own thread while the filter's Pause and Stop hold the
// filter lock and start or stop that driver; a driver's stop waits for the callback in
// progress. So a delivery must never wait for the filter lock, and must never wait for a
// sample or for downstream in a way that a state change cannot end. The gate, not the filter
// lock, tells a delivery whether it may go on:
//   closed   the filter is stopped or stopping: a delivery is refused at once;
//   opening  Pause has started capture but has not yet committed the allocator: a delivery
//            waits until Pause has decided, so a buffer that arrives meanwhile still goes
//            downstream once Pause has finished. A delivery on the pausing thread itself (a
//            driver that calls back from inside its start) cannot wait for that thread and
//            is refused;
//   open     the pin is active: a delivery goes on without any lock.
// The gate has its own mutex, held only for the state change itself and for the wait while
// opening; no other lock is ever taken under it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class DeliveryGate {
public:
    enum class State { closed, opening, open };

    // Pause is about to start capture on this thread: deliveries from other threads wait for
    // open() or close().
    void beginOpening();
    // The pin is active: waiting and later deliveries go on.
    void open();
    // The filter stops (or Pause failed): waiting and later deliveries are refused.
    void close();

    // Called by each delivery. Returns true when the delivery may go on; waits only while
    // the gate is opening.
    bool admit();

    State state() const { return m_state.load(std::memory_order_acquire); }

private:
    void set(State state);

    std::atomic<State> m_state{State::closed};
    std::thread::id m_opener;  // the thread in Pause while opening; guarded by m_mutex
    std::mutex m_mutex;
    std::condition_variable m_decided;
};
