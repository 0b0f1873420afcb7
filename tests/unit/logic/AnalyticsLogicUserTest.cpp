// Who the user is and whether tracking is allowed: setting and replacing user ids, the sessions around a
// switch of user, and what switching tracking off deletes and sends. What the logic stores, flushes and
// times around a switch of user is read from the recording services; switching tracking off also through the
// library's own tables and gateway.

#include "LogicTestBed.hpp"

#include "core/CoreFactory.hpp"
#include "core/ServiceFactory.hpp"
#include "core/StateManager.hpp"
#include "database/SQLiteProvider.hpp"
#include "model/CurrencyAccrualResource.hpp"
#include "model/LevelResource.hpp"
#include "model/PeopleCard.hpp"
#include "repositories/CurrencyAccrualResourcesRepository.hpp"
#include "repositories/PeopleRepository.hpp"
#include "services/PeopleServiceProtocol.hpp"

#include <gtest/gtest.h>

namespace zqb::test {
namespace {

// One hour in milliseconds. It puts a stored user's last visit beyond the session timeout, and it
// is the time spent away in the tests below.
constexpr int64_t kHour = 3'600'000;

// Three refusals: an empty id while the default user is active, a repeat of the current id, and
// the device id offered as a user id. Each only logs, so the record keeps "ann" and the key it had
// before any call.
TEST(AnalyticsLogicUserTest, RefusedUserIdsChangeNothing) {
    LogicTestBed bed;
    bed.start();
    const int64_t before = bed.user().idKey;

    bed.income([&] { bed.logic->setUserId(""); });
    EXPECT_TRUE(bed.log.contains("The current user is already a default user!"));

    bed.income([&] { bed.logic->setUserId("ann"); });
    // The log is cleared after the first, accepted id, so the messages checked below can only come
    // from the refused calls.
    bed.log.clear();
    bed.income([&] { bed.logic->setUserId("ann"); });
    EXPECT_TRUE(bed.log.contains("The current userId is equal to the new userId [ann]!"));
    // Read before the block, so the deviceId() call runs outside the queued lambda and the lambda
    // only captures the string.
    const std::string deviceId = bed.deviceId();
    bed.income([&] { bed.logic->setUserId(deviceId); });
    EXPECT_TRUE(bed.log.contains("The userId matches the deviceId [" + bed.deviceId() +
                                 "]!\t\nSetting up a userId is not possible!"));
    // With the log cleared after "ann" was set, any "changed to" line here would mean a refused
    // call renamed the user.
    EXPECT_FALSE(bed.log.contains("changed to"));
    EXPECT_EQ(bed.user().userId, "ann");
    EXPECT_EQ(bed.user().idKey, before);  // the default user took the id: one record throughout
}

// The default user taking an id is a rename in place. The session opened at start goes on, no
// engagement is recorded, and the single session start stays the only one.
TEST(AnalyticsLogicUserTest, TheDefaultUserTakingAnIdKeepsItsSession) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    const auto& events = *bed.recording->events;
    bed.start();
    // Five seconds pass first, so a newly opened session would carry a later id than kStart. The
    // equality below therefore shows that the old session was kept.
    bed.advance(5'000);
    bed.income([&] { bed.logic->setUserId("ann"); });
    EXPECT_TRUE(bed.log.contains("The userId [" + bed.deviceId() + "] changed to [ann]"));
    EXPECT_EQ(bed.user().userId, "ann");
    EXPECT_EQ(bed.user().sessionId, kStart);
    EXPECT_TRUE(events.events("ue").empty());
    EXPECT_EQ(events.events("ss").size(), 1u);
}

// Ann is a rename of the default user, but bob is a different user, so the switch must flush ann's
// engagement before bob's session start.
TEST(AnalyticsLogicUserTest, SwitchingToAnotherUserClosesTheOldSessionBeforeTheNewOneOpens) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    const auto& events = *bed.recording->events;
    bed.start();
    // All in one block: ann takes the id, a progression "cave" begins and a balance is sent. The
    // engagement flushed at the switch can then show the location that was still open.
    bed.income([&] {
        bed.logic->setUserId("ann");
        bed.logic->startProgressionEvent("cave", {});
        bed.logic->currentBalance({{"gold", 1}});
    });
    bed.advance(5'000);
    bed.income([&] { bed.logic->setUserId("bob"); });
    // Bob's session is stamped at the moment of the switch: start plus the 5'000 ms advance.
    const int64_t bobSession = kStart + 5'000;

    EXPECT_EQ(bed.user().userId, "bob");
    EXPECT_EQ(bed.user().sessionId, bobSession);
    // Exactly one engagement, for ann's session, which lists "cave" as still in progress when it
    // closed.
    const auto engagements = events.flushed("ue");
    ASSERT_EQ(engagements.size(), 1u);
    EXPECT_EQ(engagements[0].json["sessionId"], kStart);
    EXPECT_EQ(engagements[0].json["inProgress"].dump(), R"(["cave"])");
    // Two starts: the one made at start for the user who became ann, and bob's, stamped at the
    // switch.
    const auto starts = events.flushed("ss");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].json["timestamp"], bobSession);
    EXPECT_FALSE(starts[1].json.contains("inProgress"));  // the location ended with the old user
    EXPECT_TRUE(bed.log.contains("The location: cave has been canceled"));

