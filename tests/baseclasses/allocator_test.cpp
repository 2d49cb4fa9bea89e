// CMemAllocator and its samples: granted properties, commit and decommit, waiting for a free
// sample, and the sample properties that the allocator clears between uses.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/waiting.h"

namespace {

class Allocator : public testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the allocator exists; TearDown expects the same count again, so an object
        // left alive fails the test.
        objectsBefore = CBaseObject::ObjectsActive();
        HRESULT hr = S_OK;
        // The object starts with a reference count of 0. The query below takes the first
        // reference, which is the one TearDown releases.
        auto *created = new CMemAllocator("Test allocator", nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(created->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                       reinterpret_cast<void **>(&allocator)),
                  S_OK);
    }

    void TearDown() override
    {
        // A test that releases the allocator itself sets the pointer to null. Otherwise the last
        // Release must return 0, which needs the test to have given its samples back.
        if (allocator) {
            allocator->Decommit();
            EXPECT_EQ(allocator->Release(), 0u);
        }
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
    }

    ALLOCATOR_PROPERTIES setProperties(LONG count, LONG size, LONG align = 1, LONG prefix = 0)
    {
        ALLOCATOR_PROPERTIES request = {count, size, align, prefix};
        ALLOCATOR_PROPERTIES actual = {};
        EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        return actual;
    }

    IMediaSample *getBuffer(DWORD flags = 0)
    {
        // The caller owns the returned reference and must release it. Without AM_GBF_NOWAIT the
        // call blocks while no sample is free.
        IMediaSample *sample = nullptr;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, flags), S_OK);
        return sample;
    }

    std::future<HRESULT> waitForBuffer()
    {
        // launch::async forces a separate thread; a deferred call would run inside get() and block
        // the test itself. A sample that arrives is released at once, which can serve the next
        // waiter, and just the HRESULT is kept.
        return std::async(std::launch::async, [this] {
            IMediaSample *sample = nullptr;
            HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            if (sample)
                sample->Release();
            return hr;
        });
    }

    LONG objectsBefore = 0;
    IMemAllocator *allocator = nullptr;
};

TEST_F(Allocator, SetPropertiesGrantsWholeAlignmentUnitsOrRefusesTheAlignment)
{
    // Prefix plus size is rounded up to the alignment, then the prefix is taken off again: 100
    // aligned to 16 gives 112, and with a prefix of 8, 108 becomes 112 and 104 is granted.
    // Alignments of 3 and 0 are refused.
    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT result;
        LONG grantedSize;
    };
    const Case cases[] = {
        {{2, 100, 1, 0}, S_OK, 100},
        {{1, 100, 16, 0}, S_OK, 112},
        {{1, 100, 16, 8}, S_OK, 104},
        {{3, 64, 64, 0}, S_OK, 64},
        {{1, 10, 3, 0}, VFW_E_BADALIGN, 0},
        {{1, 10, 0, 0}, VFW_E_BADALIGN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.request.cBuffers << " x " << c.request.cbBuffer
                                        << " aligned " << c.request.cbAlign << " prefix "
                                        << c.request.cbPrefix);
        ALLOCATOR_PROPERTIES request = c.request;
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), c.result);
        if (FAILED(c.result))
            continue;
        EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
        EXPECT_EQ(actual.cbBuffer, c.grantedSize);
        EXPECT_EQ(actual.cbAlign, c.request.cbAlign);
        EXPECT_EQ(actual.cbPrefix, c.request.cbPrefix);
        ALLOCATOR_PROPERTIES read = {};
        ASSERT_EQ(allocator->GetProperties(&read), S_OK);
        // What is read back must be the granted values, not the requested ones. The structure is
        // four LONGs without padding, so comparing its bytes is exact.
        EXPECT_EQ(std::memcmp(&read, &actual, sizeof read), 0);
    }
}

TEST_F(Allocator, EverySampleOwnsAnAlignedBufferWithItsPrefixBeforeIt)
{
    // The granted size is 104. Alignment applies to the data pointer, and the prefix takes the 8
    // bytes in front of it.
    ALLOCATOR_PROPERTIES granted = setProperties(3, 100, 16, 8);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *samples[3];
    for (IMediaSample *&sample : samples)
        sample = getBuffer();
    for (int i = 0; i < 3; ++i) {
        BYTE *data = nullptr;
        ASSERT_EQ(samples[i]->GetPointer(&data), S_OK);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        EXPECT_EQ(samples[i]->GetSize(), granted.cbBuffer);
        // The three buffers are filled, prefix included, before the first one is checked, so a
        // fill that reached into a neighbour would show in the second loop.
        std::memset(data - granted.cbPrefix, 'a' + i, granted.cbPrefix + granted.cbBuffer);
    }
    for (int i = 0; i < 3; ++i) {
        BYTE *data = nullptr;
        samples[i]->GetPointer(&data);
        for (LONG b = -granted.cbPrefix; b < granted.cbBuffer; ++b)
            ASSERT_EQ(data[b], 'a' + i) << "buffers overlap";
        samples[i]->Release();
    }
}

