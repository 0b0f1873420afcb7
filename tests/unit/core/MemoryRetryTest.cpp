#include "core/ApplicationLifeCycle.hpp"
#include "core/MemoryRetry.hpp"
#include "foundation/QueueManager.hpp"
#include "logic/LifeCycleProtocol.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/Wait.hpp"

#include <ZQBAnalytics/ZQBHost.hpp>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace zqb {
namespace {

// A database whose only part here is the tally of its writes, which the test moves by hand.
class TallyDatabase final : public DatabaseProtocol {
public:
    std::optional<int64_t> insert(const std::string&, const ColumnMap&) noexcept override { return 1; }
    std::optional<int64_t> update(const std::string&, const ColumnMap&, const std::string&,
                                  const std::vector<SQLiteValue>&) noexcept override {
        return 1;
    }
    int64_t deleteRows(const std::string&, const std::string&,
                       const std::vector<SQLiteValue>&) noexcept override {
        return 0;
    }
    std::optional<int64_t> deleteWhereIn(const std::string&, const std::string&,
                                         std::span<const int64_t>) noexcept override {
        return 0;
    }
    bool clear(const std::string&) noexcept override { return true; }
    std::optional<std::vector<SQLiteRow>> queryRows(const std::string&,
                                                    const QueryOptions&) noexcept override {
        return std::vector<SQLiteRow>{};
    }
    WriteTally writeTally() const noexcept override { return tally; }

    WriteTally tally;
};

// A step that failed for want of memory before it stored anything is run again, and stored once; one that
// stored something first is not repeated (its failure goes on); memory that stays short drops the step after
// a few attempts with one ERROR.
TEST(MemoryRetry, AStepIsRunAgainOnlyWhileWantOfMemoryKeptItFromStoringAnything) {
    const auto database = std::make_shared<TallyDatabase>();
    MemoryStreak streak("test.queue");
    const MemoryRetry retry(database, streak);
    test::LogCapture log(ZQBLogLevel::error);

    int runs = 0;
    EXPECT_TRUE(retry.run([&] {
        if (++runs < 3) {
            throw std::bad_alloc();
        }
        ++database->tally.done;
    }));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(database->tally.done, 1u);

    // A write the database refused for want of memory, with none done: the step stored nothing.
    runs = 0;
    EXPECT_TRUE(retry.run([&] {
        if (++runs == 1) {
            ++database->tally.refusedForNow;
        } else {
            ++database->tally.done;
        }
    }));
    EXPECT_EQ(runs, 2);

    runs = 0;
    EXPECT_THROW(retry.run([&] {
        ++runs;
        ++database->tally.done;
        throw std::bad_alloc();
    }),
                 std::bad_alloc);
    EXPECT_EQ(runs, 1);
    // Other failures are not memory's: they go on at once.
    runs = 0;
    EXPECT_THROW(retry.run([&] {
        ++runs;
        throw std::runtime_error("refused");
    }),
                 std::runtime_error);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.texts().empty());

    runs = 0;
    EXPECT_FALSE(retry.run([&] {
        ++runs;
        throw std::bad_alloc();
    }));
    EXPECT_EQ(runs, MemoryRetry::attempts);
    // Told once the streak it began ends.
    EXPECT_TRUE(log.texts().empty());
    streak.ended();
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"ERROR A call was dropped: there was not enough memory to run it"});
}

// Once a call is dropped for want of memory, the calls after it have only their tries at once, without a
// pause, until one finds memory; the streak is told in one line with what it dropped, also when it lasts to
// the end of the backlog.
TEST(MemoryRetry, CallsAfterADropHaveOnlyTheirTriesAtOnceUntilMemoryIsBackAndTheStreakIsToldOnce) {
    const auto database = std::make_shared<TallyDatabase>();
    test::LogCapture log(ZQBLogLevel::error);
    QueueManager queue("test.memory");
    const MemoryRetry retry(database, queue.memoryStreak());
    std::atomic<bool> memory{false};
    int runs = 0;
    const auto call = [&] {
        retry.run([&] {
            ++runs;
            if (!memory.load()) {
                throw std::bad_alloc();
            }
            ++database->tally.done;
        });
    };
    queue.pause();
    constexpr int kCalls = 1000;
    for (int index = 0; index < kCalls; ++index) {
        queue.addOperation(call);
    }
    // An operation that a refused allocation leaves belongs to the same streak.
    queue.addOperation([] { throw std::bad_alloc(); });
    queue.addOperation([&] { memory = true; });
    queue.addOperation(call);
    queue.resume();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(runs, MemoryRetry::attempts + (kCalls - 1) * MemoryRetry::triesAtOnce + 1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"ERROR The queue test.memory has dropped 1001 calls in a "
                                                    "row: there was not enough memory to run them"});

    // A streak still on when the queue runs empty is told then; the next call has its attempts again.
    memory = false;
    runs = 0;
    queue.addOperation(call);
    queue.addOperation(call);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    ASSERT_TRUE(test::waitUntil([&] { return log.texts().size() == 2; }));
    EXPECT_EQ(log.texts().back(),
              "ERROR The queue test.memory has dropped 2 calls in a row: there was not "
              "enough memory to run them");
    queue.addOperation(call);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(runs, MemoryRetry::attempts + MemoryRetry::triesAtOnce + MemoryRetry::attempts);
}

