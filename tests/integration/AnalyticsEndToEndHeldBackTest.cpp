// The library while the file refuses every write, as a failing card does: the calls recorded meanwhile wait
// in memory, the stopping calls return within their bound and say what waits, a failing read is said once,
// and once the writes pass again, in the same process, everything reaches the file and the gateway once.
#include "integration/EndToEndFixture.hpp"

#include "support/FailingFileWrites.hpp"
#include "support/LogCapture.hpp"

#include <ZQBAnalytics/ZQBUserCard.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zqb {
namespace {

using test::EndToEndTest;
using test::settleAll;
using test::waitUntil;

class AnalyticsEndToEndHeldBack : public EndToEndTest {
protected:
    // Installed before any connection of the suite is in use, and left only once each test's library has
    // been destroyed.
    static void SetUpTestSuite() { writes_ = std::make_unique<test::FailingFileWrites>(); }
    static void TearDownTestSuite() { writes_.reset(); }

    // What the gateway received of the custom events named "held-<n>": how many times each arrived.
    struct Received {
        std::mutex mutex;
        std::vector<int> counts;
        std::size_t total = 0;
    };
    void countReceived(std::size_t events) {
        received_->counts.assign(events, 0);
        // Read off the body's text: parsing hundreds of thousands of events would take most of the test.
        gateway.setHandler(
            kReportPath, [received = received_](const test::LoopbackGateway::Request& request) {
                static constexpr std::string_view kName = R"("name":"held-)";
                std::lock_guard lock(received->mutex);
                for (auto at = request.body.find(kName); at != std::string::npos;
                     at = request.body.find(kName, at + 1)) {
                    ++received->counts.at(std::stoul(request.body.substr(at + kName.size(), 12)));
                    ++received->total;
                }
                return test::LoopbackGateway::Reply(200, "{}");
            });
    }
    std::size_t receivedTotal() {
        std::lock_guard lock(received_->mutex);
        return received_->total;
    }

    const std::shared_ptr<Received> received_ = std::make_shared<Received>();
    static inline std::unique_ptr<test::FailingFileWrites> writes_;
};

// As many events as the README keeps of a burst, from four threads, while the writes fail: they wait in
// memory, and the stopping call says so within its bound. Once the failure has passed the next stopping call
// finds them all in the file, replayed in a time that grows with their number, not with its square, and each
// reaches the gateway once.
TEST_F(AnalyticsEndToEndHeldBack, FourHundredThousandEventsHeldBackArriveOnceAfterTheFailure) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100'000;
    constexpr std::size_t kEvents = std::size_t{kThreads} * kPerThread;
    replyWithConfiguration({{"countForRequest", 100}});
    countReceived(kEvents);
    start();
    test::LogCapture log(ZQBLogLevel::error);
    writes_->setFailing(true);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([thread] {
            for (int index = 0; index < kPerThread; ++index) {
                ZQBAnalytics::customEvent("held-" + std::to_string(thread * kPerThread + index));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each stop tries the writes for a while: at the end the journal goes in small pieces.
    goToBackground();
    EXPECT_EQ(log.count("returned while the file refuses writes: 400000 events are not in the file yet"), 2u);

    writes_->setFailing(false);
    ZQBHost::applicationDidBecomeActive();
    ZQBHost::applicationWillResignActive();
    // As events, or packed (a packing may read what the group holds before its commit first fails), or
    // delivered already: none is only in memory.
    EXPECT_GE(storedCopies(R"("name":"held-)") + static_cast<int64_t>(receivedTotal()),
              static_cast<int64_t>(kEvents));
    ZQBHost::applicationDidBecomeActive();
    ZQBAnalytics::sendBufferedEvents();
    ASSERT_TRUE(waitUntil([&] { return receivedTotal() >= kEvents; }, std::chrono::minutes(4)));
    settleAll();
    std::lock_guard lock(received_->mutex);
    EXPECT_EQ(received_->total, kEvents);
    for (std::size_t index = 0; index < kEvents; ++index) {
        ASSERT_EQ(received_->counts[index], 1) << index;
    }
    EXPECT_EQ(log.count("returned while the file refuses writes"), 2u);
}

// Writes that fail for as long as a thousand events take, past the batch size, with stopping calls now and
// then: the reads that fail meanwhile are said once, an event does not ask again for a packing whose reads
// failed, and each stop names every write it leaves in memory, a user-card value's too.
TEST_F(AnalyticsEndToEndHeldBack, AFailureThatLastsIsSaidOnceAndNoEventAsksAgainForWhatCannotBeRead) {
    constexpr std::size_t kEvents = 1000;
    replyWithConfiguration({{"countForRequest", 100}});
    countReceived(kEvents);
    start();
    test::LogCapture log(ZQBLogLevel::debug);
    writes_->setFailing(true);
    ZQBUserCard::setName("held back");
    for (std::size_t index = 0; index < kEvents; ++index) {
        ZQBAnalytics::customEvent("held-" + std::to_string(index));
        if (index % 200 == 199) {
            ZQBHost::applicationWillResignActive();
            ZQBHost::applicationDidBecomeActive();
        }
    }
    settleAll();
    std::string lines;
    for (const auto& text : log.matching("ERROR")) {
        lines += "\n" + text;
    }
    EXPECT_EQ(log.count("ERROR [Database Module] Error in query: "), 1u) << lines;
    // Once for the inserts and once for the reads; once for the deletions of a packing made from the
    // writes the group held before its commit first failed, when one was.
    EXPECT_EQ(log.count("ERROR [Database Module] Error in inserting: "), 1u) << lines;
    EXPECT_LE(log.count("ERROR [Database Module] Error in delete: "), 1u) << lines;
    EXPECT_LE(log.count("ERROR [Database Module]"), 3u) << lines;
    EXPECT_EQ(log.count("ERROR applicationWillResignActive() returned while the file refuses writes: "), 5u)
        << lines;
    EXPECT_EQ(log.count(" to user-card values"), 5u) << lines;
    // Not one ask per event past the batch: those before the group's commit first failed may pack, and
    // one more may follow the stops.
    EXPECT_LE(log.count("There are enough events for dispatching"), 4u);

    writes_->setFailing(false);
    ZQBHost::applicationWillResignActive();
    ZQBHost::applicationDidBecomeActive();
    ZQBAnalytics::sendBufferedEvents();
    ASSERT_TRUE(waitUntil([&] { return receivedTotal() >= kEvents; }));
    settleAll();
    std::lock_guard lock(received_->mutex);
    EXPECT_EQ(received_->total, kEvents);
    EXPECT_EQ(log.count("returned while the file refuses writes"), 5u);
}

}  // namespace
}  // namespace zqb
