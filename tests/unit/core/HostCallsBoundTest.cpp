// The host's calls offered to a bounded income queue: the analytics, user-card and messaging fronts are
// refused once the waiting calls hold the bound, by what they hold, while their queries, the calls that
// change consent or who the user is, and the library's own operations are always taken.
#include "core/AnalyticsProxy.hpp"
#include "core/MessagingLogicProxy.hpp"
#include "foundation/AddressChecker.hpp"
#include "foundation/QueueManager.hpp"
#include "logic/PeopleLogic.hpp"
#include "support/LogCapture.hpp"
#include "support/ProcessMemory.hpp"
#include "support/RecordingAnalyticsLogic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zqb {
namespace {

class HostCallsBound : public ::testing::Test {
protected:
    static constexpr std::size_t kLimit = 256 * 1024;

    HostCallsBound() { proxy->setAnalyticsLogic(logic); }
    ~HostCallsBound() override { queue.waitUntilAllOperationsAreFinished(); }

    // Holds the worker, so that the calls wait.
    void holdWorker() {
        queue.addOperation([opened = gate.get_future().share()] { opened.wait(); });
    }
    void releaseWorker() {
        gate.set_value();
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    }
    // Makes `call` until the bound refuses; how many it took.
    template <typename Call>
    int callUntilRefused(Call call) {
        for (int taken = 0;; ++taken) {
            const uint64_t refused = queue.bound()->refusedCount();
            call(taken);
            if (queue.bound()->refusedCount() != refused) {
                return taken;
            }
        }
    }

    test::LogCapture log{ZQBLogLevel::error};
    QueueManager queue{"test.income", kLimit};
    std::shared_ptr<AnalyticsProxy> proxy = AnalyticsProxy::make(queue);
    std::shared_ptr<test::RecordingAnalyticsLogic> logic = std::make_shared<test::RecordingAnalyticsLogic>();
    std::promise<void> gate;
};

TEST_F(HostCallsBound, CustomEventsAreRefusedOnceTheirQueuedCallsHoldTheBoundByWhatTheyHold) {
    holdWorker();
    const int shortEvents = callUntilRefused([&](int) { proxy->customEventFlat("ev", FlatParameters()); });
    // Each waits in one block of 192 bytes.
    EXPECT_GE(shortEvents, static_cast<int>(kLimit / 192) - 1);
    EXPECT_LE(shortEvents, static_cast<int>(kLimit / 192) + 1);
    // A query is taken all the same, and answers.
    std::atomic<bool> answered{false};
    proxy->getDeviceId([&answered](const std::string&) { answered = true; });
    releaseWorker();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(logic->callsOf("customEvent").size(), static_cast<std::size_t>(shortEvents));

    // Events with a long name and many parameters hold heap memory besides their block: fewer are taken.
    logic->clear();
    gate = std::promise<void>();
    holdWorker();
    const std::string longName(500, 'n');
    const int longEvents = callUntilRefused([&](int) {
        FlatParameters parameters;
        for (int index = 0; index < 10; ++index) {
            parameters.add("parameter_" + std::to_string(index), std::string(40, 'v'));
        }
        proxy->customEventFlat(longName, std::move(parameters));
    });
    EXPECT_LT(longEvents, shortEvents / 3);
    releaseWorker();
}

TEST_F(HostCallsBound, UserCardAndMessagingCallsAreBoundedAndTheirQueriesAreNot) {
    auto people = std::make_shared<PeopleLogic>([](const std::string&) { return true; }, queue);
    auto messaging = std::make_shared<MessagingLogicProxy>(queue);
    holdWorker();
    const int userCard = callUntilRefused(
        [&](int call) { people->setValue("key", PeopleValueType(int64_t{call}), "set(key:value:)"); });
    EXPECT_GT(userCard, 0);
    const uint64_t refused = queue.bound()->refusedCount();
    messaging->pushToken(std::string(100, 't'), true);
    people->increment("key", PeopleValueType(int64_t{1}), "increment(key:value:)");
    people->unset({"key"}, "unset(property:)");
    EXPECT_EQ(queue.bound()->refusedCount(), refused + 3);
    // Their queries wait for no room.
    std::atomic<int> answers{0};
    people->getValue(
        "key", [&answers](std::optional<PeopleValueType>) { ++answers; }, "getValue(key:_:)");
    messaging->getPushCategories([&answers](std::vector<MessagingCategory>) { ++answers; });
    releaseWorker();
    EXPECT_EQ(answers.load(), 1);
    EXPECT_EQ(log.count("getPushCategories(_:)"), 1u);
}

TEST_F(HostCallsBound, ConsentAndIdentityAreTakenAtTheBoundAndRunInTheirPlace) {
    auto people = std::make_shared<PeopleLogic>([](const std::string&) { return true; }, queue);
    holdWorker();
    const int flooded = callUntilRefused([&](int) { proxy->customEventFlat("before", FlatParameters()); });
    ASSERT_TRUE(queue.bound()->isRefusing());
    const uint64_t refused = queue.bound()->refusedCount();
    proxy->setTrackingAvailability(false);
    proxy->setUserId(std::string(64, 'u'));
    proxy->replaceUserId(std::string(64, 'u'), "next_user");
    people->clearUser("clearUser()");
    EXPECT_EQ(queue.bound()->refusedCount(), refused);
    // Still refusing: taking them made no room for the events behind them.
    proxy->customEventFlat("refused", FlatParameters());
    EXPECT_EQ(queue.bound()->refusedCount(), refused + 1);
    releaseWorker();

    proxy->customEventFlat("after", FlatParameters());
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    const std::vector<std::string> calls = logic->calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(flooded) + 4);
    EXPECT_EQ(calls[flooded], "setTrackingAvailability(false)");
    EXPECT_EQ(calls[flooded + 1], "setUserId(\"" + std::string(64, 'u') + "\")");
    EXPECT_EQ(calls[flooded + 2], "replaceUserId(\"" + std::string(64, 'u') + "\", \"next_user\")");
    EXPECT_EQ(calls.back(), "customEvent(\"after\", {})");
}

