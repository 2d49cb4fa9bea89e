// EventOutlet: the events of one client connection on their way to its pipe.
//
// The engine tells a subscription of its runs from its own threads (a run's monitor, a
// restart, sometimes with its locks held), and those threads must never wait for a client
// that does not read its pipe. So post() only queues the frame and returns; a writer thread of
// the outlet's own, made when the first event comes, writes the frames in order through the
// channel, whose write lock keeps them apart from the connection's replies. A client that
// lets kMaxQueuedEvents pile up is not reading at all: its channel is closed, which ends its
// connection and with it its subscriptions.
//
// Threads: post from any thread; drain from any host thread; stop from the connection's own
// thread once its subscriptions are gone and its channel is closed.
#pragma once

#include "ASIOSource/host_transport/pipe_channel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace host_program {

class EventOutlet {
public:
    static constexpr size_t kMaxQueuedEvents = 256;

    explicit EventOutlet(host_transport::PipeChannel &channel) : m_channel(channel) {}
    ~EventOutlet() { stop(); }
    EventOutlet(const EventOutlet &) = delete;
    EventOutlet &operator=(const EventOutlet &) = delete;

    // Queues one whole frame.
    void post(std::vector<uint8_t> frame);
    // Waits until the queue is written or `milliseconds` pass; true when it was written.
    bool drain(uint32_t milliseconds);
    // Writes nothing more and ends the writer thread; later posts are dropped.
    void stop();

private:
    void writeQueued();

    host_transport::PipeChannel &m_channel;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_queue;
    bool m_writing = false;  // the writer holds a frame taken off the queue
    bool m_stopped = false;
    std::thread m_writer;
};

}  // namespace host_program