TEST_F(Allocator, BuffersAreHandedOutOnlyWhileCommitted)
{
    // The invalid pointer 1 shows that a failing GetBuffer writes null to its output.
    IMediaSample *sample = reinterpret_cast<IMediaSample *>(1);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);

    setProperties(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    sample = getBuffer();
    ASSERT_NE(sample, nullptr);
    sample->Release();

    // Commits are not counted: one Decommit ends the two Commits above, and a repeated one is
    // harmless.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // The allocator is decommitted here, yet the answer is E_POINTER: the null argument is
    // reported ahead of the missing commit.
    EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
}

TEST_F(Allocator, PropertiesStayWhileCommittedOrWhileSamplesAreOut)
{
    setProperties(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *sample = getBuffer();
    ALLOCATOR_PROPERTIES request = {2, 128, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

    // Decommit lifts the first refusal but not the second: the sample still out keeps its buffer
    // in use, so new properties have to wait for its Release.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);

    sample->Release();
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
    EXPECT_EQ(allocator->SetProperties(&request, nullptr), E_POINTER);
}

TEST_F(Allocator, GetBufferWaitsUntilASampleComesBack)
{
    setProperties(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *held = getBuffer();

    IMediaSample *none = reinterpret_cast<IMediaSample *>(1);
    // The one sample is held, so this returns VFW_E_TIMEOUT at once where a call without the flag
    // would block.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(none, nullptr);

    std::future<HRESULT> waiting = waitForBuffer();
    // Destroying a future from std::async waits for its thread. rescue is declared after waiting
    // and so is destroyed first, which frees a thread that a failed assertion would otherwise
    // leave blocked.
    Rescue rescue([&] {
        if (held)
            held->Release();
        allocator->Decommit();
    });
    // A timeout here is the expected result: the thread is still blocked in GetBuffer because the
    // sample is not back.
    ASSERT_EQ(waiting.wait_for(kSettle), std::future_status::timeout);
    held->Release();
    // Null keeps rescue from releasing the sample a second time.
    held = nullptr;
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), S_OK);
}

TEST_F(Allocator, DecommitWakesEveryWaiterWithNotCommitted)
{
    setProperties(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *held = getBuffer();

    std::future<HRESULT> first = waitForBuffer();
    std::future<HRESULT> second = waitForBuffer();
    // Should Decommit not wake them, the returning sample hands itself from waiter to waiter.
    Rescue rescue([&] {
        // The test body does not release held, so this happens on a passing run too, and TearDown
        // depends on it. Commit comes first because a decommitted allocator would not hand the
        // returned sample to a waiter.
        allocator->Commit();
        held->Release();
    });
    ASSERT_EQ(first.wait_for(kSettle), std::future_status::timeout);
    ASSERT_EQ(second.wait_for(kSettle), std::future_status::timeout);

    // held is still out, so no returning sample can wake the threads; Decommit has to do it, and
    // both must see VFW_E_NOT_COMMITTED.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(first.get(), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(second.get(), VFW_E_NOT_COMMITTED);
}

TEST_F(Allocator, ASampleReleasedLateStillFindsItsAllocator)
{
    setProperties(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *late = getBuffer();
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->Release(), 1u) << "the allocator keeps itself while a sample is out";
    // The test's reference is gone, so TearDown must not touch the allocator again.
    allocator = nullptr;
    // The one extra object is the allocator; the sample does not add to this count.
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);

    EXPECT_EQ(late->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore) << "the last sample back freed it";
}

TEST_F(Allocator, RecommittingBeforeTheSamplesReturnKeepsThem)
{
    setProperties(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *out = getBuffer();
    BYTE *before = nullptr;
    out->GetPointer(&before);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Committing again while the sample is out cancels the pending release of the memory, so the
    // same buffer address comes back below.
    ASSERT_EQ(allocator->Commit(), S_OK);
    out->Release();

    IMediaSample *again = getBuffer();
    ASSERT_NE(again, nullptr);
    BYTE *after = nullptr;
    again->GetPointer(&after);
    EXPECT_EQ(after, before);
    again->Release();
}

class Sample : public Allocator {
protected:
    void SetUp() override
    {
        Allocator::SetUp();
        // A single sample means that releasing it and calling getBuffer again returns the same
        // one, which the test of cleared properties relies on.
        setProperties(1, 32);
        ASSERT_EQ(allocator->Commit(), S_OK);
        sample = getBuffer();
        ASSERT_NE(sample, nullptr);
    }
    void TearDown() override
    {
        // The sample goes back before the base class runs, since that expects the allocator's last
        // Release to return 0.
        if (sample)
            sample->Release();
        Allocator::TearDown();
    }

    IMediaSample *sample = nullptr;
};

TEST_F(Sample, TimesAreReportedAsTheyWereSet)
{
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    REFERENCE_TIME setStart = 40, setStop = 90;
    ASSERT_EQ(sample->SetTime(&setStart, &setStop), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 40);
    EXPECT_EQ(stop, 90);

    // A start without a stop is reported with stop = start + 1, so 40 gives 41. VFW_S_NO_STOP_TIME
    // is a success code, so SUCCEEDED would not tell the two cases apart.
    ASSERT_EQ(sample->SetTime(&setStart, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 40);
    EXPECT_EQ(stop, 41);

    // Whether a time is set does not depend on its value: 0 counts as set, and null pointers are
    // what clear it.
    REFERENCE_TIME zero = 0;
    ASSERT_EQ(sample->SetTime(&zero, &zero), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK) << "times of 0 are times";
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 0);

    ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG mediaStart = 0, mediaStop = 0;
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG setMediaStart = 7, setMediaStop = 9;
    // Unlike SetTime, media times need both ends: a start alone is refused, while two nulls clear
    // the pair.
    EXPECT_EQ(sample->SetMediaTime(&setMediaStart, nullptr), E_POINTER);
    ASSERT_EQ(sample->SetMediaTime(&setMediaStart, &setMediaStop), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), S_OK);
    EXPECT_EQ(mediaStart, 7);
    EXPECT_EQ(mediaStop, 9);
    ASSERT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(Sample, TheActualLengthStaysWithinTheBuffer)
{
    const LONG size = sample->GetSize();
    ASSERT_EQ(size, 32);
    for (LONG length : {0L, 1L, 32L}) {
        EXPECT_EQ(sample->SetActualDataLength(length), S_OK);
        EXPECT_EQ(sample->GetActualDataLength(), length);
    }
    // One past the end and a negative length are both refused, and the last accepted length, 32,
    // stays.
    for (LONG length : {33L, -1L}) {
        EXPECT_EQ(sample->SetActualDataLength(length), VFW_E_BUFFER_OVERFLOW);
        EXPECT_EQ(sample->GetActualDataLength(), 32) << "a refused length changes nothing";
    }
}

TEST_F(Sample, FlagsAndTypeAreClearedWhenTheSampleReturns)
{
    // The getters answer S_OK for set and S_FALSE for clear. Both are success codes, so the checks
    // compare exact values.
    struct Flag {
        const char *name;
        HRESULT (*get)(IMediaSample *);
        HRESULT (*set)(IMediaSample *, BOOL);
    };
    const Flag flags[] = {
        {"sync point", [](IMediaSample *s) { return s->IsSyncPoint(); },
         [](IMediaSample *s, BOOL on) { return s->SetSyncPoint(on); }},
        {"preroll", [](IMediaSample *s) { return s->IsPreroll(); },
         [](IMediaSample *s, BOOL on) { return s->SetPreroll(on); }},
        {"discontinuity", [](IMediaSample *s) { return s->IsDiscontinuity(); },
         [](IMediaSample *s, BOOL on) { return s->SetDiscontinuity(on); }},
    };
    for (const Flag &flag : flags) {
        SCOPED_TRACE(flag.name);
        EXPECT_EQ(flag.get(sample), S_FALSE);
        ASSERT_EQ(flag.set(sample, TRUE), S_OK);
        EXPECT_EQ(flag.get(sample), S_OK);
        for (const Flag &other : flags) {
            if (&other != &flag) {
                EXPECT_EQ(other.get(sample), S_FALSE) << other.name << " went along";
            }
        }
        ASSERT_EQ(flag.set(sample, FALSE), S_OK);
        EXPECT_EQ(flag.get(sample), S_FALSE);
    }
    // The loop above left the flags off, so they are turned on again to make the clearing visible
    // after the sample returns.
    for (const Flag &flag : flags)
        flag.set(sample, TRUE);

    AM_MEDIA_TYPE *type = reinterpret_cast<AM_MEDIA_TYPE *>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    CMediaType audio(&MEDIATYPE_Audio);
    BYTE format[4] = {1, 2, 3, 4};
    audio.SetFormat(format, sizeof format);
    ASSERT_EQ(sample->SetMediaType(&audio), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    EXPECT_TRUE(audio == *type);
    // GetMediaType returns a copy with its own format block: equal content, different pointer. The
    // caller has to free it with DeleteMediaType.
    EXPECT_NE(type->pbFormat, audio.pbFormat);
    DeleteMediaType(type);

    REFERENCE_TIME start = 1, stop = 2;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(3);
    sample->Release();
    sample = getBuffer(); // the one sample, back again

    for (const Flag &flag : flags)
        EXPECT_EQ(flag.get(sample), S_FALSE) << flag.name;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    // The length returns to the whole buffer, 32, and not to 0 or the 3 set before the release.
    EXPECT_EQ(sample->GetActualDataLength(), sample->GetSize());
}

TEST_F(Sample, AnswersItsOwnInterfacesOnly)
{
    void *out = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample, &out), S_OK);
    EXPECT_EQ(out, sample);
    // QueryInterface added a reference, so releasing it leaves 1, the fixture's own.
    EXPECT_EQ(sample->Release(), 1u);
    ASSERT_EQ(sample->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(sample->Release(), 1u);
    // The sample does not pass the query on to its allocator, and a refused query sets the output
    // to null.
    EXPECT_EQ(sample->QueryInterface(IID_IMemAllocator, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

} // namespace
