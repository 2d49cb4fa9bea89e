// CUnknown: QueryInterface, reference counts, aggregation by an outer object, and the module's
// count of live framework objects.

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/test_fakes.h"
#include "tests/baseclasses/test_filters.h"

namespace {

TEST(Unknown, TheLastReleaseDestroysTheObject)
{
    const LONG before = CBaseObject::ObjectsActive();
    CTestSourceFilter *filter = CTestSourceFilter::Create();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2) << "the filter and its pin";

    IBaseFilter *base = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&base)), S_OK);
    IMediaFilter *media = nullptr;
    ASSERT_EQ(base->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&media)), S_OK);
    EXPECT_EQ(static_cast<IMediaFilter *>(base), media);
    // Create, the two queries and this AddRef make four. All the pointers count on the same
    // object, so it does not matter through which one a reference is given back.
    EXPECT_EQ(base->AddRef(), 4u);
    EXPECT_EQ(base->Release(), 3u);
    EXPECT_EQ(media->Release(), 2u);
    EXPECT_EQ(base->Release(), 1u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);
    EXPECT_EQ(filter->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Unknown, QueryInterfaceNullsTheResultOfARefusalAndRefusesANullResult)
{
    CTestSourceFilter *filter = CTestSourceFilter::Create();
    // Starts non-null, so the check below passes only if the refusal really wrote a null.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(filter->QueryInterface(IID_IMemAllocator, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(filter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(GetInterface(filter->GetNonDelegatingUnknown(), nullptr), E_POINTER);
    EXPECT_EQ(filter->Release(), 0u);
}

TEST(Unknown, TheNonDelegatingUnknownIsTheObjectsIdentity)
{
    CTestSourceFilter *filter = CTestSourceFilter::Create();
    IUnknown *inner = filter->GetNonDelegatingUnknown();
    IUnknown *identity = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
    EXPECT_EQ(identity, inner);
    IUnknown *viaPin = nullptr;
    ASSERT_EQ(filter->outputPin()->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&viaPin)), S_OK);
    EXPECT_NE(viaPin, inner) << "a pin is an object of its own";
    viaPin->Release();
    identity->Release();
    EXPECT_EQ(inner->Release(), 0u);
}

TEST(Unknown, AnAggregatedObjectDelegatesToItsOuterObject)
{
    const LONG before = CBaseObject::ObjectsActive();
    FakeOuter outer;
    CTestSourceFilter *filter = CTestSourceFilter::Create(&outer);
    // A plain pointer that adds no reference: the one from Create now stands for the outer
    // object's hold on the filter, and it is released through `inner` at the end.
    outer.inner = filter->GetNonDelegatingUnknown();
    EXPECT_EQ(filter->GetOwner(), &outer);

    // The outer object asks the inner one for an interface; the reference lands on the outer.
    IBaseFilter *base = nullptr;
    // The query goes to the inner object but takes its reference by the delegating AddRef, which
    // raises outer.refs from 1 to 2.
    ASSERT_EQ(outer.inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&base)), S_OK);
    EXPECT_EQ(outer.refs, 2);

    // The interface's IUnknown methods are the outer object's.
    IUnknown *identity = nullptr;
    const int queriesBefore = outer.queries;
    // The outer count goes to 3 here and back to 2 with identity->Release(), which is where the
    // pin check below starts.
    ASSERT_EQ(base->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    EXPECT_EQ(outer.queries, queriesBefore + 1);
    identity->Release();

    // So are those of the pins, which count on their filter.
    filter->outputPin()->AddRef();
    EXPECT_EQ(outer.refs, 3);
    filter->outputPin()->Release();
    base->Release();
    EXPECT_EQ(outer.refs, 1);

    // The outer object reaches the filter's interfaces through itself.
    IPersist *persist = nullptr;
    // FakeOuter passes this on to `inner`, whose answer again counts on the outer object: 2 after
    // the query, 1 after the release.
    ASSERT_EQ(outer.QueryInterface(IID_IPersist, reinterpret_cast<void **>(&persist)), S_OK);
    persist->Release();

    // The inner IUnknown answers for itself and is the only thing keeping the filter.
    IUnknown *self = nullptr;
    // This query raises the filter's own count from 1 to 2 and leaves outer.refs alone. The two
    // releases then give 1 and 0, the second destroying the filter and its pin.
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&self)), S_OK);
    EXPECT_EQ(self, outer.inner);
    EXPECT_EQ(self->Release(), 1u);
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Unknown, EveryFrameworkObjectCountsWhileItLives)
{
    const LONG before = CBaseObject::ObjectsActive();
    CTestSourceFilter *filter = CTestSourceFilter::Create();
    filter->pin().offered.push_back(pcmType(44100));

    IEnumPins *pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    IEnumMediaTypes *types = nullptr;
    ASSERT_EQ(filter->outputPin()->EnumMediaTypes(&types), S_OK);
    HRESULT hr = S_OK;
    // Constructed without a reference, so the next line takes the one that NonDelegatingRelease
    // later drops to 0.
    CMemAllocator *allocator = new CMemAllocator("Counted allocator", nullptr, &hr);
    allocator->NonDelegatingAddRef();
    CMediaType notCounted = pcmType(48000);
    // The five are the filter, its pin, the pin enumerator, the media type enumerator and the
    // allocator; the CMediaType is a plain value and adds nothing.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 5);

    EXPECT_EQ(allocator->NonDelegatingRelease(), 0u);
    EXPECT_EQ(types->Release(), 0u);
    EXPECT_EQ(pins->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);
    EXPECT_EQ(filter->Release(), 0u) << "the enumerators gave back their references";
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(FilterLock, IsReentrantAndKnowsWhichThreadHoldsIt)
{
    CCritSec lock;
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    {
        // Taking the lock twice on one thread would hang here if it were not reentrant. The
        // enclosing block ends both holds, in reverse order, before the last check.
        CAutoLock outer(&lock);
        CAutoLock inner(&lock);
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
    }
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
}

} // namespace