    // Both events are stored after the switch. The balance is stored again because it goes out
    // once per loaded user and bob has not sent one yet.
    bed.income([&] {
        bed.logic->customEvent("after", {});
        bed.logic->currentBalance({{"gold", 2}});  // once per loaded user: bob has not sent one
    });
    // Only the two events of this block are still unflushed, and each is filed under bob's session
    // and record key.
    const auto stored = events.unflushed();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& event : stored) {
        EXPECT_EQ(event.json["sessionId"], bobSession);
        EXPECT_EQ(event.userKey, bed.user().idKey);
    }
}

// Bob is stored with his last session an hour before start, so the switch to him cannot resume
// that session.
TEST(AnalyticsLogicUserTest, TheDefaultUserSwitchingToAStoredUserEndsItsSessionFirst) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    const auto& events = *bed.recording->events;
    const auto bob = bed.storeUser("bob", kStart - kHour);
    bed.start();
    // The default user's key, kept to show below that later events are not filed under it.
    const int64_t defaultKey = bed.user().idKey;
    bed.advance(3'000);
    bed.income([&] { bed.logic->setUserId("bob"); });

    EXPECT_EQ(bed.user().idKey, bob->idKey);
    const auto engagements = events.flushed("ue");
    ASSERT_EQ(engagements.size(), 1u);
    EXPECT_EQ(engagements[0].json["sessionId"], kStart);
    // A length of 3 for the 3'000 ms between start and the switch, so the engagement counts whole
    // seconds.
    EXPECT_EQ(engagements[0].json["length"], 3);
    // Bob was away for longer than the timeout: a session of his own.
    EXPECT_EQ(bed.user().sessionId, kStart + 3'000);
    // Two starts: the default user's at start and bob's new one at the switch.
    EXPECT_EQ(events.flushed("ss").size(), 2u);

    bed.income([&] { bed.logic->customEvent("after", {}); });
    const auto stored = events.unflushed("ce");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].json["sessionId"], kStart + 3'000);
    // The event after the switch is filed under bob's record, not under the default user's.
    EXPECT_NE(stored[0].userKey, defaultKey);
}

// Bob is a separate record from the default user that became ann. An empty id therefore activates
// the default user again, with the device id as its user id, and stops the activity of the user it
// leaves.
TEST(AnalyticsLogicUserTest, AnEmptyIdReturnsToTheDefaultUser) {
    LogicTestBed bed;
    bed.start();
    bed.income([&] {
        bed.logic->setUserId("ann");
        bed.logic->setUserId("bob");
    });
    bed.log.clear();
    bed.income([&] { bed.logic->setUserId(""); });
    EXPECT_TRUE(bed.user().isDefaultUser);
    EXPECT_EQ(bed.user().userId, bed.deviceId());
    EXPECT_TRUE(bed.log.contains("Default user activated!"));
    EXPECT_TRUE(bed.log.contains("Stop activity"));
}

