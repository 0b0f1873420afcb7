// The public calls with the host's thread out of memory: none throws, each is dropped with its ERROR, and the
// library takes the same calls again once memory is back.
#include <ZQBAnalytics/ZQBAnalytics.hpp>
#include <ZQBAnalytics/ZQBAntiCheat.hpp>
#include <ZQBAnalytics/ZQBEngineWrapper.hpp>
#include <ZQBAnalytics/ZQBHost.hpp>
#include <ZQBAnalytics/ZQBUserCard.hpp>
#include <ZQBAnalytics/module/ZQBEventsRouter.hpp>

#include "core/Core.hpp"
#include "foundation/Logger.hpp"
#include "foundation/QueueManager.hpp"
#include "support/RecordingAnalyticsLogic.hpp"
#include "support/ScopedEnvironment.hpp"
#include "unit/memory/RefusedMemory.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zqb {
namespace {

using test::RefusedMemory;

// The host's log closure, which allocates for itself even while the library's allocations are refused.
class RefusedCallsLog {
public:
    RefusedCallsLog() {
        Logger::setLogLevel(ZQBLogLevel::debug);
        Logger::setEngineLoggerMessageClosure([store = store_](ZQBLogLevel, const std::string& line) {
            RefusedMemory::Allowed allowed;
            std::lock_guard lock(store->mutex);
            store->lines.push_back(line);
        });
    }
    ~RefusedCallsLog() {
        Logger::setEngineLoggerMessageClosure(nullptr);
        Logger::setLogLevel(ZQBLogLevel::error);
    }
    RefusedCallsLog(const RefusedCallsLog&) = delete;
    RefusedCallsLog& operator=(const RefusedCallsLog&) = delete;

