// Creating the filter when memory runs out. The executable replaces the allocation functions
// that the module's objects use (new with std::nothrow) so that a test can make any one of
// them fail on its own thread.
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/session/callback_trampolines.h"
#include "tests/filter/filter_harness.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace {

// Allocations on this thread still to pass before one fails; negative: none fails.
thread_local int allocationsToPass = -1;
thread_local bool allocationFailed = false;

bool failThisAllocation()
{
    if (allocationsToPass < 0)
        return false;
    if (allocationsToPass-- > 0)
        return false;
    allocationFailed = true;
    return true;
}

}  // namespace

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    if (failThisAllocation())
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    if (failThisAllocation())
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

struct Attempt {
    CUnknown *object;
    HRESULT result;
    bool failed;  // the allocation chosen to fail was made
};

// CreateInstance with the allocation after the first `toPass` ones failing.
Attempt createWithFailingAllocation(int toPass)
{
    HRESULT result = E_FAIL;
    allocationFailed = false;
    allocationsToPass = toPass;
    CUnknown *object = CLiveSource::CreateInstance(nullptr, &result);
    allocationsToPass = -1;
    return {object, result, allocationFailed};
}

TEST(LiveSourceOutOfMemory, AFilterThatCannotAllocateAnyOfItsPartsIsNotMadeAndLeavesNothingBehind)
{
    // First with the driver list still to be made (its allocation comes before the pin's),
    // then with the list there, which takes the run on to the pin and its name.
    for (bool listExists : {false, true}) {
        SCOPED_TRACE(listExists ? "driver list exists" : "no driver list yet");
        int toPass = 0;
        for (;; ++toPass) {
            resetCaptureEngine();
            if (listExists) {
                ASSERT_TRUE(ensureDriverList());
            }
            const LONG objectsBefore = CBaseObject::ObjectsActive();
            const Attempt attempt = createWithFailingAllocation(toPass);
            // Without a list the run ends once the list's own allocation passed: what the list
            // allocates for installed drivers, and whether it copes, depends on the machine.
            const bool pastTheList = !listExists && driverList != nullptr;
            if (!attempt.failed) {
                EXPECT_NE(attempt.object, nullptr);
                EXPECT_EQ(attempt.result, S_OK);
            } else if (!pastTheList) {
                SCOPED_TRACE(::testing::Message() << "allocation " << toPass + 1 << " failed");
                EXPECT_EQ(attempt.object, nullptr);
                EXPECT_EQ(attempt.result, E_OUTOFMEMORY);
                EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
                EXPECT_EQ(currentCaptureState, nullptr) << "no record of a filter that was not made";
            }
            if (attempt.object != nullptr) {
                attempt.object->NonDelegatingAddRef();
                attempt.object->NonDelegatingRelease();
            }
            if (!attempt.failed || pastTheList)
                break;
        }
        EXPECT_GT(toPass, 0) << "no allocation was made to fail";
    }
    resetCaptureEngine();
}

}  // namespace