// Three refused replacements: an unknown source id, a target equal to the device id, and equal
// source and target. Each only logs, and ann stays the active id.
TEST(AnalyticsLogicUserTest, RefusedReplacementsChangeNothing) {
    LogicTestBed bed;
    bed.start();
    bed.income([&] { bed.logic->setUserId("ann"); });
    bed.income([&] { bed.logic->replaceUserId("nobody", "x"); });
    EXPECT_TRUE(bed.log.contains("The userId: [nobody] not found!\t\nReplace not possible!"));
    const std::string deviceId = bed.deviceId();
    bed.income([&] { bed.logic->replaceUserId("ann", deviceId); });
    EXPECT_TRUE(bed.log.contains("The toUserId matches the deviceId [" + bed.deviceId() +
                                 "]!\t\nReplace not possible!"));
    bed.income([&] { bed.logic->replaceUserId("ann", "ann"); });
    EXPECT_TRUE(bed.log.contains("The fromUserId is equal to the toUserId [ann]!\t\nReplace not possible!"));
    EXPECT_EQ(bed.user().userId, "ann");
}

// Carl's record holds the target id. Replacing ann by carl deletes carl's record with his accrual
// and card, and renames ann's record in place, keeping its key and session and remembering "ann"
// as the previous id.
TEST(AnalyticsLogicUserTest, ReplacingRenamesTheUserAndDeletesAnotherHolderOfTheNewId) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    const auto holder = bed.storeUser("carl", kStart - kHour);
    bed.income([&] {
        // An accrual and a people card are filed under carl's key, so their removal can be checked
        // after the replacement.
        bed.coreFactory->currencyAccrualResourcesRepository()->insert(
            CurrencyAccrualResource(1700000000000, "gold", 3, "shop", ZQBAccrualType::earned, holder->idKey));
        bed.coreFactory->peopleRepository()->insert(std::make_shared<PeopleCard>(holder->idKey));
    });
    bed.start();
    bed.income([&] { bed.logic->setUserId("ann"); });
    const int64_t ann = bed.user().idKey;

    bed.income([&] { bed.logic->replaceUserId("ann", "carl"); });
    const User renamed = bed.user();
    EXPECT_EQ(renamed.idKey, ann);
    EXPECT_EQ(renamed.userId, "carl");
    EXPECT_EQ(renamed.previousUserId, "ann");
    EXPECT_EQ(renamed.sessionId, kStart);
    // One user row is left: the default user, now renamed carl. The stored carl is gone.
    EXPECT_EQ(bed.rowCount("users"), 1);
    EXPECT_EQ(bed.rowCount("currencyAccrualResources"), 0);
    // The card table is read directly through the observer. No card may still point to the removed
    // holder's key.
    const auto read = bed.observer->query<PeopleCard>("peopleCards").value();
    for (const auto& card : read) {
        EXPECT_NE(card->userId, holder->idKey);
    }
    EXPECT_TRUE(bed.log.contains("Remove inactive users [carl]"));
    EXPECT_TRUE(bed.log.contains("UserId: [ann] renamed to [carl]"));
    // No engagement is recorded, because the rename kept the active user and its session.
    EXPECT_TRUE(bed.recording->events->events("ue").empty());
}

