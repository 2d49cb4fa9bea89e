// CBaseFilter's state machine and what it does to connected pins, its clock and graph
// membership, and the filter's identity and interfaces.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/baseclasses/filter_pair.h"
#include "tests/baseclasses/test_fakes.h"

namespace {

using Log = std::vector<std::string>;

// These tests drive a test source filter through its COM interfaces and compare three things: the
// returned HRESULT, the state that GetState reports and a log of the calls made inside the filter
// and its pin. A FilterPair built in the test supplies the filter, stopped and unconnected until
// the test connects it. Failures are planted in the pin or the clock just before the call that
// should meet them. The fake clock and graph expose their reference counts, so a count before and
// after a call shows who owns what.
FILTER_STATE stateOf(IBaseFilter *filter)
{
    // The value -1 is none of the three states, so a GetState that succeeds without writing its
    // result fails the caller's comparison.
    FILTER_STATE state = static_cast<FILTER_STATE>(-1);
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    return state;
}

TEST(FilterState, StateChangesActivateRunAndDeactivateConnectedPins)
{
    struct Step {
        const char *call;
        FILTER_STATE after;
        Log calls; // the filter's own Pause and the pin's Active, Run, Inactive
    };
    // The rows run in sequence on one filter, so each starts in the state the row above left. Run
    // from stopped passes through Pause and therefore logs Pause, Active, Run. Pause from running
    // logs no Active because the pin is active already. A repeated Stop or Run logs nothing, while
    // a repeated Pause still enters the filter's Pause.
    const Step steps[] = {
        {"Pause", State_Paused, {"Pause", "Active"}},
        {"Run", State_Running, {"Run"}},
        {"Pause", State_Paused, {"Pause"}},
        {"Pause", State_Paused, {"Pause"}},
        {"Run", State_Running, {"Run"}},
        {"Stop", State_Stopped, {"Inactive"}},
        {"Stop", State_Stopped, {}},
        {"Run", State_Running, {"Pause", "Active", "Run"}},
        {"Run", State_Running, {}},
        {"Stop", State_Stopped, {"Inactive"}},
    };
    FilterPair pair;
    ASSERT_EQ(pair.connect(), S_OK);
    IBaseFilter *filter = pair.source;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.call);
        // Without this the log would add up over the steps, and no row after the first could
        // match.
        pair.source->log.clear();
        std::string call = step.call;
        HRESULT hr = call == "Pause" ? filter->Pause() : call == "Run" ? filter->Run(0) : filter->Stop();
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(stateOf(filter), step.after);
        EXPECT_EQ(pair.source->log, step.calls);
    }
}

TEST(FilterState, StateChangesLeaveUnconnectedPinsAlone)
{
    FilterPair pair;
    IBaseFilter *filter = pair.source;
    EXPECT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(stateOf(filter), State_Running);
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(stateOf(filter), State_Stopped);
    // The log is not cleared in this test, so it covers Run and Stop together. Run from stopped
    // still goes through the filter's own Pause, but no Active, Run or Inactive reaches a pin
    // without a connection.
    EXPECT_EQ(pair.source->log, (Log{"Pause"}));
}

TEST(FilterState, APinThatCannotBeActivatedKeepsTheFilterStopped)
{
    FilterPair pair;
    ASSERT_EQ(pair.connect(), S_OK);
    pair.source->pin().activeFailure = E_OUTOFMEMORY;
    IBaseFilter *filter = pair.source;

    EXPECT_EQ(filter->Pause(), E_OUTOFMEMORY);
    EXPECT_EQ(stateOf(filter), State_Stopped);
    // Run from stopped has to pause first, so the pin's error comes back through Run and the state
    // does not move.
    EXPECT_EQ(filter->Run(0), E_OUTOFMEMORY);
    EXPECT_EQ(stateOf(filter), State_Stopped);
    // Each attempt logs Pause and Active, which shows that the failed Pause did not leave the pin
    // counted as active: Run tries the activation again.
    EXPECT_EQ(pair.source->log, (Log{"Pause", "Active", "Pause", "Active"})) << "Run never ran the pin";
}

TEST(FilterState, StopReportsThePinsFailureAndStopsAllTheSame)
{
    FilterPair pair;
    ASSERT_EQ(pair.connect(), S_OK);
    IBaseFilter *filter = pair.source;
    ASSERT_EQ(filter->Run(0), S_OK);
    // The failure is set only after Run has succeeded, so Stop is the first call to meet it. An
    // error from Stop therefore does not mean that the filter is still running.
    pair.source->pin().inactiveFailure = E_UNEXPECTED;

    EXPECT_EQ(filter->Stop(), E_UNEXPECTED);
    EXPECT_EQ(stateOf(filter), State_Stopped);
}

