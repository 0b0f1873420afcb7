// The user's opt-out as the gateway sees it: once the host has switched tracking off, whatever was open at
// that moment (a session's engagement, currency accruals, level resources, changes of the user card, a flood
// of events waiting in memory) stays on the device, and so does whatever a timer, a stopping call or a later
// launch would record. The tracking-off status is all that arrives.
#include "integration/EndToEndFixture.hpp"

#include <ZQBAnalytics/ZQBUserCard.hpp>

#include "foundation/QueueManager.hpp"
#include "support/FullDiskVfs.hpp"
#include "support/LogCapture.hpp"
#include "support/UnansweredPort.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zqb {
namespace {

using test::settleAll;
using test::waitUntil;

class AnalyticsEndToEndOptOut : public test::EndToEndTest {
protected:
    AnalyticsEndToEndOptOut() { replyWithConfiguration({{"countForRequest", 50}}); }

    // The gateway cannot be reached: every connection is refused, and nothing is recorded.
    void unreachable() { ZQBAnalytics::setTestProxyUrl(refusing_.baseUrl()); }
    void reachable() { ZQBAnalytics::setTestProxyUrl(gateway.baseUrl()); }

    // Every event of the report uploads that reached the gateway from request `from` on, as its compact text.
    std::vector<std::string> eventsSince(std::size_t from) {
        std::vector<std::string> texts;
        const auto all = gateway.requests();
        for (std::size_t index = from; index < all.size(); ++index) {
            if (all[index].path == kReportPath) {
                for (const auto& event : eventsIn(all[index])) {
                    texts.push_back(event.dump());
                }
            }
        }
        return texts;
    }

    // Only tracking-off statuses arrived from request `from` on, at least one of them.
    void expectOnlyTheStatusSince(std::size_t from) {
        const auto texts = eventsSince(from);
        EXPECT_FALSE(texts.empty());
        for (const auto& text : texts) {
            const auto event = nlohmann::json::parse(text);
            EXPECT_EQ(event.value("code", ""), "ts") << text;
            EXPECT_EQ(event.value("trackingAllowed", true), false) << text;
        }
    }

    static bool trackingAvailability() {
        auto answered = std::make_shared<std::promise<bool>>();
        ZQBAnalytics::getTrackingAvailability([answered](bool value) { answered->set_value(value); });
        auto future = answered->get_future();
        return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready && future.get();
    }

    // What a host keeps open in a session: accruals and level resources waiting for their event, changes of
    // the user card, a progression, stored events.
    static void recordWhatStaysOpen() {
        ZQBAnalytics::currencyAccrual("gold", 5, "quest", ZQBAccrualType::earned);
        ZQBAnalytics::currencyAccrual("gems", 2, "shop", ZQBAccrualType::bought);
        ZQBUserCard::setName("Ann");
        ZQBUserCard::set("score", 10);
        ZQBAnalytics::startProgressionEvent("dungeon");
        ZQBAnalytics::customEvent("stored-before");
    }

    // A later launch of the host with tracking off: the start-up, a flush, time with its timers, a stopping
    // call, a return and the destroy.
    void launchWithTrackingOff() {
        Core::destroy();
        settleAll();
        const std::size_t uploads = reportCount();
        // A new process starts in the foreground.
        ZQBHost::applicationDidBecomeActive();
        ZQBAnalytics::initialize(kApplicationKey);
        // The start sends its status at once.
        ASSERT_TRUE(waitUntil([&] { return reportCount() > uploads; }));
        settleAll();
        EXPECT_FALSE(trackingAvailability());
        recordWhatStaysOpen();
        ZQBAnalytics::sendBufferedEvents();
        advance(3'600'000);
        goToBackground();
        ZQBHost::applicationDidBecomeActive();
        advance(3'600'000);
        Core::destroy();
        settleAll();
    }