// Here the holder of the target id is the active user. Replacing ann by carl deletes that active
// record and makes ann's renamed record the active one, so carl's session has to be closed and
// ann's opened.
TEST(AnalyticsLogicUserTest, ReplacingIntoTheActiveIdClosesTheHoldersSessionAndOpensTheNewUsers) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    const auto& events = *bed.recording->events;
    const auto ann = bed.storeUser("ann", kStart - kHour);
    bed.start();
    bed.income([&] {
        bed.logic->setUserId("carl");  // the default user becomes carl
        bed.logic->startProgressionEvent("cave", {});
    });
    // Carl's key, compared at the end to show that the active record really changed.
    const int64_t carl = bed.user().idKey;
    bed.advance(4'000);

    bed.income([&] { bed.logic->replaceUserId("ann", "carl"); });
    EXPECT_EQ(bed.user().idKey, ann->idKey);
    EXPECT_EQ(bed.user().userId, "carl");
    EXPECT_EQ(bed.rowCount("users"), 1);
    // Carl's stretch ended with his session and his progression; ann opened a session of her own.
    const auto engagements = events.flushed("ue");
    ASSERT_EQ(engagements.size(), 1u);
    EXPECT_EQ(engagements[0].json["sessionId"], kStart);
    EXPECT_EQ(engagements[0].json["inProgress"].dump(), R"(["cave"])");
    // Ann's stored session is an hour old, so a new one opens at the replacement, 4'000 ms after
    // start.
    EXPECT_EQ(bed.user().sessionId, kStart + 4'000);
    const auto starts = events.flushed("ss");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_FALSE(starts[1].json.contains("inProgress"));
    EXPECT_TRUE(bed.log.contains("The location: cave has been canceled"));

    // Finishing "cave" now finds no started progression, as the log shows, because the location
    // was canceled with carl's session.
    bed.income([&] {
        bed.logic->customEvent("after", {});
        bed.logic->finishProgressionEvent("cave", {true, 0, {}, {}});
    });
    const auto stored = events.unflushed("ce");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].json["sessionId"], kStart + 4'000);
    // The event of the new user carries no location in progress.
    EXPECT_FALSE(stored[0].json.contains("inProgress"));
    EXPECT_EQ(stored[0].userKey, ann->idKey);
    EXPECT_NE(carl, ann->idKey);
    EXPECT_TRUE(bed.log.contains("Doesn't have any started progression events"));
}

// Away from the foreground nothing is in use, in the background as much as while inactive (resigned active
// under an alert or a call): a switch of user, a takeover or tracking switched on opens no session and starts
// no timer there. The next becoming-active opens the session, so no time away is counted.
enum class AwayState { inactive, background };
// Both away states. The three tests below loop over them and name the current one through
// SCOPED_TRACE.
constexpr AwayState kAwayStates[] = {AwayState::inactive, AwayState::background};

// Inactive posts only willResignActive. Background goes on into didEnterBackground, as
// toBackground() does.
void goAway(LogicTestBed& bed, AwayState away) {
    if (away == AwayState::inactive) {
        bed.toInactive();
    } else {
        bed.toBackground();
    }
}

// The label that SCOPED_TRACE shows when a check fails inside one pass of the loop.
const char* awayName(AwayState away) {
    return away == AwayState::inactive ? "inactive" : "background";
}

// Every event the logic handed to the recording services, stored or sent at once.
std::size_t recordedEvents(const LogicTestBed& bed) {
    // The sum of what the stored-event recorder and the report recorder's flash events received. A
    // count taken before and after the time away shows that nothing was added.
    return bed.recording->events->events().size() + bed.recording->reports->flashEvents().size();
}

// Going away already closed ann's session. The switch to bob while away must leave bob without a
// session and without a timer until the next activation.
TEST(AnalyticsLogicUserTest, ASwitchOfUserAwayFromTheForegroundOpensTheNewSessionAtTheNextActivation) {
    for (const AwayState away : kAwayStates) {
        SCOPED_TRACE(awayName(away));
        LogicTestBed bed(LogicTestBed::recordingOptions());
        const auto& events = *bed.recording->events;
        auto& timers = *bed.recording->timers;
        bed.start();
        bed.income([&] {
            bed.logic->setUserId("ann");
            bed.logic->startProgressionEvent("cave", {});
        });
        bed.advance(5'000);
        goAway(bed, away);
        // One engagement, ann's, is flushed by the move away, before the switch happens.
        ASSERT_EQ(events.flushed("ue").size(), 1u);

        bed.income([&] { bed.logic->setUserId("bob"); });
        bed.settle();
        EXPECT_EQ(bed.user().userId, "bob");
        // No session id is set for bob while the application is away.
        EXPECT_FALSE(bed.user().sessionId);
        EXPECT_FALSE(timers.running());
        EXPECT_TRUE(bed.log.contains("The location: cave has been canceled"));
        const auto recordedBefore = recordedEvents(bed);
        // An hour passes and a tick is forced only if a timer is running. None is, so the count
        // stays the same.
        bed.advance(kHour);
        bed.income([&] { timers.tickIfRunning(); });
        EXPECT_EQ(recordedEvents(bed), recordedBefore);  // no alive ping, no engagement of the hour away

        bed.toForeground();
        // Bob's session is stamped at the activation, so the hour away counts toward no session.
        const int64_t bobSession = bed.now();
        EXPECT_EQ(bed.user().sessionId, bobSession);
        EXPECT_TRUE(timers.running());
        const auto starts = events.flushed("ss");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].json["timestamp"], bobSession);
        EXPECT_FALSE(starts[1].json.contains("inProgress"));
        bed.advance(3'000);
        bed.toBackground();
        const auto engagements = events.flushed("ue");
        ASSERT_EQ(engagements.size(), 2u);
        // The second engagement is bob's, with a length of 3 for the 3'000 ms spent in the
        // foreground.
        EXPECT_EQ(engagements[1].json["length"], 3);
        EXPECT_EQ(engagements[1].json["sessionId"], bobSession);
    }
}