// Memory refused now and then, as a system short of it refuses: an operation of the library that one refused
// allocation ended is told on its own and begins no streak, and a call whose allocation is refused is tried
// again at once, in a streak too: no call is dropped that a second try would have stored. (A packing that
// failed began a streak in which each call had a single try, and calls were lost.)
TEST(MemoryRetry, MemoryRefusedNowAndThenDropsNoCall) {
    const auto database = std::make_shared<TallyDatabase>();
    test::LogCapture log(ZQBLogLevel::error);
    QueueManager queue("test.memory");
    const MemoryRetry retry(database, queue.memoryStreak());
    // Every third try of a call finds its allocation refused.
    int tries = 0;
    const auto call = [&] {
        retry.run([&] {
            if (++tries % 3 == 0) {
                throw std::bad_alloc();
            }
            ++database->tally.done;
        });
    };
    queue.pause();
    for (int index = 0; index < 100; ++index) {
        queue.addOperation([] { throw std::bad_alloc(); });
        queue.addOperation(call);
    }
    queue.resume();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(database->tally.done, 100u);
    EXPECT_EQ(queue.memoryStreak().callsDropped(), 0u);
    EXPECT_EQ(log.texts().size(), 100u);
    EXPECT_EQ(log.texts().front(),
              "ERROR An operation of the queue test.memory has failed: no memory could be had for it");

    // In a streak (memory short for good), a call still has its tries at once.
    tries = 2;
    queue.addOperation([&] {
        retry.run([] { throw std::bad_alloc(); });
        EXPECT_TRUE(queue.memoryStreak().active());
        call();
        call();
    });
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(database->tally.done, 102u);
    EXPECT_EQ(queue.memoryStreak().callsDropped(), 1u);
}

class ThrowingListener final : public LifeCycleProtocol {
public:
    void goActive() override {}
    void goInactive() override { throw std::bad_alloc(); }
    void goBackground() override {}
    void goTerminate() override {}
};

// A stop whose transition fails still commits what the calls before it stored, before the host's stopping
// call returns: the host may be suspended or end right after it.
TEST(MemoryRetry, AStopWhoseTransitionFailsStillCommits) {
    test::ScopedEnvironment environment;
    auto& queue = QueueManager::incomeQueue();
    const auto lifeCycle = ApplicationLifeCycle::create(queue, host::Environment::shared());
    const auto listener = std::make_shared<ThrowingListener>();
    lifeCycle->setLifeCycleListener(listener);
    int attempts = 0;
    lifeCycle->setStepRunner([&](const std::function<void()>& step) {
        ++attempts;
        step();
    });
    std::atomic<int> commits{0};
    lifeCycle->setAfterStop([&] {
        ++commits;
        return ApplicationLifeCycle::LeftOut{};
    });
    ZQBHost::applicationWillResignActive();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(commits.load(), 1);
}

// A stopping call after calls that memory kept from being stored says so, on the caller's thread: it must not
// vouch for them. Said once: the next stopping call has nothing to add.
TEST(MemoryRetry, AStopSaysThatCallsBeforeItWereDroppedForWantOfMemory) {
    test::ScopedEnvironment environment;
    auto& queue = QueueManager::incomeQueue();
    const auto lifeCycle = ApplicationLifeCycle::create(queue, host::Environment::shared());
    const auto database = std::make_shared<TallyDatabase>();
    const MemoryRetry retry(database, queue.memoryStreak());
    test::LogCapture log(ZQBLogLevel::error);
    queue.addOperation([&] { retry.run([] { throw std::bad_alloc(); }); });
    queue.addOperation([&] { retry.run([&] { ++database->tally.done; }); });
    ZQBHost::applicationWillResignActive();
    const std::vector<std::string> expected{
        "ERROR A call was dropped: there was not enough memory to run it",
        "ERROR applicationWillResignActive() returned after 1 calls made before it were dropped for want of "
        "memory: what they reported is not in the file"};
    EXPECT_EQ(log.texts(), expected);
    ZQBHost::applicationDidEnterBackground();
    EXPECT_EQ(log.texts().size(), 2u);
}

}  // namespace
}  // namespace zqb
