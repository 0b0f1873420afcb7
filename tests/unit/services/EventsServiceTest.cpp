/*
 * Tests EventsService against a test bed whose config, project, users and database each test
 * adjusts. Every test adds events with addEvent, for the active user or for one passed in. It then
 * checks the rows read back through the bed's observer or database, the captured log lines, or how
 * often the full-stack action ran. SetUp sets the full-stack threshold to 3 and counts each run of
 * that action in fullStacks.
 */
#include "model/SessionStart.hpp"
#include "model/Tutorial.hpp"
#include "services/EventsService.hpp"
#include "support/StoredRecords.hpp"
#include "support/LogCapture.hpp"
#include "support/ServiceTestBed.hpp"

#include <gtest/gtest.h>

namespace zqb {
namespace {

class EventsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setCountForRequest(3);
        service.setOnFullStackAction([this] { fullStacks++; });
    }

    // Installs a fresh Config each time, so any exclusion block set earlier is dropped along with
    // the old count.
    void setCountForRequest(int64_t count) {
        Config config;
        config.countForRequest = count;
        bed.setConfig(config);
    }

    // Also builds a whole new Config, so the threshold returns to 3; only `all` varies, and
    // nullopt leaves the block present but without that flag.
    void setExclude(std::optional<bool> all) {
        Config config;
        config.countForRequest = 3;
        ExcludeEvents exclude;
        exclude.version = 1;
        exclude.all = all;
        config.exclude = exclude;
        bed.setConfig(config);
    }

    SessionStart event(int64_t timestamp = 1700000000000) { return SessionStart(timestamp, 2); }

    std::vector<std::shared_ptr<EventObject>> storedEvents() { return test::storedEvents(*bed.observer()); }

    test::ServiceTestBed bed;
    // Declared after `bed` so that bed.state and bed.eventRepository exist when the service is
    // constructed from them.
    EventsService service{bed.state, bed.eventRepository};
    int fullStacks = 0;
};

TEST_F(EventsServiceTest, StoresTheRecordAsARowOfTheActiveUserAndLogsIt) {
    test::LogCapture logs;
    const SessionStart record = event();
    service.addEvent(record);

    const auto rows = storedEvents();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->code(), "ss");
    EXPECT_EQ(rows[0]->userId, bed.user()->idKey);
    EXPECT_EQ(rows[0]->json(), record.getJson());
    EXPECT_GT(rows[0]->idKey, 0);
    EXPECT_EQ(logs.texts(), std::vector<std::string>{"INFO Create a new event: \n" + record.description()});
}

TEST_F(EventsServiceTest, TrackingOffStoresNothingAndFiresNothing) {
    // A threshold of 1 would fire on the first stored event, so fullStacks staying 0 shows the
    // tracking check comes before the count.
    setCountForRequest(1);
    bed.project()->trackingAvailable = false;
    test::LogCapture logs;

    service.addEvent(event());
    // The event passed for another user is refused too, which is why the same debug line appears
    // twice.
    service.addEvent(event(), *bed.addUser("other"));

    EXPECT_TRUE(storedEvents().empty());
    EXPECT_EQ(fullStacks, 0);
    EXPECT_EQ(logs.texts(), (std::vector<std::string>{"DEBUG Event [ss] not created. Tracking is Disabled",
                                                      "DEBUG Event [ss] not created. Tracking is Disabled"}));
}

TEST_F(EventsServiceTest, ExcludeAllRefusesEveryEvent) {
    setExclude(true);
    test::LogCapture logs;
    service.addEvent(event());
    EXPECT_TRUE(storedEvents().empty());
    EXPECT_EQ(logs.texts(), std::vector<std::string>{"INFO All events is excluded by project configuration"});
}

TEST_F(EventsServiceTest, ExclusionBlockWithoutOrWithFalseAllLetsEventsPass) {
    setExclude(std::nullopt);
    service.addEvent(event());
    setExclude(false);
    service.addEvent(event());
    EXPECT_EQ(storedEvents().size(), 2u);
}

