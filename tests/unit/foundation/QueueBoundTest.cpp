#include "foundation/QueueBound.hpp"
#include "foundation/QueueManager.hpp"
#include "support/LogCapture.hpp"
#include "support/Wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace zqb {
namespace {

using test::waitUntil;

// A steady clock that moves only when the test moves it.
class FakeSteadyClock {
public:
    QueueBound::Clock clock() const {
        return [now = now_] { return QueueBound::TimePoint{} + std::chrono::milliseconds(now->load()); };
    }
    void advance(std::chrono::milliseconds by) { *now_ += by.count(); }

private:
    std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(1'000'000);
};

// The worker's side of a bound, by hand: gives back `operations` operations of `bytes` each and publishes.
void runOperations(QueueBound& bound, int operations, std::size_t bytes) {
    for (int operation = 0; operation < operations; ++operation) {
        bound.releaseByWorker(bytes);
    }
    bound.publish();
}

TEST(QueueBound, RefusesBeyondItsLimitUntilWhatWaitsIsBackUnderHalf) {
    FakeSteadyClock clock;
    QueueBound bound(1000, clock.clock());
    // Ten calls of 100 bytes fill it; the eleventh goes past it, and is the last taken.
    for (int call = 0; call < 11; ++call) {
        EXPECT_TRUE(bound.admit(100)) << call;
    }
    EXPECT_TRUE(bound.isRefusing());
    EXPECT_FALSE(bound.admit(1));
    EXPECT_FALSE(bound.admit(100));
    EXPECT_EQ(bound.refusedCount(), 2u);
    EXPECT_EQ(bound.heldBytes(), 1100u);

    // Run down to 600, then 500 bytes: still at half or more, still refusing.
    runOperations(bound, 5, 100);
    EXPECT_TRUE(bound.isRefusing());
    EXPECT_FALSE(bound.admit(100));
    runOperations(bound, 1, 100);
    EXPECT_EQ(bound.heldBytes(), 500u);
    EXPECT_TRUE(bound.isRefusing());
    // Under half: taken again.
    runOperations(bound, 1, 100);
    EXPECT_FALSE(bound.isRefusing());
    EXPECT_TRUE(bound.admit(100));
    EXPECT_EQ(bound.heldBytes(), 500u);
    EXPECT_EQ(bound.refusedCount(), 3u);
}

TEST(QueueBound, TheLibrarysOwnOperationsAreAlwaysTakenAndCount) {
    QueueBound bound(1000);
    EXPECT_TRUE(bound.admit(900));
    bound.take(300);
    EXPECT_TRUE(bound.isRefusing());
    EXPECT_FALSE(bound.admit(10));
    bound.take(300);
    EXPECT_EQ(bound.heldBytes(), 1500u);
    // What others drop (a cancellation) is given back at once.
    bound.release(1100);
    EXPECT_FALSE(bound.isRefusing());
    EXPECT_TRUE(bound.admit(10));
}

TEST(QueueBound, WhatTheWorkerGivesBackCountsOnlyOnceItsBatchIsPublished) {
    QueueBound bound(1'000'000);
    ASSERT_TRUE(bound.admit(64 * QueueBound::publishEvery));
    // Within a batch the figure stays above the truth, never below it.
    for (std::size_t operation = 1; operation < QueueBound::publishEvery; ++operation) {
        EXPECT_FALSE(bound.releaseByWorker(64));
    }
    EXPECT_EQ(bound.heldBytes(), 64 * QueueBound::publishEvery);
    EXPECT_TRUE(bound.releaseByWorker(64));
    EXPECT_EQ(bound.heldBytes(), 0u);
}

TEST(QueueBound, RefusalsAreReportedAtOnceThenAtMostOnceInEachInterval) {
    FakeSteadyClock clock;
    QueueBound bound(100, clock.clock());
    EXPECT_FALSE(bound.dueReport());
    EXPECT_FALSE(bound.untilNextReport());
    ASSERT_TRUE(bound.admit(200));
    for (int call = 0; call < 3; ++call) {
        EXPECT_FALSE(bound.admit(1));
    }
    EXPECT_EQ(bound.untilNextReport(), std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(bound.dueReport(), 3u);
    // Refused again within the interval: kept for the next report.
    for (int call = 0; call < 5; ++call) {
        EXPECT_FALSE(bound.admit(1));
    }
    clock.advance(QueueBound::reportEvery - std::chrono::milliseconds(1));
    EXPECT_FALSE(bound.dueReport());
    EXPECT_EQ(bound.untilNextReport(), std::chrono::milliseconds(1));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(bound.dueReport(), 5u);
    // Nothing refused since: nothing to report, however long it is.
    clock.advance(10 * QueueBound::reportEvery);
    EXPECT_FALSE(bound.dueReport());
    EXPECT_FALSE(bound.untilNextReport());
    // A refusal after a quiet while is reported at once.
    EXPECT_FALSE(bound.admit(1));
    EXPECT_EQ(bound.dueReport(), 1u);
}

// A queue of its own with a small bound, its worker held at a gate while the test offers calls.
class BoundedQueue : public ::testing::Test {
protected:
    static constexpr std::size_t kLimit = 64 * 1024;
    // A call of the tests below takes a block of the pool's smallest class.
    static constexpr std::size_t kCall = 64;

    void holdWorker() {
        gate_ = std::make_unique<std::promise<void>>();
        queue.addOperation([opened = gate_->get_future().share()] { opened.wait(); });
    }
    void releaseWorker() { gate_->set_value(); }
    // Offers calls holding `heapBytes` each until one is refused; how many were taken.
    int offerUntilRefused(std::size_t heapBytes) {
        for (int call = 0;; ++call) {
            if (!queue.offerOperation([this] { ++ran; }, heapBytes)) {
                return call;
            }
        }
    }

    test::LogCapture log{ZQBLogLevel::error};
    FakeSteadyClock clock;
    QueueManager queue{"test.bounded", kLimit, clock.clock()};
    std::atomic<int> ran{0};

private:
    std::unique_ptr<std::promise<void>> gate_;
};

TEST_F(BoundedQueue, CallsBeyondTheBoundAreRefusedAtOnceAndThoseTakenAllRun) {
    holdWorker();
    const std::size_t gate = queue.bound()->heldBytes();
    const int taken = offerUntilRefused(0);
    // The last call taken went past the bound.

    EXPECT_EQ(queue.bound()->heldBytes(), gate + taken * kCall);
    EXPECT_GT(queue.bound()->heldBytes(), kLimit);
    EXPECT_LE(queue.bound()->heldBytes(), kLimit + kCall);
    EXPECT_FALSE(queue.offerOperation([this] { ++ran; }, 0));
    // The library's own operations are taken all the same.
    std::atomic<bool> ownRan{false};
    queue.addOperation([&ownRan] { ownRan = true; });
    releaseWorker();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), taken);
    EXPECT_TRUE(ownRan.load());
    // The worker publishes the rest of its batch once it has run out of work.
    EXPECT_TRUE(waitUntil([&] { return queue.bound()->heldBytes() == 0; }));

