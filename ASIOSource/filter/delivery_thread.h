// DeliveryThread: the output pin's own thread, which takes converted buffers from the pin's
// ring and delivers them downstream, so that the driver's thread never waits for a sample or
// for a downstream Receive.
//
// Its life follows the filter's runs. Pause starts it once capture has started. Stop, once the
// driver has stopped, lets it deliver what is still queued for a short while (the pin's
// kDrainLimit), then refuses deliveries (a wait for a sample ends), asks it to end and waits
// for that a while longer (kEndLimit): a downstream Receive that blocks must not hold up Stop
// for good (the graph stops downstream too, which ends such a call). A thread still in such a
// call then drops the rest of the queue when the call returns and ends; the next start, or
// the pin's destruction, joins it. So no thread outlives the pin, and none is left running
// after a Pause/Run/Stop cycle once downstream has returned.
//
// The control state has its own mutex, taken by the delivery thread once per buffer and at its
// end, never by the driver's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class FrameRing;

class DeliveryThread {
public:
    using Body = void (*)(void *context);

    DeliveryThread() = default;
    ~DeliveryThread() { join(); }
    DeliveryThread(const DeliveryThread &) = delete;
    DeliveryThread &operator=(const DeliveryThread &) = delete;

    // Joins a thread left behind by the last stop, then runs `body` on a new thread; `ring`
    // is woken when the thread is asked to end. False when no thread could be started.
    bool start(Body body, void *context, FrameRing *ring);
    // Asks the thread to end and waits until it has, or until `limit` has passed.
    void stop(std::chrono::milliseconds limit);
    // Asks the thread to end and waits until it has.
    void join();
    // Waits until `ring` has nothing queued or `limit` has passed; true when it is empty.
    bool waitUntilEmpty(const FrameRing &ring, std::chrono::milliseconds limit);

    // On the delivery thread.
    bool stopRequested() const;
    // A queued buffer is done with: wakes waitUntilEmpty.
    void notifyProgress();

private:
    void run(Body body, void *context);
    void requestStop();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    FrameRing *m_ring = nullptr;
    bool m_stopRequested = false;
    bool m_finished = false;
};