TEST(FilterState, StreamTimeIsTheClockTimeLessTheRunStart)
{
    FilterPair pair;
    CBaseFilter *filter = pair.source;
    REFERENCE_TIME time = 0;
    EXPECT_EQ(filter->StreamTime(time), VFW_E_NO_CLOCK);

    FakeClock clock;
    ASSERT_EQ(filter->SetSyncSource(&clock), S_OK);
    // The fake clock starts with one reference of its own, and the filter adds the second.
    EXPECT_EQ(clock.refs(), 2);
    clock.now = 5000;
    ASSERT_EQ(filter->Run(1000), S_OK);
    EXPECT_EQ(filter->StreamTime(time), S_OK);
    // Run was given 1000 as its start and the clock stands at 5000, so the stream time is 5000 -
    // 1000 = 4000.
    EXPECT_EQ(time, 4000);
    clock.timeResult = E_FAIL;
    EXPECT_EQ(filter->StreamTime(time), E_FAIL);

    IReferenceClock *got = nullptr;
    ASSERT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, &clock);
    // GetSyncSource hands out a counted pointer. The caller must release it, or the count could
    // not return to 1 below.
    EXPECT_EQ(clock.refs(), 3);
    got->Release();

    ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(clock.refs(), 1);
    // Having no clock is not an error here: the call succeeds and overwrites the old pointer in
    // got with null.
    ASSERT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, nullptr);
}

TEST(FilterState, TheFilterReleasesItsClockWhenDestroyed)
{
    FakeClock clock;
    // The filter is created without a FilterPair so that the test holds the only reference and its
    // Release destroys the filter.
    CTestSourceFilter *filter = CTestSourceFilter::Create();
    ASSERT_EQ(filter->SetSyncSource(&clock), S_OK);
    EXPECT_EQ(filter->Release(), 0u);
    EXPECT_EQ(clock.refs(), 1);
}

TEST(FilterState, JoiningAGraphKeepsItsNameButNoReferenceOnIt)
{
    FilterPair pair;
    FakeGraph graph;
    ASSERT_EQ(pair.source->JoinFilterGraph(&graph, L"Capture"), S_OK);
    EXPECT_EQ(graph.refs(), 1) << "the graph holds the filter, not the other way round";
    EXPECT_EQ(pair.source->GetFilterGraph(), &graph);

    FILTER_INFO info;
    ASSERT_EQ(pair.source->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"Capture");
    EXPECT_EQ(info.pGraph, &graph);
    // Unlike the filter's own pointer to the graph, the one in FILTER_INFO is counted, so each
    // successful query needs a matching Release while a graph is joined.
    EXPECT_EQ(graph.refs(), 2);
    info.pGraph->Release();

    std::wstring longName(300, L'n');
    ASSERT_EQ(pair.source->JoinFilterGraph(&graph, longName.c_str()), S_OK);
    ASSERT_EQ(pair.source->QueryFilterInfo(&info), S_OK);
    // The name array holds 128 characters including the terminator, so 127 of the 300 remain.
    EXPECT_EQ(std::wstring(info.achName), longName.substr(0, 127));
    info.pGraph->Release();

    // A null graph means leaving. The name is cleared with it, and the graph's count stays at 1
    // because the filter had no reference to give back.
    ASSERT_EQ(pair.source->JoinFilterGraph(nullptr, nullptr), S_OK);
    ASSERT_EQ(pair.source->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"");
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(graph.refs(), 1);
}

TEST(FilterState, TheFilterReportsItsIdentityAndFindsItsPinsByName)
{
    FilterPair pair;
    IBaseFilter *filter = pair.source;

    CLSID clsid = GUID_NULL;
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_BaseClassesTestFilter));
    LPWSTR vendor = nullptr;
    EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);

    IPin *pin = nullptr;
    ASSERT_EQ(filter->FindPin(L"Out", &pin), S_OK);
    EXPECT_EQ(pin, pair.source->outputPin());
    pin->Release();
    // Starting from a non-null pointer proves that a failed search writes null rather than leaving
    // the argument alone.
    pin = reinterpret_cast<IPin *>(1);
    EXPECT_EQ(filter->FindPin(L"In", &pin), VFW_E_NOT_FOUND);
    EXPECT_EQ(pin, nullptr);

    for (HRESULT hr : {filter->GetClassID(nullptr), filter->GetState(0, nullptr),
                       filter->GetSyncSource(nullptr), filter->EnumPins(nullptr),
                       filter->FindPin(L"Out", nullptr), filter->QueryFilterInfo(nullptr)})
        EXPECT_EQ(hr, E_POINTER);
}

TEST(FilterState, WithoutSetupDataTheFilterDoesNotRegisterItself)
{
    FilterPair pair;
    IAMovieSetup *setup = nullptr;
    ASSERT_EQ(pair.source->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void **>(&setup)), S_OK);
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    setup->Release();
}

TEST(FilterState, TheFilterAnswersItsInterfacesAndNoOthers)
{
    FilterPair pair;
    IBaseFilter *filter = pair.source;
    struct Case {
        const char *name;
        REFIID iid;
        bool answered;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, true},        {"IPersist", IID_IPersist, true},
        {"IMediaFilter", IID_IMediaFilter, true}, {"IBaseFilter", IID_IBaseFilter, true},
        {"IAMovieSetup", IID_IAMovieSetup, true}, {"IPin", IID_IPin, false},
        {"IMemInputPin", IID_IMemInputPin, false}, {"IClassFactory", IID_IClassFactory, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(filter->QueryInterface(c.iid, &out), c.answered ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(out != nullptr, c.answered);
        // Every COM interface begins with the methods of IUnknown, so this cast can release
        // whichever interface was returned.
        if (out)
            static_cast<IUnknown *>(out)->Release();
    }
    EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

} // namespace
