// The class objects and the entry points they serve: DllGetClassObject's order of checks,
// CreateInstance's outcomes, the lock and object counts behind DllCanUnloadNow, and the entry
// point's work at process attach and detach.

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/test_fakes.h"
#include "tests/baseclasses/test_templates.h"

namespace {

// {0E4B7D92-6C15-4A3F-B8E0-2D9C41F57A68}: served by no template.
const CLSID CLSID_NotServed = {0x0e4b7d92, 0x6c15, 0x4a3f, {0xb8, 0xe0, 0x2d, 0x9c, 0x41, 0xf5, 0x7a, 0x68}};

// The caller owns the reference it gets and must release it, or the object count stays raised for
// whatever is checked next. The check here doesn't end the test, because gtest's fatal assertions
// can't be used in a function that returns a value.
IClassFactory *classObject(REFCLSID clsid)
{
    IClassFactory *factory = nullptr;
    EXPECT_EQ(AMovieDllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    return factory;
}

TEST(ClassObjects, GetClassObjectTestsTheInterfaceBeforeTheClass)
{
    struct Case {
        const char *name;
        const CLSID &clsid;
        const IID &iid;
        HRESULT expected;
    };
    // The last row settles the order: with both the class and the interface wrong the answer is
    // E_NOINTERFACE, so the interface was tested first. The row before it shows that the class
    // error appears once the interface is acceptable.
    const Case cases[] = {
        {"served class, IClassFactory", CLSID_TemplateFilter, IID_IClassFactory, S_OK},
        {"served class, IUnknown", CLSID_ScriptedObject, IID_IUnknown, S_OK},
        {"served class, IPersist", CLSID_TemplateFilter, IID_IPersist, E_NOINTERFACE},
        {"other class, IClassFactory", CLSID_NotServed, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"other class, IPersist", CLSID_NotServed, IID_IPersist, E_NOINTERFACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-null marker proves that a refused call clears the result itself; a
        // pointer that was already null would hide a missing write.
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(AMovieDllGetClassObject(c.clsid, c.iid, &out), c.expected);
        EXPECT_EQ(out != nullptr, SUCCEEDED(c.expected));
        if (out) {
            EXPECT_EQ(static_cast<IUnknown *>(out)->Release(), 0u) << "handed out with one reference";
        }
    }
    EXPECT_EQ(AMovieDllGetClassObject(CLSID_TemplateFilter, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(ClassObjects, EveryCallMakesANewClassObjectThatCountsWhileItLives)
{
    // Counts are compared with this baseline rather than with zero, so the test doesn't depend on
    // what else is alive.
    const LONG before = CBaseObject::ObjectsActive();
    IClassFactory *first = classObject(CLSID_TemplateFilter);
    IClassFactory *second = classObject(CLSID_TemplateFilter);
    // Both objects are alive at this point, so different addresses really mean different objects.
    // Had the first been released, the second could have reused its memory.
    EXPECT_NE(first, second);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);

    struct Case {
        const char *name;
        const IID &iid;
        HRESULT expected;
    };
    for (const Case &c : {Case{"IUnknown", IID_IUnknown, S_OK}, Case{"IClassFactory", IID_IClassFactory, S_OK},
                          Case{"IPersist", IID_IPersist, E_NOINTERFACE}}) {
        SCOPED_TRACE(c.name);
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(first->QueryInterface(c.iid, &out), c.expected);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(out, first);
            // The successful query raised the count from 1 to 2, so giving that reference back
            // leaves 1.
            EXPECT_EQ(first->Release(), 1u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(first->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // Reaching 0 here also shows that the refused queries above added no reference.
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(ClassObjects, CreateInstanceHandsOutTheAskedInterfaceOrDestroysTheObject)
{
    struct Case {
        const char *name;
        const CLSID &clsid;
        bool aggregated;
        const IID &iid;
        Creation creation;
        HRESULT expected;
    };
    // The scripted rows cover what a creation routine can return. A failure without an object is
    // passed on, no object with S_OK turns into E_OUTOFMEMORY, and an object that comes with a
    // failure is destroyed. The aggregated rows differ only in the interface: with an outer object
    // IUnknown is the one that succeeds, though the same filter hands out IBaseFilter when it
    // stands alone.
    const Case cases[] = {
        {"a filter as IBaseFilter", CLSID_TemplateFilter, false, IID_IBaseFilter, Creation::ObjectAndSOk, S_OK},
        {"a filter as IPin", CLSID_TemplateFilter, false, IID_IPin, Creation::ObjectAndSOk, E_NOINTERFACE},
        {"an aggregated filter as IBaseFilter", CLSID_TemplateFilter, true, IID_IBaseFilter, Creation::ObjectAndSOk,
         E_NOINTERFACE},
        {"an aggregated filter as IUnknown", CLSID_TemplateFilter, true, IID_IUnknown, Creation::ObjectAndSOk, S_OK},
        {"no object and a failure", CLSID_ScriptedObject, false, IID_IUnknown, Creation::NullAndFailure,
         E_ACCESSDENIED},
        {"no object and S_OK", CLSID_ScriptedObject, false, IID_IUnknown, Creation::NullAndSOk, E_OUTOFMEMORY},
        {"an object and a failure", CLSID_ScriptedObject, false, IID_IUnknown, Creation::ObjectAndFailure,
         E_UNEXPECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IClassFactory *factory = classObject(c.clsid);
        // Taken after the class object exists, so the later "before + 1" counts the created object
        // alone.
        const LONG before = CBaseObject::ObjectsActive();
        FakeOuter outer;
        scriptNextCreation(c.creation);

        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(factory->CreateInstance(c.aggregated ? &outer : nullptr, c.iid, &out), c.expected);
        if (SUCCEEDED(c.expected)) {
            // A fatal check, because the Release below would otherwise go through a null pointer.
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
            if (c.aggregated) {
                EXPECT_EQ(outer.refs, 1) << "the outer object got the non-delegating IUnknown, no reference";
            }
            EXPECT_EQ(static_cast<IUnknown *>(out)->Release(), 0u) << "the object holds one reference";
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // For the failing rows this is the real proof of destruction: an object made and then
        // refused, such as the filter asked for IPin, would still be counted here.
        EXPECT_EQ(CBaseObject::ObjectsActive(), before) << "nothing outlives the call or its release";
        EXPECT_EQ(factory->Release(), 0u);
    }
}

TEST(ClassObjects, CreateInstanceRefusesANullResult)
{
    IClassFactory *factory = classObject(CLSID_TemplateFilter);
    const LONG before = CBaseObject::ObjectsActive();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
    factory->Release();
}

TEST(ClassObjects, TheModuleCanUnloadOnlyWithoutLocksAndLiveObjects)
{
    // The lock and object counts are shared by the whole module, so this test can start only if
    // earlier ones left nothing alive and no lock held.
    ASSERT_EQ(AMovieDllCanUnloadNow(), S_OK);

    IClassFactory *factory = classObject(CLSID_TemplateFilter);
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE) << "a class object is held";
    IBaseFilter *filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&filter)), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // With the class object gone, the next two checks see the filter and the lock, then the lock
    // alone.
    factory->Release();
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE) << "a filter is alive and the server locked";
    filter->Release();
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE) << "the server is locked";

    factory = classObject(CLSID_TemplateFilter);
    // The lock count outlives the class object that raised it, so a new one can lower it. From 1
    // the three unlocks take it to 0, -1 and -2.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK); // -1: still counts as unlocked
    // Released before the check, since a live class object would by itself answer S_FALSE.
    factory->Release();
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);
    EXPECT_FALSE(CClassFactory::IsLocked());

    factory = classObject(CLSID_TemplateFilter);
    // The count is restored because it would carry over: left at -1, the next single lock in
    // another test would only reach 0 and lock nothing.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK); // back to 0
    factory->Release();
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);
}

TEST(EntryPoint, ProcessAttachRecordsTheInstanceAndRunsTheInitRoutines)
{
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5000));
    // The list of calls is shared between tests, so it is emptied to make the sizes below count
    // from here.
    initCalls().clear();

    EXPECT_TRUE(DllEntryPoint(instance, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(g_hInst, instance);
    ASSERT_EQ(initCalls().size(), 1u) << "only the template with an init routine";
    EXPECT_TRUE(initCalls()[0].loading);
    // This compares addresses, so the routine must be handed the template's own CLSID and not an
    // equal copy.
    EXPECT_EQ(initCalls()[0].clsid, &CLSID_TemplateFilter);

    // Thread notifications succeed but run no init routine, so the list stays at one entry.
    EXPECT_TRUE(DllEntryPoint(instance, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(DllEntryPoint(instance, DLL_THREAD_DETACH, nullptr));
    EXPECT_EQ(initCalls().size(), 1u);

    EXPECT_TRUE(DllEntryPoint(instance, DLL_PROCESS_DETACH, nullptr));
    ASSERT_EQ(initCalls().size(), 2u);
    EXPECT_FALSE(initCalls()[1].loading);
    // The instance handle is a global; resetting it keeps the made-up value from reaching other
    // tests.
    g_hInst = nullptr;
}

} // namespace
