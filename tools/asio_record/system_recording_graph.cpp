/*
 * Drives a DirectShow filter graph through three interface pointers to one graph manager object:
 * one builds, one controls, one delivers events. makeRecordingGraph obtains all three or fails
 * with a reason, so a built object starts with each pointer set. connect() comes first, then
 * run(), pause() and stop() while nextEvent() is polled. close() drops the pointers for good, and
 * the destructor calls it too.
 */
#include "tools/asio_record/recording_graph.h"

namespace {

// Takes over the one reference that comes with each pointer and releases it in close(), so the
// creator must not release them again.
class SystemRecordingGraph final : public RecordingGraph {
public:
    SystemRecordingGraph(IGraphBuilder *graph, IMediaControl *control, IMediaEvent *events)
        : m_graph(graph), m_control(control), m_events(events) {}
    ~SystemRecordingGraph() override { close(); }

    HRESULT connect(IBaseFilter *source, IBaseFilter *sink, IPin *sinkPin) override {
        HRESULT hr;
        // Both filters have to be in the graph before their pins can be connected. A failure part
        // way leaves the added filters there until the graph itself is released.
        if (FAILED(hr = m_graph->AddFilter(source, L"ASIO source"))) return hr;
        if (FAILED(hr = m_graph->AddFilter(sink, L"WAV writer"))) return hr;
        IPin *out = findPin(source, PINDIR_OUTPUT);
        if (!out) return VFW_E_NOT_FOUND;
        // ConnectDirect puts no converter between the pins, so the sink gets the source's own
        // format or the connection fails.
        hr = m_graph->ConnectDirect(out, sinkPin, nullptr);
        out->Release();
        return hr;
    }

    HRESULT run() override { return m_control->Run(); }
    HRESULT pause() override { return m_control->Pause(); }
    // Unlike run() and pause(), stopping is allowed after close() and then succeeds without doing
    // anything.
    HRESULT stop() override { return m_control ? m_control->Stop() : S_OK; }

    bool nextEvent(std::chrono::milliseconds timeout, LONG *code, LONG_PTR *param1) override {
        if (!m_events) return false;
        LONG_PTR param2 = 0;
        if (m_events->GetEvent(code, param1, &param2, static_cast<LONG>(timeout.count())) != S_OK) return false;
        // Frees what the event's parameters may own, so the caller may use *param1 only as a plain
        // number.
        m_events->FreeEventParams(*code, *param1, param2);
        return true;
    }

    void close() override {
        // Each pointer is cleared once released, which makes a second close(), such as the
        // destructor's, harmless.
        if (m_events) {
            m_events->Release();
            m_events = nullptr;
        }
        if (m_control) {
            m_control->Release();
            m_control = nullptr;
        }
        if (m_graph) {
            // The graph releases its filters when it goes.
            m_graph->Release();
            m_graph = nullptr;
        }
    }

private:
    IGraphBuilder *m_graph;
    IMediaControl *m_control;
    IMediaEvent *m_events;
};

}  // namespace

std::unique_ptr<RecordingGraph> makeRecordingGraph(std::string *error) {
    IGraphBuilder *graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(&graph));
    if (FAILED(hr)) {
        *error = "the system's filter graph manager is not available";
        return nullptr;
    }
    IMediaControl *control = nullptr;
    hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    // From here on each failure releases the interfaces obtained so far, since no object owns them
    // yet.
    if (FAILED(hr)) {
        graph->Release();
        *error = "the filter graph manager has no IMediaControl";
        return nullptr;
    }
    IMediaEvent *events = nullptr;
    hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
    if (FAILED(hr)) {
        control->Release();
        graph->Release();
        *error = "the filter graph manager has no IMediaEvent";
        return nullptr;
    }
    return std::make_unique<SystemRecordingGraph>(graph, control, events);
}
