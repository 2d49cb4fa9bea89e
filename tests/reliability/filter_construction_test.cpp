// Filters constructed on many threads at once, while others select drivers: the process gets
// one driver list, which every filter's probe reads. Run under ThreadSanitizer (the race on
// the list's pointer) and AddressSanitizer (the lists a lost race leaves behind).
#include "tests/reliability/reliability_support.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;

class FilterConstructionTest : public ::testing::Test {
protected:
    void SetUp() override { resetCaptureEngine(); }
    void TearDown() override { resetCaptureEngine(); }

    FakeAsioDriver fake{"Fake"};
};

TEST_F(FilterConstructionTest, filtersConstructedOnEightThreadsAtOnceShareOneListThatEveryProbeReads)
{
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Each round starts as a freshly loaded module does: without a list.
        resetCaptureEngine();
        ASSERT_EQ(driverList, nullptr);

        std::atomic<int> ready{0};
        std::vector<std::unique_ptr<FilterUnderTest>> filters(kThreads);
        std::vector<HRESULT> selected(kThreads, E_FAIL);
        std::vector<std::thread> threads;
        // Standard error is not captured: a sanitizer's report must stay visible.
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                filters[i] = std::make_unique<FilterUnderTest>();
                // One of them selects the driver at once, reading the list while the others
                // may still be constructing.
                if (filters[i]->created() && i == 0)
                    selected[i] = filters[i]->selector()->SetDriver("Fake");
            });
        }
        for (std::thread &thread : threads)
            thread.join();

        ASSERT_NE(driverList, nullptr);
        EXPECT_EQ(driverList->driverCount, 1);
        for (int i = 0; i < kThreads; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(filters[i]->created());
            if (i == 0) {
                EXPECT_EQ(selected[i], S_OK);
                // The probe found the fake: its 2 inputs became the offered format.
                EXPECT_EQ(filters[i]->offeredFormat(), (FilterUnderTest::Format{2, 16, 44100}));
            }
        }
        filters.clear();
        EXPECT_EQ(fake.objectsAlive(), 0);
    }
}

}  // namespace
