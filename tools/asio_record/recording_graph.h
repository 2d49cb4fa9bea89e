// Connects the source filter's output pin to the sink's input pin and drives the two filters
// through their states.
//
// On Windows this is the system's filter graph manager (CLSID_FilterGraph: IGraphBuilder and
// IMediaControl), so the filter runs as it does in any DirectShow host. Natively there is no
// graph manager: the pins are connected directly (IPin::Connect) and the states are changed
// in the order a graph manager uses, downstream first for every change: Pause pauses the
// sink, then the source; Run pauses both (sink first) when they are stopped and then runs the
// sink, then the source, with stream time 0; Stop stops the sink, then the source. Stopping
// the sink first decommits its allocator, so a delivery blocked on a media sample returns
// before the source stops its driver.
//
// Both graphs hand on the events the filters send (IMediaEventSink::Notify): the system's
// through IMediaEvent, the native one from a queue of its own, as the filters join it.
#pragma once

#include "platform/platform.h"

#include <chrono>
#include <memory>
#include <string>

class RecordingGraph {
public:
    virtual ~RecordingGraph() = default;
    // Adds both filters and connects the first output pin of `source` to `sinkPin`.
    virtual HRESULT connect(IBaseFilter *source, IBaseFilter *sink, IPin *sinkPin) = 0;
    virtual HRESULT run() = 0;
    virtual HRESULT pause() = 0;
    virtual HRESULT stop() = 0;
    // Waits up to `timeout` for the next event of the graph and takes it: true with its code
    // and first parameter, false when none came.
    virtual bool nextEvent(std::chrono::milliseconds timeout, LONG *code, LONG_PTR *param1) = 0;
    // Releases the filters and the graph.
    virtual void close() = 0;
};

// The graph for this platform; null with a reason in `error` when it cannot be made.
std::unique_ptr<RecordingGraph> makeRecordingGraph(std::string *error);

// The first pin of `filter` in `direction`, with a reference added, or null.
IPin *findPin(IBaseFilter *filter, PIN_DIRECTION direction);