// The same as above for a replacement that takes over the active id while away: ann's record
// becomes active, but her session only opens at the next activation.
TEST(AnalyticsLogicUserTest, ATakeoverAwayFromTheForegroundOpensTheNewSessionAtTheNextActivation) {
    for (const AwayState away : kAwayStates) {
        SCOPED_TRACE(awayName(away));
        LogicTestBed bed(LogicTestBed::recordingOptions());
        const auto& events = *bed.recording->events;
        const auto& timers = *bed.recording->timers;
        const auto ann = bed.storeUser("ann", kStart - kHour);
        bed.start();
        bed.income([&] {
            bed.logic->setUserId("carl");
            bed.logic->startProgressionEvent("cave", {});
        });
        bed.advance(4'000);
        goAway(bed, away);

        bed.income([&] { bed.logic->replaceUserId("ann", "carl"); });
        bed.settle();
        EXPECT_EQ(bed.user().idKey, ann->idKey);
        EXPECT_EQ(bed.user().sessionId, kStart - kHour);  // ann's old session, not reopened while away
        EXPECT_FALSE(timers.running());
        // Only the session start made at start exists; the takeover made none.
        EXPECT_EQ(events.events("ss").size(), 1u);
        bed.advance(kHour);

        bed.toForeground();
        // Ann's new session is stamped at the activation, an hour after the takeover.
        EXPECT_EQ(bed.user().sessionId, bed.now());
        EXPECT_TRUE(timers.running());
        const auto starts = events.flushed("ss");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_FALSE(starts[1].json.contains("inProgress"));
        // Carl's progression ended with him, so ann's first event carries no location in progress.
        bed.income([&] { bed.logic->customEvent("after", {}); });
        const auto stored = events.unflushed("ce");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_FALSE(stored[0].json.contains("inProgress"));
    }
}

// Tracking is first switched off, so switching it on while away is a real change. The change
// fetches the configuration once, but the activity starts only at the next activation.
TEST(AnalyticsLogicUserTest, TrackingSwitchedOnAwayFromTheForegroundStartsTheActivityAtTheNextActivation) {
    for (const AwayState away : kAwayStates) {
        SCOPED_TRACE(awayName(away));
        LogicTestBed bed(LogicTestBed::recordingOptions());
        const auto& timers = *bed.recording->timers;
        bed.start();
        bed.income([&] { bed.logic->setTrackingAvailability(false); });
        goAway(bed, away);
        bed.log.clear();
        // The configuration requests made so far, so the switch on can be shown to add exactly
        // one.
        const auto configRequests = bed.requestCount(LogicTestBed::kConfigPath);

        bed.income([&] { bed.logic->setTrackingAvailability(true); });
        bed.settle();
        EXPECT_TRUE(bed.project().trackingAvailable);
        EXPECT_EQ(bed.requestCount(LogicTestBed::kConfigPath), configRequests + 1);
        EXPECT_FALSE(timers.running());
        // The log was cleared before the switch, so a "Start activity" line here would mean the
        // activity started while away.
        EXPECT_FALSE(bed.log.contains("Start activity"));

        bed.toForeground();
        EXPECT_TRUE(timers.running());
        EXPECT_TRUE(bed.log.contains("Start activity"));
    }
    // Also when the switch is the first start of an SDK that start-up left unstarted.
    for (const AwayState away : kAwayStates) {
        SCOPED_TRACE(awayName(away));
        LogicTestBed bed(LogicTestBed::recordingOptions());
        const auto& events = *bed.recording->events;
        const auto& timers = *bed.recording->timers;
        // The project's tracking flag is cleared before start, so start-up leaves the SDK
        // unstarted.
        bed.income([&] { bed.state->getActiveProject()->trackingAvailable = false; });
        bed.start();
        goAway(bed, away);

        bed.income([&] { bed.logic->setTrackingAvailability(true); });
        bed.settle();
        // The switch on starts the SDK even while away, but it opens no session and runs no timer.
        EXPECT_TRUE(bed.income([&] { return bed.logic->started(); }));
        EXPECT_FALSE(timers.running());
        EXPECT_TRUE(events.events("ss").empty());
        bed.advance(kHour);

        bed.toForeground();
        EXPECT_TRUE(timers.running());
        const auto starts = events.flushed("ss");
        ASSERT_EQ(starts.size(), 1u);
        // The only session start is stamped at the activation, an hour after the switch.
        EXPECT_EQ(starts[0].json["timestamp"], bed.now());
    }
}

// Reports are made to fail first, so the buffered events stay in the reports table. Switching
// tracking off must then empty the data tables and send only its status.
TEST(AnalyticsLogicUserTest, SwitchingTrackingOffEmptiesTheDataTablesAndSendsOnlyItsStatus) {
    LogicTestBed bed;
    bed.start();
    // A reply of 500 keeps the report that sendBufferedEvents packs.
    bed.gateway.setReply(LogicTestBed::kReportPath, {500, ""});
    bed.income([&] {
        bed.logic->customEvent("kept_back", {});
        bed.logic->tutorial(1);
        bed.logic->currencyAccrual("gold", 5, "quest", ZQBAccrualType::earned);
        bed.logic->sendBufferedEvents();
    });
    bed.settle();
    // These are stored after the failed send, so the events table holds one row and the card has a
    // change.
    bed.income([&] {
        bed.logic->customEvent("stored", {});
        bed.services->peopleService()->setValue("name", PeopleValueType(std::string("Ann")));
    });
    ASSERT_GE(bed.rowCount("reports"), 1);
    ASSERT_EQ(bed.rowCount("events"), 1);
    // The user and card counts before the switch. Switching tracking off must leave both tables as
    // they are.
    const int64_t users = bed.rowCount("users");
    const int64_t cards = bed.rowCount("peopleCards");

    // Reports now succeed and the recorded requests are cleared, so sentEvents() only sees what
    // the switch sends.
    bed.gateway.setReply(LogicTestBed::kReportPath, {200, "{}"});
    bed.gateway.clearRequests();
    // Two seconds pass, so the status and the user's background time are stamped 2'000 ms after
    // start.
    bed.advance(2'000);
    bed.income([&] { bed.logic->setTrackingAvailability(false); });
    bed.settle();

    EXPECT_FALSE(bed.project().trackingAvailable);
    EXPECT_EQ(bed.rowCount("events"), 0);
    EXPECT_EQ(bed.rowCount("reports"), 0);
    EXPECT_EQ(bed.rowCount("levelResource"), 0);
    EXPECT_EQ(bed.rowCount("currencyAccrualResources"), 0);
    EXPECT_EQ(bed.rowCount("users"), users);
    EXPECT_EQ(bed.rowCount("peopleCards"), cards);
    // The tutorial mark survives, so the tutorial table is not among the emptied ones.
    EXPECT_EQ(bed.rowCount("tutorialMarkEntry"), 1);
    // Only the status goes out: the session the switch ended, its accrual and the card's change stay.
    const auto sent = bed.sentEvents();
    ASSERT_EQ(sent.size(), 1u);
    // The single event is the status, stamped at the moment of the switch.
    EXPECT_EQ(sent[0].dump(), R"({"code":"ts","timestamp":1700000002000,"trackingAllowed":false})");
    EXPECT_FALSE(bed.income([&] { return bed.state->getActiveDeviceIdentifiers()->vorantelId.has_value(); }));
    // pendingTimers() leaves out the write group's and the claims' timers, so a zero means the
    // logic has no timer left.
    EXPECT_EQ(bed.pendingTimers(), 0u);
    // Ended all the same: a later start measures its gap from the switch.
    EXPECT_EQ(bed.user().lastBackgroundTime, kStart + 2'000);

    // Nothing more is recorded or sent, whatever stops.
    bed.income([&] { bed.logic->customEvent("late", {}); });
    // An hour, a move to the background and a stop each end something. Still no event is stored,
    // and only the status was ever sent.
    bed.advance(kHour);
    bed.toBackground();
    bed.income([&] { bed.logic->stopSDK(); });
    bed.settle();
    EXPECT_EQ(bed.rowCount("events"), 0);
    EXPECT_EQ(bed.sentEvents().size(), 1u);
}

// Switching tracking off and then on again fetches the configuration once more and runs the timer
// again.
TEST(AnalyticsLogicUserTest, SwitchingTrackingBackOnResumesWithAStatus) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    bed.start();
    bed.income([&] { bed.logic->setTrackingAvailability(false); });
    bed.settle();
    // The configuration requests after the switch off, so the switch on can be shown to add one.
    const auto configRequests = bed.requestCount(LogicTestBed::kConfigPath);

    bed.income([&] { bed.logic->setTrackingAvailability(true); });
    bed.settle();
    EXPECT_TRUE(bed.project().trackingAvailable);
    // Both handed over while tracking is on, so that both are stored.
    const auto statuses = bed.recording->events->flushed("ts");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[0].trackingAvailable);
    // The second status is the switch on, with trackingAllowed true.
    EXPECT_EQ(statuses[1].json["trackingAllowed"], true);
    EXPECT_TRUE(statuses[1].trackingAvailable);
    EXPECT_EQ(bed.requestCount(LogicTestBed::kConfigPath), configRequests + 1);
    EXPECT_TRUE(bed.recording->timers->running());
}

// Start-up with tracking off leaves the SDK unstarted. Switching tracking on then starts it, with
// one session start and one stored status.
TEST(AnalyticsLogicUserTest, SwitchingTrackingOnStartsAnSdkThatNeverStarted) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    const auto& events = *bed.recording->events;
    bed.income([&] { bed.state->getActiveProject()->trackingAvailable = false; });
    bed.start();
    ASSERT_FALSE(bed.income([&] { return bed.logic->started(); }));

    bed.income([&] { bed.logic->setTrackingAvailability(true); });
    bed.settle();
    EXPECT_TRUE(bed.income([&] { return bed.logic->started(); }));
    // One session start, made by the start that the switch triggered.
    EXPECT_EQ(events.flushed("ss").size(), 1u);
    // The flash one of the start, then the stored one.
    EXPECT_EQ(bed.recording->reports->flashEvents("ts").size(), 1u);
    // The stored status, next to the flash one checked above.
    const auto statuses = events.flushed("ts");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].trackingAvailable);
}

