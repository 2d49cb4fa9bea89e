// The module's class objects and unload test, through its exports.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "baseclasses/baseclasses.h"
#include "platform/platform.h"
#include "tests/filter/filter_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// {1D3B5A4E-0C9F-4E2A-B7D6-5F8E9A0B1C2D}: a class the module does not serve.
const CLSID kOtherClass = {0x1d3b5a4e, 0x0c9f, 0x4e2a, {0xb7, 0xd6, 0x5f, 0x8e, 0x9a, 0x0b, 0x1c, 0x2d}};

// Each test runs between two readings of the base classes' live object count, so an object left
// behind fails the test even when its own checks pass. ComRef locals in a test body are released
// before TearDown runs and so do not count against it.
class ClassObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        resetCaptureEngine();
        // Read after the reset, so the baseline belongs to a fresh engine.
        objectsBefore = CBaseObject::ObjectsActive();
    }
    void TearDown() override
    {
        // Compared before the engine is reset again, so the reset cannot hide an object the test
        // left.
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore) << "every object is gone again";
        resetCaptureEngine();
        CoUninitialize();
    }
    // The result owns the one reference the export hands out. A failed call is reported but does
    // not stop the test, which then holds null.
    ComRef<IClassFactory> classObject()
    {
        ComRef<IClassFactory> factory;
        EXPECT_EQ(DllGetClassObject(CLSID_ASIOSource, IID_IClassFactory, factory.outVoid()), S_OK);
        return factory;
    }

    LONG objectsBefore = 0;
};

TEST_F(ClassObjects, DllGetClassObjectTestsTheInterfaceBeforeTheClass)
{
    // The last row decides the order: class and interface are both wrong there, and E_NOINTERFACE
    // rather than CLASS_E_CLASSNOTAVAILABLE shows that the interface is looked at first.
    const struct {
        const char *name;
        const CLSID &clsid;
        const IID &iid;
        HRESULT expected;
    } cases[] = {
        {"our class, IClassFactory", CLSID_ASIOSource, IID_IClassFactory, S_OK},
        {"our class, IUnknown", CLSID_ASIOSource, IID_IUnknown, S_OK},
        {"another class, IClassFactory", kOtherClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"our class, IPersist", CLSID_ASIOSource, IID_IPersist, E_NOINTERFACE},
        {"another class, IPersist", kOtherClass, IID_IPersist, E_NOINTERFACE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null junk value, so a null afterwards proves that the failing call
        // cleared it.
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(DllGetClassObject(c.clsid, c.iid, &out), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        // Release returning 0 both proves the single reference and frees the object, so no ComRef
        // is needed here.
        EXPECT_EQ(static_cast<IUnknown *>(out)->Release(), 0u) << "handed out with one reference";
    }
}

TEST_F(ClassObjects, EachCallGivesANewClassObjectThatAnswersOnlyItsTwoInterfaces)
{
    // Both are held at once; had the first been freed, the second could reuse its address and the
    // comparison would prove nothing.
    ComRef<IClassFactory> first = classObject();
    ComRef<IClassFactory> second = classObject();
    EXPECT_NE(first.get(), second.get());

    ComRef<IUnknown> unknown;
    EXPECT_EQ(first->QueryInterface(IID_IUnknown, unknown.outVoid()), S_OK);
    EXPECT_EQ(static_cast<void *>(unknown.get()), static_cast<void *>(first.get()));
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(first->QueryInterface(IID_IPersist, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(first->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ClassObjects, CreateInstanceMakesAFilterWithOneReferenceOrNoneAtAll)
{
    ComRef<IClassFactory> factory = classObject();
    // Taken with the factory in hand, so the comparisons below measure the filter alone whether or
    // not a class object is counted.
    const LONG withFactory = CBaseObject::ObjectsActive();

    ComRef<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.outVoid()), S_OK);
    EXPECT_EQ(referenceCount(filter.get()), 1u);
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ASIOSource));
    filter.reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), withFactory);

    void *out = reinterpret_cast<void *>(1);
    // The filter does not answer IPin itself, so the creation has to be undone and the count must
    // return to its earlier value.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPin, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), withFactory) << "the refused object was destroyed";
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

    // The first interface asked for need not be IBaseFilter.
    ComRef<IPLASIOSourceFilter> selector;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPLASIOSourceFilter, selector.outVoid()), S_OK);
}

// An outer object that aggregates the filter: it keeps the inner's IUnknown and answers
// everything it does not know itself through it.
class FakeOuter final : public IUnknown {
public:
    // Counts each query so that the test can see delegation. IUnknown gets the outer's own
    // identity; other interfaces go to `inner`, which must be the filter's non-delegating
    // IUnknown, or the two objects would call each other without end.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        ++queries;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    // A bare counter: the object lives on the test's stack, so reaching zero deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }

    IUnknown *inner = nullptr;
    LONG references = 1;
    int queries = 0;
};

TEST_F(ClassObjects, AnAggregatedFilterIsMadeOnlyForIUnknownAndDelegatesToItsOuterObject)
{
    ComRef<IClassFactory> factory = classObject();
    FakeOuter outer;
    void *out = reinterpret_cast<void *>(1);
    // COM lets an aggregating caller ask for nothing but IUnknown at creation, since that is the
    // one pointer that controls the inner object's own lifetime.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&outer.inner)), S_OK);
    EXPECT_EQ(outer.references, 1) << "the inner object holds no reference on its outer";

    IBaseFilter *filter = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&filter)), S_OK);
    EXPECT_EQ(outer.references, 2) << "a reference on an inner interface counts on the outer object";
    // The query below passes from the filter to the outer and back to the inner. The outer's
    // references go 1, 2 with `filter`, 3 with `flags`, then back to 2 and 1 as both are released.
    const int queriesBefore = outer.queries;
    ComRef<IAMFilterMiscFlags> flags;
    EXPECT_EQ(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.outVoid()), S_OK);
    EXPECT_EQ(outer.queries, queriesBefore + 1) << "QueryInterface goes to the outer object";
    EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
    flags.reset();
    filter->Release();
    EXPECT_EQ(outer.references, 1);

    // FakeOuter has no destructor that would release the inner, so the test does it here, before
    // TearDown counts the objects.
    EXPECT_EQ(outer.inner->Release(), 0u) << "the outer's reference on the inner was the only one";
}

TEST_F(ClassObjects, DllCanUnloadNowWaitsForClassObjectsServerLocksAndFilters)
{
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    {
        ComRef<IClassFactory> factory = classObject();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a class object is held";
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    }
    // The class object went with the block above, which leaves the lock as the one reason to stay
    // loaded.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the server is locked";
    {
        ComRef<IClassFactory> factory = classObject();
        // Unlocked through a different class object than the one that locked: the count belongs to
        // the module, not to the object.
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        ComRef<IBaseFilter> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.outVoid()), S_OK);
        // Dropped first, so that S_FALSE can come from the filter alone.
        factory.reset();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a filter exists";
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // Unlocking without a lock takes the count below zero, which still counts as unlocked.
    ComRef<IClassFactory> factory = classObject();
    // Two unlocks take the count from 0 to -2, and the two locks further down bring it back to 0,
    // so later tests in this process start balanced. The factory is released before each check
    // because holding it would itself give S_FALSE.
    factory->LockServer(FALSE);
    factory->LockServer(FALSE);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory = classObject();
    factory->LockServer(TRUE);
    factory->LockServer(TRUE);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "back at zero";
}

}  // namespace
