/*
 * Joins one source filter to one sink filter, moves the pair through pause, run and stop, and
 * hands their events to the recorder. connect() comes first, because pause() and run() use both
 * filters without a null check; stop() and close() accept their absence. Notify() adds events to a
 * queue under a lock, and nextEvent() takes them out in the order they arrived.
 */
#include "tools/asio_record/recording_graph.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// The filters join this graph for its IMediaEventSink alone; it queues what they notify, on
// any of their threads, until the recorder takes it. Owned by the recorder, it counts no
// references (filters hold their graph without one).
class NativeRecordingGraph final : public RecordingGraph, public IFilterGraph, public IMediaEventSink {
public:
    // Filters keep an uncounted pointer to this graph, so they must leave it before it is
    // destroyed. After an earlier close() the pointers are null and this does nothing.
    ~NativeRecordingGraph() override { close(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (!out) return E_POINTER;
        // IUnknown is always answered through the IFilterGraph base, since COM requires one
        // identity pointer per object and this class has two IUnknown bases.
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
    // Fixed counts: no Release() can destroy the graph, whose lifetime belongs to the unique_ptr
    // that makeRecordingGraph() returns.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }

    // Keeps the code and the first parameter; the second is dropped.
    HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR) override {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_events.push_back({code, param1});
        m_eventArrived.notify_all();
        return S_OK;
    }

    bool nextEvent(std::chrono::milliseconds timeout, LONG *code, LONG_PTR *param1) override {
        std::unique_lock<std::mutex> lock(m_eventLock);
        // The predicate covers events queued before the wait and spurious wake-ups. On a timeout
        // the outputs are left unset.
        if (!m_eventArrived.wait_for(lock, timeout, [&] { return !m_events.empty(); })) return false;
        *code = m_events.front().code;
        *param1 = m_events.front().param1;
        m_events.pop_front();
        return true;
    }

    HRESULT connect(IBaseFilter *source, IBaseFilter *sink, IPin *sinkPin) override {
        // Both filters are stored and referenced before any step that can fail, so close() can
        // undo a connection that got only halfway.
        m_source = source;
        m_source->AddRef();
        m_sink = sink;
        m_sink->AddRef();
        HRESULT hr;
        if (FAILED(hr = m_source->JoinFilterGraph(this, L"ASIO source"))) return hr;
        if (FAILED(hr = m_sink->JoinFilterGraph(this, L"WAV writer"))) return hr;
        IPin *out = findPin(source, PINDIR_OUTPUT);
        if (!out) return VFW_E_NOT_FOUND;
        // The null media type leaves the pins to agree on a format between themselves.
        hr = out->Connect(sinkPin, nullptr);
        out->Release();
        return hr;
    }

    HRESULT pause() override {
        HRESULT hr;
        // The sink goes first, here and in run(), so that it is ready before the source can
        // deliver to it.
        if (FAILED(hr = m_sink->Pause())) return hr;
        return m_source->Pause();
    }

    HRESULT run() override {
        HRESULT hr;
        // Starts as stopped, so if GetState() does not fill it in, the filters are still paused
        // before they run.
        FILTER_STATE state = State_Stopped;
        m_source->GetState(0, &state);
        if (state == State_Stopped && FAILED(hr = pause())) return hr;
        if (FAILED(hr = m_sink->Run(0))) return hr;
        return m_source->Run(0);
    }

    HRESULT stop() override {
        // Stopping the sink first lets a delivery blocked in it return, so the source can finish
        // its own stop. The source is stopped even if the sink fails, and the sink's failure is
        // the one reported.
        const HRESULT sinkResult = m_sink ? m_sink->Stop() : S_OK;
        const HRESULT sourceResult = m_source ? m_source->Stop() : S_OK;
        return FAILED(sinkResult) ? sinkResult : sourceResult;
    }

    void close() override {
        if (m_source) {
            IPin *out = findPin(m_source, PINDIR_OUTPUT);
            if (out) {
                IPin *peer = nullptr;
                // Disconnect() clears only the pin it is called on, so both ends need it. The peer
                // is fetched first, because the output pin forgets it once disconnected.
                if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
                    peer->Disconnect();
                    peer->Release();
                }
                out->Disconnect();
                out->Release();
            }
            m_source->JoinFilterGraph(nullptr, nullptr);
            m_source->Release();
            m_source = nullptr;
        }
        if (m_sink) {
            m_sink->JoinFilterGraph(nullptr, nullptr);
            m_sink->Release();
            m_sink = nullptr;
        }
    }

private:
    struct Event {
        LONG code;
        LONG_PTR param1;
    };

    std::mutex m_eventLock;
    std::condition_variable m_eventArrived;
    std::deque<Event> m_events;
    IBaseFilter *m_source = nullptr;
    IBaseFilter *m_sink = nullptr;
};

}  // namespace

// Creating this graph has no failure to describe, so the error string is ignored.
std::unique_ptr<RecordingGraph> makeRecordingGraph(std::string *) {
    return std::make_unique<NativeRecordingGraph>();
}