    std::vector<std::string> matching(const std::string& fragment) const {
        std::lock_guard lock(store_->mutex);
        std::vector<std::string> found;
        for (const auto& line : store_->lines) {
            if (line.find(fragment) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(store_->mutex);
        store_->lines.clear();
    }

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

std::string droppedLine(const std::string& method) {
    return "ERROR In the " + method +
           " method an error has occurred: no memory could be had for the call, which is dropped";
}

void drainIncomeQueue() {
    ASSERT_TRUE(QueueManager::incomeQueue().waitUntilAllOperationsAreFinished());
}

// A core whose start-up installs a recording logic, in a test environment.
class RefusedPublicCalls : public ::testing::Test {
protected:
    RefusedPublicCalls() {
        LogicFactory factory;
        factory.analyticsLogic = [logic = logic](const auto&,
                                                 const auto&) -> std::shared_ptr<AnalyticsLogicProtocol> {
            return logic;
        };
        Core::setLogicFactory(std::move(factory));
    }
    ~RefusedPublicCalls() override {
        drainIncomeQueue();
        Core::destroy();
        drainIncomeQueue();
        Core::resetLogicFactory();
    }

    test::ScopedEnvironment environment;
    RefusedCallsLog log;
    std::shared_ptr<test::RecordingAnalyticsLogic> logic = std::make_shared<test::RecordingAnalyticsLogic>();
};

TEST_F(RefusedPublicCalls, AnInitialisationThatFindsNoMemoryIsDroppedAndTheNextOneStartsTheLibrary) {
    Core::shared();
    {
        RefusedMemory::OnThisThread refused;
        ZQBAnalytics::initialize("refused-key");
    }
    EXPECT_EQ(log.matching(droppedLine("Initialize")).size(), 1u);
    drainIncomeQueue();
    EXPECT_FALSE(Core::shared()->isInitialized());

    // Not counted as made: the host initialises again and the library starts.
    ZQBAnalytics::initialize("test-application-key");
    drainIncomeQueue();
    EXPECT_TRUE(log.matching("already initialized").empty());
    EXPECT_EQ(Core::shared()->analyticsProxy()->analyticsLogic(), logic);
}

TEST_F(RefusedPublicCalls, CallsThatFindNoMemoryAreDroppedWithTheirErrorAndTheNextOnesRun) {
    ZQBAnalytics::initialize("test-application-key");
    drainIncomeQueue();
    // Texts longer than a string holds in itself, so that copying them takes memory.
    const std::string longName = "an_event_with_a_long_name";
    ZQBCustomEventParameters parameters;
    parameters.add("mode", "duel");
    ZQBCustomEventParameters held;
    held.add("score", int64_t{1234});
    std::map<std::string, ZQBCustomEventParameters::Value> all;
    std::string description = "untouched";
    std::string folder = "untouched";
    // The host's own arguments are made before its memory runs out.
    const ZQBAnalytics::Balances balances{{"gold", 5}};
    const std::string bundleName = "A long bundle name";
    const std::string bundleIdentifier = "com.example.a-long-identifier";
    const std::string version = "1";
    {
        RefusedMemory::OnThisThread refused;
        ZQBAnalytics::customEvent(longName, parameters);
        ZQBAnalytics::levelUp(3, balances);
        ZQBAnalytics::setUserId("a-user-id-with-a-long-text");
        ZQBAnalytics::setTestProxyUrl("http://127.0.0.1:9/a-long-path");
        ZQBUserCard::setName("a name with a long text");
        ZQBEventsRouter::sendPushToken("a push token with a long text", true);
        ZQBHost::setBundleInfo(bundleName, bundleIdentifier, version, version);
        ZQBHost::applicationWillResignActive();
        // The value classes a host builds its calls with.
        ZQBCustomEventParameters more;
        more.add("name", "a text that no short string holds");
        all = held.getAllParameters();
        description = held.description();
        folder = ZQBAnalytics::sdkFolderPath();
    }
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(description, "");
    EXPECT_EQ(folder, "");
    // The first drop is told; the others are counted, and told with it once a call finds memory. A custom
    // event needs none of the heap's: its name and parameters wait in the library's own memory.
    EXPECT_EQ(log.matching(droppedLine("customEvent(_:_:)")).size(), 0u);
    EXPECT_EQ(log.matching(droppedLine("levelUp(_:_:)")).size(), 1u);
    EXPECT_EQ(log.matching("no memory could be had for the call").size(), 1u);
    drainIncomeQueue();
    EXPECT_EQ(logic->calls(),
              (std::vector<std::string>{R"(customEvent("an_event_with_a_long_name", {"mode": "duel"}))"}));

    // Memory is back: the same calls are taken.
    ZQBAnalytics::customEvent(longName, parameters);
    EXPECT_EQ(
        log.matching("ERROR Memory could be had again: 11 calls of the host were dropped in all").size(), 1u);
    ZQBAnalytics::setUserId("a-user-id-with-a-long-text");
    drainIncomeQueue();
    EXPECT_EQ(logic->calls(),
              (std::vector<std::string>{R"(customEvent("an_event_with_a_long_name", {"mode": "duel"}))",
                                        R"(customEvent("an_event_with_a_long_name", {"mode": "duel"}))",
                                        R"(setUserId("a-user-id-with-a-long-text"))"}));
    EXPECT_EQ(held.getAllParameters().size(), 1u);
    EXPECT_EQ(held.description(), "key: score value: 1234");
}

// Want of memory on several of the host's threads at once is one streak: told by its first drop and by the
// count of all that it dropped, not by a line for each.
TEST_F(RefusedPublicCalls, CallsDroppedOnSeveralThreadsAreToldOnceWithTheirCount) {
    ZQBAnalytics::initialize("test-application-key");
    drainIncomeQueue();
    constexpr int kThreads = 4;
    constexpr int kCalls = 250;
    std::vector<std::thread> hosts;
    for (int thread = 0; thread < kThreads; ++thread) {
        hosts.emplace_back([] {
            RefusedMemory::OnThisThread refused;
            for (int call = 0; call < kCalls; ++call) {
                ZQBAnalytics::customEvent("an_event_with_a_long_name");
            }
        });
    }
    for (auto& host : hosts) {
        host.join();
    }
    EXPECT_EQ(log.matching("no memory could be had").size(), 1u);
    EXPECT_TRUE(log.matching("Memory could be had again").empty());

    ZQBAnalytics::customEvent("flood");
    ZQBAnalytics::customEvent("flood");
    EXPECT_EQ(log.matching("Memory could be had again: 1000 calls of the host were dropped in all").size(),
              1u);
    EXPECT_EQ(log.matching("Memory could be had again").size(), 1u);
    drainIncomeQueue();
}

// A query dropped for want of memory still answers its handler, once, with the answer of a failed query.
TEST_F(RefusedPublicCalls, AQueryThatFindsNoMemoryIsAnsweredOnceWithItsFallback) {
    ZQBAnalytics::initialize("test-application-key");
    drainIncomeQueue();
    std::atomic<int> deviceIds{0};
    std::atomic<int> levels{0};
    std::string deviceId = "untouched";
    int64_t level = 0;
    // Reserved before the memory runs out: the handlers below are answered on this thread.
    std::vector<std::string> others;
    others.reserve(8);
    {
        RefusedMemory::OnThisThread refused;
        ZQBAnalytics::getDeviceId([&](const std::string& value) {
            RefusedMemory::Allowed allowed;
            deviceId = value;
            ++deviceIds;
        });
        ZQBAnalytics::getCurrentLevel([&](int64_t value) {
            level = value;
            ++levels;
        });
        ZQBUserCard::getAge([&](int64_t value) {
            RefusedMemory::Allowed allowed;
            others.push_back("age " + std::to_string(value));
        });
        ZQBUserCard::getValue("a key with a long text", [&](const std::optional<ZQBUserCard::Value>& value) {
            {
                RefusedMemory::Allowed allowed;
                others.push_back(value ? "value" : "no value");
            }
        });
        ZQBAnalytics::getTestProxyUrl([&](const std::string& url) {
            RefusedMemory::Allowed allowed;
            others.push_back("proxy " + url);
        });
        ZQBAntiCheat::verifyPayment("a receipt with a long text", [&](const ZQBVerifyResponse& response) {
            {
                RefusedMemory::Allowed allowed;
                others.push_back(response.receiptStatus() == ZQBReceiptStatus::internalError ? "internalError"
                                                                                             : "answered");
            }
        });
        ZQBEventsRouter::getMessagingCategories([&](std::vector<nlohmann::json> categories) {
            RefusedMemory::Allowed allowed;
            others.push_back("categories " + std::to_string(categories.size()));
        });
    }
    drainIncomeQueue();
    EXPECT_EQ(others,
              (std::vector<std::string>{"age 0", "no value", "proxy ", "internalError", "categories 0"}));
    EXPECT_EQ(deviceIds.load(), 1);
    EXPECT_EQ(deviceId, "");
    EXPECT_EQ(levels.load(), 1);
    EXPECT_EQ(level, 1);
    EXPECT_FALSE(log.matching(droppedLine("getDeviceId(_:)")).empty());
}

}  // namespace
}  // namespace zqb