    // Calls that hold more in the heap fill it sooner.
    holdWorker();
    const int takenLarger = offerUntilRefused(1000);
    EXPECT_GT(queue.bound()->heldBytes(), kLimit);
    EXPECT_LE(queue.bound()->heldBytes(), kLimit + kCall + 1000);
    EXPECT_LT(takenLarger, taken / 10);
    releaseWorker();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), taken + takenLarger);
}

TEST_F(BoundedQueue, TheWorkerReportsTheRefusalsWithTheirCountAtMostOncePerInterval) {
    const std::string head = "ERROR The queue test.bounded has refused ";
    holdWorker();
    const int taken = offerUntilRefused(0);
    for (int call = 0; call < 9; ++call) {
        EXPECT_FALSE(queue.offerOperation([this] { ++ran; }, 0));
    }
    releaseWorker();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), taken);
    ASSERT_TRUE(waitUntil([&] { return log.count(head) == 1; }));
    EXPECT_EQ(
        log.matching(head),
        (std::vector<std::string>{head + "10 calls since the last report: the calls not stored yet hold 64 "
                                         "KiB, the most the library keeps in memory; it takes calls again "
                                         "once half of that is stored"}));

    // Refused again within the interval: no line until it has passed and the worker runs again.
    holdWorker();
    offerUntilRefused(0);
    for (int call = 0; call < 4; ++call) {
        queue.offerOperation([this] { ++ran; }, 0);
    }
    releaseWorker();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(log.count(head), 1u);
    clock.advance(QueueBound::reportEvery);
    queue.addOperation([] {});
    ASSERT_TRUE(waitUntil([&] { return log.count(head) == 2; }));
    EXPECT_EQ(log.matching(head + "5 calls since the last report").size(), 1u);
}

TEST_F(BoundedQueue, CancelledCallsGiveTheirRoomBack) {
    holdWorker();
    offerUntilRefused(0);
    EXPECT_TRUE(queue.bound()->isRefusing());
    queue.cancelAll();
    EXPECT_FALSE(queue.bound()->isRefusing());
    EXPECT_TRUE(queue.offerOperation([this] { ++ran; }, 0));
    releaseWorker();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace zqb