// Asking for the state tracking is already in only logs, for both the on and the off state.
TEST(AnalyticsLogicUserTest, RequestingTheCurrentTrackingStateOnlyLogs) {
    LogicTestBed bed(LogicTestBed::recordingOptions());
    const auto& events = *bed.recording->events;
    const auto& reports = *bed.recording->reports;
    bed.start();
    // Tracking is on from start, so this only logs. The one stored status is not joined by
    // another.
    bed.income([&] { bed.logic->setTrackingAvailability(true); });
    EXPECT_TRUE(bed.log.contains("Tracking status is already Enable"));
    const auto statuses = events.unflushed("ts");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].trackingAvailable);

    bed.income([&] { bed.logic->setTrackingAvailability(false); });
    bed.settle();
    bed.log.clear();
    // Counts taken after the real switch off, so the repeated off can be shown to add neither a
    // stored nor a flashed event.
    const auto stored = events.events().size();
    const auto flashed = reports.flashEvents().size();
    bed.income([&] { bed.logic->setTrackingAvailability(false); });
    bed.settle();
    EXPECT_TRUE(bed.log.contains("Tracking status is already Disable"));
    EXPECT_EQ(events.events().size(), stored);
    EXPECT_EQ(reports.flashEvents().size(), flashed);
}

}  // namespace
}  // namespace zqb::test
