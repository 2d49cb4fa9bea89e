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
// A host may stop and restart the filter from inside Receive, on this very thread, which can
// neither wait for itself nor join itself. Stop then only asks it to end, and a start on it
// retires it: it is no longer the run's thread, its stopRequested answers true, it must touch
// nothing of the run once the downstream call returns (retired() tells it so), and a later
// start or the destruction joins it once it has ended.
//
// The control state has its own mutex, taken by the delivery thread once per buffer and at its
// end, never by the driver's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

class BufferRing;

class DeliveryThread {
public:
    using Body = void (*)(void *context);

    DeliveryThread() = default;
    ~DeliveryThread();
    DeliveryThread(const DeliveryThread &) = delete;
    DeliveryThread &operator=(const DeliveryThread &) = delete;

    // Joins a thread left behind by the last stop (retires it when called on it), then runs
    // `body` on a new thread; `ring` is woken when the thread is asked to end. False when no
    // thread could be started.
    bool start(Body body, void *context, BufferRing *ring);
    // Asks the thread to end and waits until it has, or until `limit` has passed; on the
    // thread itself it only asks.
    void stop(std::chrono::milliseconds limit);
    // Asks the thread to end and waits until it has; on the thread itself it retires it.
    void join();
    // Waits until `ring` has nothing queued or `limit` has passed; true when it is empty. On
    // the thread itself, which cannot deliver while it waits, it does not wait.
    bool waitUntilEmpty(const BufferRing &ring, std::chrono::milliseconds limit);

    // On the delivery thread. True once asked to end, and on a retired thread.
    bool stopRequested() const;
    // True on a thread that a start made on it has retired: the run is no longer its own.
    bool retired() const;
    // A queued buffer is done with: wakes waitUntilEmpty.
    void notifyProgress();

private:
    struct Retired {
        std::thread thread;
        bool finished = false;
    };

    void run(Body body, void *context);
    void requestStop();
    bool onThread() const;  // m_mutex held
    void retireCurrent();   // m_mutex held, on the current thread
    void forgetCurrent();   // the current thread has been joined
    // Joins the retired threads that have ended (all of them when `all`), never the caller.
    void joinRetired(bool all);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    std::thread::id m_current;  // m_thread's id, read by the threads themselves
    std::list<Retired> m_retired;
    BufferRing *m_ring = nullptr;
    bool m_stopRequested = false;
    bool m_finished = false;
};