// Identifiers of a megabyte each, taken at the bound: each waits with what its rule reads of it, so that the
// calls hold kilobytes, not the megabytes the host passed, and the rule still keeps the same ids.
TEST_F(HostCallsBound, LongIdentifiersTakenAtTheBoundHoldOnlyWhatTheirRuleReads) {
    holdWorker();
    callUntilRefused([&](int) { proxy->customEventFlat("before", FlatParameters()); });
    ASSERT_TRUE(queue.bound()->isRefusing());
    const std::size_t heldBefore = queue.bound()->heldBytes();
    const double residentBefore = test::residentBytes();
    constexpr int kCalls = 64;
    const std::size_t megabyte = 1 << 20;
    for (int call = 0; call < kCalls; ++call) {
        std::string id(megabyte, static_cast<char>('a' + call % 26));
        if (call % 2 == 0) {
            proxy->setUserId(std::move(id));
        } else {
            proxy->replaceUserId(std::string(megabyte, 'r'), std::move(id));
        }
    }
    // Each holds the echo's thousand characters and one more, twice for a replace, and its block.
    EXPECT_LT(queue.bound()->heldBytes(), heldBefore + kCalls * 3 * 1024);
#if !defined(ZQB_ADDRESS_CHECKED) && !defined(__SANITIZE_THREAD__)
    // The texts the test made are freed as the calls return (the sanitizers' allocators keep freed memory).
    EXPECT_LT(test::residentBytes(), residentBefore + 16.0 * 1024 * 1024);
#else
    (void)residentBefore;
#endif
    releaseWorker();

    const auto setCalls = logic->callsOf("setUserId");
    ASSERT_EQ(setCalls.size(), static_cast<std::size_t>(kCalls / 2));
    EXPECT_EQ(setCalls[0], "setUserId(\"" + std::string(64, 'a') + "\")");
    const auto replaceCalls = logic->callsOf("replaceUserId");
    ASSERT_EQ(replaceCalls.size(), static_cast<std::size_t>(kCalls / 2));
    EXPECT_EQ(replaceCalls[0],
              "replaceUserId(\"" + std::string(64, 'r') + "\", \"" + std::string(64, 'b') + "\")");
}

// Counts the custom events that reach it.
class CountingLogic final : public test::RecordingAnalyticsLogic {
public:
    void customEvent(std::string, AnyCodableMap) override { ++events; }
    std::atomic<int64_t> events{0};
};

TEST(IncomeQueueBound, ABurstOf400000CustomEventsFromEightThreadsIsTakenWhole) {
    QueueManager& income = QueueManager::incomeQueue();
    auto proxy = AnalyticsProxy::make(income);
    auto logic = std::make_shared<CountingLogic>();
    proxy->setAnalyticsLogic(logic);
    // Nothing is stored meanwhile: the whole burst waits at once.
    income.pause();
    const uint64_t refused = income.bound()->refusedCount();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50'000;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&proxy, thread] {
            for (int index = 0; index < kPerThread; ++index) {
                FlatParameters parameters;
                parameters.add("mode", std::string_view("duel"));
                parameters.add("score", int64_t{thread * kPerThread + index});
                parameters.add("hard_mode", true);
                proxy->customEventFlat("match_finished", std::move(parameters));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(income.bound()->refusedCount(), refused);
    EXPECT_FALSE(income.bound()->isRefusing());
    income.resume();
    ASSERT_TRUE(income.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(logic->events.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace zqb