// With a threshold of 3, the first two events leave fullStacks at 0 and the third raises it to 1.
TEST_F(EventsServiceTest, FullStackFiresFromTheThresholdOnAfterEveryEvent) {
    service.addEvent(event());
    service.addEvent(event());
    EXPECT_EQ(fullStacks, 0);
    service.addEvent(event());
    EXPECT_EQ(fullStacks, 1);
    // Nothing was sent meanwhile: the next event asks again.
    service.addEvent(event());
    EXPECT_EQ(fullStacks, 2);
}

TEST_F(EventsServiceTest, FullStackRunsInPlaceAfterTheRowIsStored) {
    setCountForRequest(1);
    std::size_t rowsSeen = 0;
    // Reads the database directly instead of the observer, so a count of 1 shows the row was
    // written before the action ran.
    service.setOnFullStackAction([&] { rowsSeen = test::storedEvents(*bed.database).size(); });
    service.addEvent(event());
    EXPECT_EQ(rowsSeen, 1u);
}

TEST_F(EventsServiceTest, CountOfOneOrLessFiresAfterEveryEvent) {
    // Earlier iterations' rows stay stored, yet each of 1, 0 and -5 must still fire exactly once
    // per added event.
    for (const int64_t count : {1, 0, -5}) {
        setCountForRequest(count);
        const int before = fullStacks;
        service.addEvent(event());
        EXPECT_EQ(fullStacks, before + 1) << count;
    }
}

// Counting is per user of the added event. The other user's third event fires while the active
// user has 2, and the active user's third fires next.
TEST_F(EventsServiceTest, OtherUsersEventsDoNotCountTowardsTheThreshold) {
    const auto other = bed.addUser("other");
    service.addEvent(event(), *other);
    service.addEvent(event(), *other);
    service.addEvent(event());
    service.addEvent(event());
    EXPECT_EQ(fullStacks, 0);
    service.addEvent(event(), *other);
    EXPECT_EQ(fullStacks, 1);
    service.addEvent(event());
    EXPECT_EQ(fullStacks, 2);
}

TEST_F(EventsServiceTest, EventForAnotherUserIsStoredUnderThatUser) {
    const auto other = bed.addUser("other");
    const Tutorial record(1700000000000, 1700000000000, 3, 5);
    service.addEvent(record, *other);
    const auto rows = storedEvents();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->userId, other->idKey);
    EXPECT_EQ(rows[0]->code(), "tr");
}

TEST_F(EventsServiceTest, RemovingInactiveUsersDeletesOnlyTheirEvents) {
    const auto other = bed.addUser("other");
    const auto third = bed.addUser("third");
    service.addEvent(event());
    service.addEvent(event(), *other);
    service.addEvent(event(), *third);

    // An empty list is a no-op: all three rows survive.
    service.removeInactiveUserData({});
    EXPECT_EQ(storedEvents().size(), 3u);

    service.removeInactiveUserData({other, third});
    const auto rows = storedEvents();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->userId, bed.user()->idKey);
    // Checks the underlying database as well, so the deletion is not only a cache effect.
    EXPECT_EQ(test::storedEvents(*bed.database).size(), 1u);
}

TEST_F(EventsServiceTest, RemoveAllEventsEmptiesTheTableForEveryUser) {
    service.addEvent(event());
    service.addEvent(event(), *bed.addUser("other"));
    service.removeAllEvents();
    EXPECT_TRUE(storedEvents().empty());
    EXPECT_TRUE(test::storedEvents(*bed.database).empty());

    // The cache starts again from the table: counting restarts at zero.
    service.addEvent(event());
    // Two events stay under the threshold of 3, which shows the count began again from an empty
    // table.
    service.addEvent(event());
    EXPECT_EQ(fullStacks, 0);
}

}  // namespace
}  // namespace zqb
