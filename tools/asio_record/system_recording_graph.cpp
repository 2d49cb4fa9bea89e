/*
 * Wraps the DirectShow filter graph manager, which carries out the state changes for both filters.
 * makeRecordingGraph obtains the graph and its control interface and hands both references to the
 * object, which holds them until close().
 */
#include "tools/asio_record/recording_graph.h"

namespace {

class SystemRecordingGraph final : public RecordingGraph {
public:
    explicit SystemRecordingGraph(IGraphBuilder *graph, IMediaControl *control) : m_graph(graph), m_control(control) {}
    ~SystemRecordingGraph() override { close(); }

    // Both filters have to be in the graph before their pins can be connected in it. ConnectDirect
    // puts no converter in between, so the two pins must agree on a format themselves.
    HRESULT connect(IBaseFilter *source, IBaseFilter *sink, IPin *sinkPin) override {
        HRESULT hr;
        if (FAILED(hr = m_graph->AddFilter(source, L"ASIO source"))) return hr;
        if (FAILED(hr = m_graph->AddFilter(sink, L"WAV writer"))) return hr;
        IPin *out = findPin(source, PINDIR_OUTPUT);
        if (!out) return VFW_E_NOT_FOUND;
        hr = m_graph->ConnectDirect(out, sinkPin, nullptr);
        out->Release();
        return hr;
    }

    // Run can return S_FALSE, a success code, while filters are still changing state, so test the
    // result with FAILED.
    HRESULT run() override { return m_control->Run(); }
    HRESULT pause() override { return m_control->Pause(); }
    HRESULT stop() override { return m_control ? m_control->Stop() : S_OK; }

    // The pointers are nulled so that the destructor can call this again after an explicit close.
    void close() override {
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
    if (FAILED(hr)) {
        // Nothing owns the graph yet at this point, so it has to be released by hand.
        graph->Release();
        *error = "the filter graph manager has no IMediaControl";
        return nullptr;
    }
    return std::make_unique<SystemRecordingGraph>(graph, control);
}