    test::UnansweredPort refusing_{test::UnansweredPort::Kind::refusing};
};

// Four threads flood custom events while the gateway cannot be reached, until the queue's bound refuses them;
// the opt-out is taken there, the threads stop, the application leaves the foreground; then the gateway
// answers and the host asks for what is buffered.
TEST_F(AnalyticsEndToEndOptOut, AnOptOutMadeAtTheBoundLetsOnlyItsStatusLeaveNowAndAtTheNextLaunch) {
    start();
    recordWhatStaysOpen();
    advance(5'000);
    unreachable();
    const std::size_t from = gateway.requestCount();

    QueueManager& income = QueueManager::incomeQueue();
    // Held still while the threads flood, so that the bound is reached at once; the calls are taken and
    // refused as they would be behind a slow file.
    income.pause();
    const uint64_t refusedBefore = income.bound()->refusedCount();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const std::string heavy(60 * 1024, 'f');
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                ZQBAnalytics::customEvent(heavy);
            }
        });
    }
    ASSERT_TRUE(
        waitUntil([&] { return income.bound()->refusedCount() > refusedBefore; }, std::chrono::seconds(60)));
    ZQBAnalytics::setTrackingAvailability(false);
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    income.resume();
    goToBackground();

    reachable();
    ZQBAnalytics::sendBufferedEvents();
    settleAll();
    EXPECT_FALSE(trackingAvailability());
    expectOnlyTheStatusSince(from);

    const std::size_t relaunch = gateway.requestCount();
    launchWithTrackingOff();
    expectOnlyTheStatusSince(relaunch);
}

// Mid-session, with everything a session keeps open and a report the gateway refused: after the switch, the
// timers run their course, the host keeps calling, changes who the user is and leaves and returns; then the
// gateway accepts again and the host asks for what is buffered.
TEST_F(AnalyticsEndToEndOptOut, AnOptOutMidSessionKeepsWhatWasOpenAndWhatFollowsOnTheDevice) {
    start();
    gateway.setReply(kReportPath, {500, ""});
    ZQBAnalytics::customEvent("refused-before");
    ZQBAnalytics::sendBufferedEvents();
    ASSERT_TRUE(waitForCustomEvent("refused-before"));
    recordWhatStaysOpen();
    advance(30'000);
    const std::size_t from = gateway.requestCount();

    ZQBAnalytics::setTrackingAvailability(false);
    advance(3'600'000);
    recordWhatStaysOpen();
    ZQBAnalytics::levelUp(2, {{"gold", 5}});
    ZQBUserCard::clearUser();
    ZQBAnalytics::setUserId("someone-else");
    ZQBAnalytics::setUserId("");
    goToBackground();
    ZQBHost::applicationDidBecomeActive();
    advance(3'600'000);
    gateway.setReply(kReportPath, {200, "{}"});
    ZQBAnalytics::sendBufferedEvents();
    settleAll();
    expectOnlyTheStatusSince(from);

    const std::size_t relaunch = gateway.requestCount();
    launchWithTrackingOff();
    expectOnlyTheStatusSince(relaunch);
}

// The opt-out right before a stopping call, while the file refuses writes: the events recorded before it wait
// in memory for the file, and must not outlive the opt-out there either. Once the writes pass and the gateway
// answers, only the status arrives.
TEST_F(AnalyticsEndToEndOptOut, AnOptOutRightBeforeAStoppingCallDropsTheEventsWaitingForTheFile) {
    test::FullDiskVfs disk;
    start();
    unreachable();
    const std::size_t from = gateway.requestCount();
    disk.failEveryNthWrite(1, SQLITE_IOERR_WRITE);
    for (int index = 0; index < 200; ++index) {
        ZQBAnalytics::customEvent("held-" + std::to_string(index));
    }
    recordWhatStaysOpen();
    advance(5'000);
    test::LogCapture log(ZQBLogLevel::error);
    ZQBAnalytics::setTrackingAvailability(false);
    goToBackground();
    EXPECT_TRUE(log.contains("returned while the file refuses writes"));

    disk.failEveryNthWrite(0, 0);
    ZQBHost::applicationDidBecomeActive();
    goToBackground();
    ZQBHost::applicationDidBecomeActive();
    reachable();
    ZQBAnalytics::sendBufferedEvents();
    settleAll();
    EXPECT_EQ(storedCopies("held-0"), 0);
    expectOnlyTheStatusSince(from);

    const std::size_t relaunch = gateway.requestCount();
    launchWithTrackingOff();
    expectOnlyTheStatusSince(relaunch);
}

}  // namespace
}  // namespace zqb
