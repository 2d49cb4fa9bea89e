/*
 * Joins the source to the sink directly, with no filter graph manager, and passes state changes to
 * the two filters itself. It holds a reference to each from connect until close, which the
 * destructor also calls. Connect must come before pause and run, which use both pointers
 * unchecked; stop and close also work without it.
 */
#include "tools/asio_record/recording_graph.h"

namespace {

class NativeRecordingGraph final : public RecordingGraph {
public:
    ~NativeRecordingGraph() override { close(); }

    HRESULT connect(IBaseFilter *source, IBaseFilter *sink, IPin *sinkPin) override {
        // Both references are taken before anything can fail, so close cleans up after a failed
        // connect too.
        m_source = source;
        m_source->AddRef();
        m_sink = sink;
        m_sink->AddRef();
        IPin *out = findPin(source, PINDIR_OUTPUT);
        if (!out) return VFW_E_NOT_FOUND;
        const HRESULT hr = out->Connect(sinkPin, nullptr);
        out->Release();
        return hr;
    }

    HRESULT pause() override {
        HRESULT hr;
        // The sink goes first, here and in run, so that it is ready before the source can deliver
        // a sample.
        if (FAILED(hr = m_sink->Pause())) return hr;
        return m_source->Pause();
    }

    HRESULT run() override {
        HRESULT hr;
        FILTER_STATE state = State_Stopped;
        m_source->GetState(0, &state);
        // A stopped source is taken through pause first; one that is already paused goes straight
        // to running.
        if (state == State_Stopped && FAILED(hr = pause())) return hr;
        if (FAILED(hr = m_sink->Run(0))) return hr;
        return m_source->Run(0);
    }

    HRESULT stop() override {
        // The source is stopped even if the sink fails to stop; when both fail, the sink's error
        // is returned.
        const HRESULT sinkResult = m_sink ? m_sink->Stop() : S_OK;
        const HRESULT sourceResult = m_source ? m_source->Stop() : S_OK;
        return FAILED(sinkResult) ? sinkResult : sourceResult;
    }

    void close() override {
        if (m_source) {
            IPin *out = findPin(m_source, PINDIR_OUTPUT);
            if (out) {
                IPin *peer = nullptr;
                if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
                    // Disconnect affects only the pin it is called on, so both ends need the call.
                    peer->Disconnect();
                    peer->Release();
                }
                out->Disconnect();
                out->Release();
            }
            m_source->Release();
            // Clearing the pointer makes a second close harmless, as when the destructor follows
            // an explicit one.
            m_source = nullptr;
        }
        if (m_sink) {
            m_sink->Release();
            m_sink = nullptr;
        }
    }

private:
    IBaseFilter *m_source = nullptr;
    IBaseFilter *m_sink = nullptr;
};

}  // namespace

std::unique_ptr<RecordingGraph> makeRecordingGraph(std::string *) {
    return std::make_unique<NativeRecordingGraph>();
}
