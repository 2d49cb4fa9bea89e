/*
 * Records each notified event under a lock and wakes the threads that wait for a number of them.
 */
#include "tests/support/event_recording_graph.h"

HRESULT STDMETHODCALLTYPE EventRecordingGraph::QueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    // IUnknown is answered through the IFilterGraph base each time, since a cast by way of either
    // base would otherwise give two identities.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph)) {
        *out = static_cast<IFilterGraph *>(this);
        return S_OK;
    }
    if (IsEqualIID(iid, IID_IMediaEventSink)) {
        *out = static_cast<IMediaEventSink *>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE EventRecordingGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    {
        // The lock ends with this block, before `onNotify` runs, so that the callback may call
        // events() without locking the same mutex twice.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({code, param1, param2});
        m_arrived.notify_all();
    }
    if (onNotify)
        onNotify(code);
    return S_OK;
}

std::vector<RecordedEvent> EventRecordingGraph::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool EventRecordingGraph::waitForEvents(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}
