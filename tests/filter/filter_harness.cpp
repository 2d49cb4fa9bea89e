/*
 * Gives tests a filter, its reference count, filled audio buffers and a time limit for calls that
 * might hang; the helpers keep no state between calls.
 */
#include "tests/filter/filter_harness.h"

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/driver/driver_list.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

CLiveSource *newLiveSource()
{
    HRESULT hr = E_FAIL;
    CUnknown *object = CLiveSource::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    if (object == nullptr)
        return nullptr;
    // The base classes construct an object with a count of zero, so this takes the caller's first
    // reference.
    object->NonDelegatingAddRef();
    return static_cast<CLiveSource *>(object);
}

ULONG referenceCount(IUnknown *object)
{
    object->AddRef();
    return object->Release();
}

void expectReturns(const char *what, const std::function<void()> &work, std::chrono::seconds limit)
{
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared with the detached thread, which may still be unlocking the mutex after the waiter has
    // returned.
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, work] {
        work();
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->done = true;
        outcome->changed.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(outcome->mutex);
    // The predicate also covers work that finished before the wait began.
    if (!outcome->changed.wait_for(lock, limit, [&] { return outcome->done; })) {
        ADD_FAILURE() << what << " did not return: deadlock";
        // _Exit need not flush stdio, so the failure message could be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

AudioFrame makeBuffer(int32_t byteCount, int64_t start, int64_t stop, uint8_t firstByte)
{
    AudioFrame buffer{};
    // malloc(0) may return null, so an empty buffer still requests one byte.
    buffer.data = static_cast<uint8_t *>(std::malloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1));
    // Values wrap at 256: from 254, four bytes are 254, 255, 0, 1.
    for (int32_t i = 0; i < byteCount; ++i)
        buffer.data[i] = static_cast<uint8_t>(firstByte + i);
    buffer.byteCount = byteCount;
    buffer.startTime = start;
    buffer.stopTime = stop;
    return buffer;
}
