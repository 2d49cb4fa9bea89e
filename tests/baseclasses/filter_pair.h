#pragma once
// FilterPair: a test source and a sink filter, which the pair stops, disconnects and releases
// at the end, checking that both filters go and that the module's object count is back where
// it was. Tests that connect pins use it so that every test also checks the reference counts.

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/test_filters.h"
#include "tests/support/sink_filter.h"

struct FilterPair {
    FilterPair()
        : objectsBefore(CBaseObject::ObjectsActive()), source(CTestSourceFilter::Create()),
          sink(CSinkFilter::Create())
    {
        source->pin().offered.push_back(pcmType(44100));
    }

    ~FilterPair()
    {
        source->Stop();
        sink->Stop();
        source->outputPin()->Disconnect();
        sink->InputPin()->Disconnect();
        EXPECT_EQ(source->Release(), 0u) << "the source outlived its last reference";
        EXPECT_EQ(sink->Release(), 0u) << "the sink outlived its last reference";
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
    }

    HRESULT connect(const AM_MEDIA_TYPE *type = nullptr)
    {
        return source->outputPin()->Connect(sink->InputPin(), type);
    }

    // Connected, with both filters paused so that samples flow.
    void startStreaming()
    {
        ASSERT_EQ(connect(), S_OK);
        ASSERT_EQ(sink->Pause(), S_OK);
        ASSERT_EQ(source->Pause(), S_OK);
    }

    const LONG objectsBefore;
    CTestSourceFilter *source;
    CSinkFilter *sink;
};
