/*
 * Drives each repository through inserts, updates and deletions, then compares its answers with
 * rows read straight from the tables by SQL. The same checks are often repeated after reopen() or
 * through a fresh repository, so only stored rows can answer. CountingDatabase counts table reads
 * to show when a cache is filled, and FullDiskVfs makes writes fail to show that a refused write
 * leaves cache and file agreeing. Events and reports are read in pages chosen by id range, user,
 * code or contained text. Stored rows are numbered from 1, and an object the table has not stored
 * keeps the id -1.
 */
#include "database/Connection.hpp"
#include "database/Statement.hpp"
#include "repositories/CurrencyAccrualResourcesRepository.hpp"
#include "repositories/EventRepository.hpp"
#include "repositories/IdentifiersRepository.hpp"
#include "repositories/LevelResourcesRepository.hpp"
#include "repositories/PeopleRepository.hpp"
#include "repositories/RealPaymentRepository.hpp"
#include "repositories/ReportsRepository.hpp"
#include "repositories/ToolsRepository.hpp"
#include "repositories/TutorialRepository.hpp"
#include "repositories/UserRepository.hpp"
#include "support/EveryRecordText.hpp"
#include "support/ForwardingDatabase.hpp"
#include "support/FullDiskVfs.hpp"
#include "support/LogCapture.hpp"
#include "support/StoredRecords.hpp"
#include "unit/repositories/RepositoryTest.hpp"

#include <gtest/gtest.h>

namespace zqb {
namespace {

// Counts whole-table reads, passing everything on to the real provider.
class CountingDatabase final : public test::ForwardingDatabase {
public:
    using ForwardingDatabase::ForwardingDatabase;
    std::optional<std::vector<SQLiteRow>> queryRows(const std::string& table,
                                                    const QueryOptions& options) noexcept override {
        // Every table read is counted before it is passed on.
        ++queries;
        return ForwardingDatabase::queryRows(table, options);
    }
    int queries = 0;
};

std::shared_ptr<EventObject> event(int64_t userId, const std::string& code = "ce") {
    // The event's JSON text holds only its code.
    return EventObject::make(code, -1, userId, "{\"code\":\"" + code + "\"}");
}

// Events of these users stored by an earlier launch, whose repository is gone.
void storeEventsOfAnEarlierLaunch(const std::shared_ptr<DatabaseProtocol>& database,
                                  std::initializer_list<int64_t> users) {
    // The repository dies when this function returns, so later repositories cannot share its
    // memory.
    EventRepository earlier(database);
    for (int64_t user : users) {
        earlier.insert(event(user));
    }
}

TEST_F(RepositoriesTest, ListReadsANonEmptyTableOnceAndAnEmptyTableEveryTime) {
    auto counting = std::make_shared<CountingDatabase>(database);
    TutorialRepository repository(counting);
    EXPECT_EQ(counting->queries, 0);
    // An empty result is not cached, so each list of the empty table reads it again: 2 reads.
    EXPECT_TRUE(repository.list().empty());
    EXPECT_TRUE(repository.list().empty());
    EXPECT_EQ(counting->queries, 2);

    // After the insert, the two lists answer from the cache and the count stays at 3.
    repository.insert(TutorialMark{-1, 1, 3});  // the cache is empty: the table is read first
    EXPECT_EQ(counting->queries, 3);
    EXPECT_EQ(repository.list().size(), 1u);
    EXPECT_EQ(repository.list().size(), 1u);
    EXPECT_EQ(counting->queries, 3);
}

std::vector<int64_t> idsOf(const std::optional<EventRepository::Rows>& events) {
    std::vector<int64_t> ids;
    // A page that failed (nullopt) yields no ids.
    for (const auto& event : events.value_or(EventRepository::Rows{})) {
        ids.push_back(event.idKey);
    }
    return ids;
}

EventRepository::Page eventPage(int64_t afterId, std::size_t limit, std::optional<int64_t> userId = {},
                                std::optional<std::string> code = {}) {
    EventRepository::Page page;
    // afterId is exclusive. From the ids 1, 3, 4, 6 of user 1, afterId 3 with limit 2 gives 4 and
    // 6.
    page.afterId = afterId;
    page.limit = limit;
    page.userId = userId;
    page.code = std::move(code);
    return page;
}

TEST_F(RepositoriesTest, EventsAreReadFromTheFileInPagesOfOneUserOrOneCode) {
    // These are stored as ids 1–5, for users 1, 2, 1, 1, 2.
    storeEventsOfAnEarlierLaunch(database, {1, 2, 1, 1, 2});
    // Reopening leaves nothing of the earlier launch in memory.
    reopen();
    EventRepository repository(database);
    auto added = event(1, "lu");
    repository.insert(added);
    // Numbering continues from the file: the sixth row gets id 6.
    EXPECT_EQ(added->idKey, 6);

    EXPECT_EQ(idsOf(repository.page(eventPage(0, 100))), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    // User 1 holds ids 1, 3, 4, 6. Limit 2 gives 1 and 3, the page after 3 gives 4 and 6, and the
    // page after 6 is empty.
    EXPECT_EQ(idsOf(repository.page(eventPage(0, 2, 1))), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(idsOf(repository.page(eventPage(3, 2, 1))), (std::vector<int64_t>{4, 6}));
    EXPECT_EQ(idsOf(repository.page(eventPage(6, 2, 1))), std::vector<int64_t>{});
    EXPECT_EQ(idsOf(repository.page(eventPage(0, 9, std::nullopt, "lu"))), std::vector<int64_t>{6});
    // The one event after id 5 is the added one, and its stored JSON is the text the object
    // produces.
    const auto read = repository.page(eventPage(5, 1));
    ASSERT_TRUE(read && read->size() == 1);
    EXPECT_EQ(read->front().json, added->json());
    EXPECT_EQ(read->front().code, "lu");
    EXPECT_EQ(read->front().userId, 1);
}

// The per-user counts against the file, after every kind of change, also one another process made.
TEST_F(RepositoriesTest, EventCountsPerUserFollowTheFile) {
    storeEventsOfAnEarlierLaunch(database, {1, 2, 1});
    reopen();
    EventRepository repository(database);
    const auto expectCounts = [&](const std::string& step) {
        // Users 3 and 4 start with no events, so zero counts are compared too.
        for (int64_t user : {1, 2, 3, 4}) {
            const auto counted =
                rows("SELECT COUNT(*) FROM events WHERE userId = " + std::to_string(user)).at(0).at(0);
            EXPECT_EQ(SQLiteValue(repository.countForUser(user)), counted) << step << ", user " << user;
        }
    };
    EXPECT_EQ(repository.countForUser(1), 2);
    expectCounts("read");

    std::vector<std::shared_ptr<EventObject>> added;
    // These become ids 4–8, for users 3, 1, 3, 4, 2.
    for (int64_t user : {3, 1, 3, 4, 2}) {
        added.push_back(event(user));
        repository.insert(added.back());
    }
    expectCounts("inserted");

    // Both packed events belong to user 3, whose count drops by 2.
    const std::vector<int64_t> packed{added[0]->idKey, added[2]->idKey};
    repository.deletePacked(packed, 3);
    expectCounts("packed");
    // The repeated 4 and the unknown user 7 must not disturb the counts.
    repository.deleteForDataForUsers({4, 4, 7});
    expectCounts("deleted by user");

    {
        // With the table renamed the insert fails: idKey stays -1 and no count changes. The logged
        // errors are captured.
        execute("ALTER TABLE events RENAME TO parked");
        test::LogCapture quiet(ZQBLogLevel::error);
        auto refused = event(1);
        repository.insert(refused);
        EXPECT_EQ(refused->idKey, -1);
        execute("ALTER TABLE parked RENAME TO events");
    }
    expectCounts("refused insert");

    // Another process packed two of them, and stored one more.
    execute("DELETE FROM events WHERE id IN (1, 3)");
    execute("INSERT INTO events (code, userId, eventJson) VALUES ('ce', 1, '{}')");
    const std::vector<int64_t> packedElsewhere{1};
    repository.deletePacked(packedElsewhere, 1);
    expectCounts("deleted by another process");

    repository.clear();
    // clear drops every count to 0, and the next insert counts from there.
    EXPECT_EQ(repository.countForUser(1), 0);
    repository.insert(event(2));
    expectCounts("cleared and inserted");
}

TEST_F(RepositoriesTest, AnEventRowStoresTheTextItsEventWasMadeFrom) {
    // Every record's text, and texts without a compact form (a raw control byte) or too long for the stack.
    auto texts = test::everyRecordText();
    // The added texts are the empty text, a raw control byte and a 700-digit number.
    texts.insert(texts.end(), {"", "{\"s\":\"raw\x01\"}", "{\"t\":" + std::string(700, '7') + "}"});
    EventRepository repository(database);
    for (const auto& text : texts) {
        // The text is passed along with its event, so the row holds it as given.
        repository.insert(EventObject::make("ce", -1, 1, text), text);
    }
    const auto stored = rows("SELECT eventJson FROM events ORDER BY id");
    const auto read = repository.page(eventPage(0, texts.size() + 1));
    ASSERT_EQ(stored.size(), texts.size());
    ASSERT_TRUE(read && read->size() == texts.size());
    for (std::size_t index = 0; index < texts.size(); ++index) {
        // Row and page give back each text byte for byte, in insertion order.
        EXPECT_EQ(stored[index].at(0), SQLiteValue(texts[index])) << texts[index];
        EXPECT_EQ((*read)[index].json, texts[index]);
    }
}

Package package(std::vector<std::string> events) {
    // The package metadata is fixed, so only the events differ between packages.
    Package result;
    result.language = "en";
    result.appVersion = "1.0";
    result.sdkVersion = "2.1.2";
    result.sdkCodeVersion = 10;
    result.events = std::move(events);
    return result;
}

TEST_F(RepositoriesTest, ReportsStoreTheirPackagesAfreshAndReadBackAsTheirText) {
    ReportsRepository repository(database);
    const std::vector<Package> firstPackages{package({"{\"code\":\"ce\"}"})};
    auto first = std::make_shared<Report>(firstPackages);
    first->userId = 1;
    // The stale text is replaced on insert by the text of the packages.
    first->packagesJson = "stale";
    auto second = std::make_shared<Report>(std::vector<Package>{});
    second->userId = 2;
    auto third = std::make_shared<Report>(std::vector<Package>{package({})});
    third->userId = 2;
    for (const auto& report : {first, second, third}) {
        repository.insert(report);
    }
    EXPECT_EQ(first->idKey, 1);
    const auto stored = rows("SELECT userId, packagesJson, uuid FROM reports ORDER BY id");
    EXPECT_EQ(stored.at(0).at(1), SQLiteValue(Report::packagesText(firstPackages)));
    // The report keeps the text its row holds, to be sent as it stands, and its packages as that text alone.
    EXPECT_EQ(stored.at(0).at(1), SQLiteValue(first->packagesJson.value_or("")));
    // After the insert the report drops its parsed packages and keeps only the text.
    // packagesOrRead parses them from it again.
    EXPECT_TRUE(first->packages.empty());
    EXPECT_TRUE(first->hasPackages());
    ASSERT_EQ(first->packagesOrRead().size(), 1u);
    EXPECT_EQ(first->packagesOrRead()[0].events, firstPackages[0].events);
    EXPECT_EQ(stored.at(0).at(2), SQLiteValue(first->uuid));
    // A report with no packages is stored as "[]".
    EXPECT_EQ(stored.at(1).at(1), SQLiteValue(std::string("[]")));

    // Read back by the repository that wrote them, as they were written: sendable as they stand.
    ReportsRepository::Page all;
    const auto own = repository.page(all);
    ASSERT_TRUE(own && own->size() == 3);
    std::string ownUpload;
    (*own)[0]->appendText(ownUpload);
    // appendText wraps the stored text as {"packages": ...}.
    EXPECT_EQ(ownUpload, "{\"packages\":" + *first->packagesJson + "}");
    EXPECT_TRUE((*own)[0]->hasPackages());
    EXPECT_FALSE((*own)[1]->hasPackages());
    // A text another writer put in the row since is read as written there.
    execute("UPDATE reports SET packagesJson = '[ ]' WHERE id = 1");
    ReportsRepository::Page firstOnly;
    firstOnly.limit = 1;
    EXPECT_FALSE(ReportsRepository(database).page(firstOnly).value().at(0)->hasPackages());
    execute("UPDATE reports SET packagesJson = '" + *first->packagesJson + "' WHERE id = 1");

    reopen();
    ReportsRepository fresh(database);
    // The highest id is 3, and user 2 has the second and third reports.
    EXPECT_EQ(fresh.lastId(), 3);
    EXPECT_EQ(fresh.countForUser(2), 2);
    ReportsRepository::Page wanted;
    wanted.uuid = first->uuid;
    const auto read = fresh.page(wanted);
    ASSERT_TRUE(read && read->size() == 1);
    // Read back as the text this library wrote: sent as it stands, the packages not held twice.
    EXPECT_TRUE((*read)[0]->packages.empty());
    EXPECT_EQ((*read)[0]->packagesJson, first->packagesJson);
    EXPECT_EQ((*read)[0]->packagesOrRead().at(0).events, firstPackages[0].events);
    std::string upload;
    (*read)[0]->appendText(upload);
    EXPECT_EQ(upload, "{\"packages\":" + *first->packagesJson + "}");

    // Deleting the first report clears user 1, and deleting users 2 and 7 empties the table, so
    // lastId falls to 0.
    fresh.deleteItems({(*read)[0]});
    EXPECT_EQ(fresh.countForUser(1), 0);
    fresh.deleteForDataForUsers({2, 7});
    EXPECT_EQ(fresh.countForUser(2), 0);
    EXPECT_EQ(fresh.lastId(), 0);
    ReportsRepository again(database);
    again.insert(std::make_shared<Report>(std::vector<Package>{}));
    again.clear();
    EXPECT_TRUE(rows("SELECT * FROM reports").empty());
}

TEST_F(RepositoriesTest, ReportPagesTakeARangeOfIdsOfOneUserOrThoseHoldingAText) {
    ReportsRepository repository(database);
    // These are stored as ids 1–4, for users 1, 2, 1, 1.
    for (int64_t user : {1, 2, 1, 1}) {
        auto report = std::make_shared<Report>(
            std::vector<Package>{package({"{\"user\":" + std::to_string(user) + "}"})});
        report->userId = user;
        repository.insert(report);
    }
    const auto ids = [&](int64_t afterId, std::optional<int64_t> upToId, std::optional<std::size_t> limit,
                         std::optional<int64_t> userId, std::optional<std::string> containing = {}) {
        ReportsRepository::Page wanted;
        wanted.afterId = afterId;
        wanted.upToId = upToId;
        wanted.limit = limit;
        wanted.userId = userId;
        wanted.containing = std::move(containing);
        std::vector<int64_t> found;
        for (const auto& report : repository.page(wanted).value_or(ReportsRepository::Reports{})) {
            found.push_back(report->idKey);
        }
        return found;
    };
    EXPECT_EQ(ids(0, std::nullopt, std::nullopt, 1), (std::vector<int64_t>{1, 3, 4}));
    // afterId is exclusive and upToId inclusive: from ids 1, 3, 4 of user 1, the range (1, 3]
    // gives 3.
    EXPECT_EQ(ids(1, 3, std::nullopt, 1), std::vector<int64_t>{3});
    EXPECT_EQ(ids(0, std::nullopt, 1, 1), std::vector<int64_t>{1});
    // Only report 2's packages hold the text "user":2.
    EXPECT_EQ(ids(0, std::nullopt, std::nullopt, std::nullopt, "\"user\":2"), std::vector<int64_t>{2});
    EXPECT_EQ(ids(0, std::nullopt, std::nullopt, 3), std::vector<int64_t>{});
}

TEST_F(RepositoriesTest, UsersWriteEveryColumnAndKeepTheirBalanceMarkInMemory) {
    UserRepository repository(database);
    auto user = std::make_shared<User>(1, "player", false);
    repository.insert(user);
    auto defaultUser = std::make_shared<User>(1, std::nullopt, true);
    repository.insert(defaultUser);
    EXPECT_EQ(user->idKey, 1);
    EXPECT_EQ(defaultUser->idKey, 2);

    auto duplicate = std::make_shared<User>(1, "player", false);
    repository.insert(duplicate);
    // A second identical user is refused: it keeps -1 and the cache still holds two.
    EXPECT_EQ(duplicate->idKey, -1);
    EXPECT_EQ(repository.list().size(), 2u);

    user->level = 4;
    user->sessionId = 1700000000000;
    user->previousUserId = "old";
    user->lastForegroundTime = 5;
    user->lastBackgroundTime = 6;
    user->isResourceAggregationEnable = false;
    user->balanceIsSent = true;
    repository.update(user);
    // balanceIsSent is true in memory, yet a fresh repository reads it as false, so it is not
    // among these ten columns.
    EXPECT_EQ(rows("SELECT * FROM users WHERE id = 1").at(0),
              (SQLiteRow{SQLiteValue(int64_t{1}), SQLiteValue(int64_t{1}), SQLiteValue(int64_t{4}),
                         SQLiteValue(int64_t{1700000000000}), SQLiteValue(std::string("player")),
                         SQLiteValue(std::string("old")), SQLiteValue(int64_t{5}), SQLiteValue(int64_t{6}),
                         SQLiteValue(int64_t{0}), SQLiteValue(int64_t{0})}));
    expectInStep(repository);
    UserRepository fresh(database);
    EXPECT_FALSE(fresh.list()[0]->balanceIsSent);
    // The default user was made with no userId and reads back with none.
    EXPECT_EQ(fresh.list()[1]->userId, std::nullopt);

    // An empty deletion changes nothing.
    fresh.deleteItems({});
    fresh.deleteItems({fresh.list()[0]});
    ASSERT_EQ(fresh.list().size(), 1u);
    EXPECT_EQ(fresh.list()[0]->idKey, 2);
    expectInStep(fresh);
}

TEST_F(RepositoriesTest, DeviceIdentifiersWriteTheGatewayNumbersAndTheirRemoval) {
    IdentifiersRepository repository(database);
    auto identifiers = std::make_shared<DeviceIdentifiers>(1, "device", "UUID");
    repository.insert(identifiers);
    identifiers->vorantelId = 77;
    identifiers->crossPlatformVorantelId = 78;
    identifiers->vorantelIdTimestamp = 79;
    identifiers->previousDeviceIdentifier = "before";
    repository.update(identifiers);
    // The three optional gateway numbers are written as integers.
    EXPECT_EQ(
        rows("SELECT vorantelId, crossPlatformVorantelId, vorantelIdTimestamp FROM deviceIdentifiers").at(0),
        (SQLiteRow{SQLiteValue(int64_t{77}), SQLiteValue(int64_t{78}), SQLiteValue(int64_t{79})}));
    identifiers->vorantelId.reset();
    identifiers->crossPlatformVorantelId.reset();
    identifiers->vorantelIdTimestamp.reset();
    repository.update(identifiers);
    // Resetting the optionals writes NULL to each column.
    EXPECT_EQ(
        rows("SELECT vorantelId, crossPlatformVorantelId, vorantelIdTimestamp FROM deviceIdentifiers").at(0),
        (SQLiteRow{std::nullopt, std::nullopt, std::nullopt}));
    expectInStep(repository);
}

TEST_F(RepositoriesTest, PeopleCardsReplaceTheCachedCardOnUpdate) {
    PeopleRepository repository(database);
    auto card = std::make_shared<PeopleCard>(1);
    repository.insert(card);
    repository.insert(std::make_shared<PeopleCard>(2));
    // A new card stores empty json and changedKeys and zero flags.
    EXPECT_EQ(rows("SELECT json, updated, cleared, changedKeys FROM peopleCards WHERE id = 1").at(0),
              (SQLiteRow{SQLiteValue(std::string()), SQLiteValue(int64_t{0}), SQLiteValue(int64_t{0}),
                         SQLiteValue(std::string())}));

    auto replacement = std::make_shared<PeopleCard>(1);
    replacement->idKey = card->idKey;
    replacement->json = "{\"name\":\"Ann\",\"age\":3}";
    replacement->changedKeys = {"name", "age"};
    replacement->updated = true;
    // The update puts this very object in the cache, and the row stores changedKeys joined with
    // commas.
    repository.update(replacement);
    EXPECT_EQ(repository.list()[0], replacement);
    EXPECT_EQ(rows("SELECT json, updated, changedKeys FROM peopleCards WHERE id = 1").at(0),
              (SQLiteRow{SQLiteValue(replacement->json), SQLiteValue(int64_t{1}),
                         SQLiteValue(std::string("name,age"))}));

    expectInStep(repository);
    PeopleRepository fresh(database);
    EXPECT_EQ(fresh.list()[0]->changedKeys, (std::vector<std::string>{"name", "age"}));
    // Only user 2's card remains after user 1's is deleted.
    fresh.deleteForDataForUsers({1});
    ASSERT_EQ(fresh.list().size(), 1u);
    EXPECT_EQ(fresh.list()[0]->userId, 2);
    expectInStep(fresh);

    // A card that is not cached leaves the cache alone and still writes its row.
    PeopleRepository loaded(database);
    ASSERT_EQ(loaded.list().size(), 1u);
    // Row 9 is added outside the repository, so loaded has not cached it.
    execute("INSERT INTO peopleCards (id, userId, json) VALUES (9, 3, '')");
    auto stray = std::make_shared<PeopleCard>(3);
    stray->idKey = 9;
    stray->cleared = true;
    // The update writes row 9 but neither adds stray to the cache nor replaces the cached card.
    loaded.update(stray);
    ASSERT_EQ(loaded.list().size(), 1u);
    EXPECT_NE(loaded.list()[0], stray);
    EXPECT_EQ(rows("SELECT cleared FROM peopleCards WHERE id = 9").at(0).at(0), SQLiteValue(int64_t{1}));
}

TEST_F(RepositoriesTest, ToolsStoreTheirMetadataAsAJsonObject) {
    ToolsRepository repository(database);
    auto tools = std::make_shared<SdkTools>();
    repository.insert(tools);
    // Empty metadata is stored as the object "{}".
    EXPECT_EQ(rows("SELECT metadata FROM sdkTools").at(0).at(0), SQLiteValue(std::string("{}")));
    auto replacement = std::make_shared<SdkTools>(PeopleValueMap{{"sdkVersion", PeopleValueType("2.1.2")}});
    replacement->idKey = tools->idKey;
    repository.update(replacement);
    // The update puts the replacement object itself in the cache.
    EXPECT_EQ(repository.list()[0], replacement);
    EXPECT_EQ(rows("SELECT metadata FROM sdkTools").at(0).at(0),
              SQLiteValue(std::string("{\"sdkVersion\":\"2.1.2\"}")));
    expectInStep(repository);
}

TEST_F(RepositoriesTest, LevelResourcesAreCopiedInAndOut) {
    LevelResourcesRepository repository(database);
    LevelResource gold{-1, 1, LevelResourceType::earned, "gold", 5};
    repository.insert(gold);
    repository.insert(LevelResource{-1, 1, LevelResourceType::spent, "gems", 2});
    repository.insert(LevelResource{-1, 2, LevelResourceType::bought, "gold", 9});
    // Resources are copied into the cache, so the caller's gold keeps -1 while its cached copy
    // gets id 1.
    EXPECT_EQ(gold.idKey, -1);
    auto cached = repository.list();
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_EQ(cached[0].idKey, 1);
    // The resource type is stored as an integer.
    EXPECT_EQ(rows("SELECT type FROM levelResource WHERE id = 2").at(0).at(0), SQLiteValue(int64_t{2}));

    cached[0].amount = 12;
    EXPECT_EQ(repository.list()[0].amount, 5);  // a copy, until it is written back
    repository.update(cached[0]);
    EXPECT_EQ(repository.list()[0].amount, 12);
    EXPECT_EQ(rows("SELECT amount FROM levelResource WHERE id = 1").at(0).at(0), SQLiteValue(int64_t{12}));

    // gold still has id -1 and matches no row, so the sum stays 12 + 2 + 9 = 23.
    gold.amount = 99;  // the caller's own copy of a new resource selects no row
    repository.update(gold);
    EXPECT_EQ(rows("SELECT sum(amount) FROM levelResource").at(0).at(0), SQLiteValue(int64_t{23}));

    // Neither an empty deletion nor an unknown user removes anything.
    repository.deleteItems({});
    repository.deleteForDataForUsers({5});
    EXPECT_EQ(repository.list().size(), 3u);
    repository.deleteItems({cached[1]});
    // Removing gems and user 2's gold leaves user 1's gold.
    repository.deleteForDataForUsers({2});
    ASSERT_EQ(repository.list().size(), 1u);
    expectInStep(repository);
    LevelResourcesRepository fresh(database);
    fresh.clear();
    // clear empties both cache and table.
    EXPECT_TRUE(fresh.cache().empty());
    EXPECT_TRUE(rows("SELECT * FROM levelResource").empty());
}

TEST_F(RepositoriesTest, CurrencyAccrualsCacheACopyWithTheRowsTime) {
    CurrencyAccrualResourcesRepository repository(database);
    const CurrencyAccrualResource accrual(1700000000000, "gold", 5, "shop", ZQBAccrualType::bought, 1);
    // The clock moves before the insert, yet the row keeps the accrual's own timestamp.
    env.clock().advance(250);
    repository.insert(accrual);
    repository.insert(CurrencyAccrualResource(1700000000000, "gems", 1, "quest", ZQBAccrualType::earned, 2));
    // The accrual is copied in, so the caller's object keeps -1.
    EXPECT_EQ(accrual.idKey, -1);
    auto cached = repository.list();
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0].idKey, 1);
    EXPECT_EQ(cached[0].timestamp, accrual.timestamp);
    EXPECT_EQ(rows("SELECT type, timestamp FROM currencyAccrualResources WHERE id = 1").at(0),
              (SQLiteRow{SQLiteValue(int64_t{1}), SQLiteValue(accrual.timestamp)}));

    // Writing the cached accrual back keeps row and cache together.
    cached[0].amount = 8;
    repository.update(cached[0]);
    EXPECT_EQ(repository.list()[0].amount, 8);
    repository.deleteItems({});
    repository.deleteItems({cached[1]});
    ASSERT_EQ(repository.list().size(), 1u);
    expectInStep(repository);

    CurrencyAccrualResourcesRepository fresh(database);
    // The remaining accrual belongs to user 1, so this empties cache and table.
    fresh.deleteForDataForUsers({1});
    EXPECT_TRUE(fresh.cache().empty());
    EXPECT_TRUE(rows("SELECT * FROM currencyAccrualResources").empty());
    fresh.insert(accrual);
    fresh.clear();
    EXPECT_TRUE(fresh.cache().empty());
    EXPECT_TRUE(rows("SELECT * FROM currencyAccrualResources").empty());
}

// A write the file refuses leaves the cache and the counts as the file holds them: a relaunch reads back
// what the cache shows, and the caller learns of a failed deletion.
TEST_F(RepositoriesTest, AWriteTheFileRefusesLeavesTheCacheAsTheFileHoldsIt) {
    // The database is reopened so that it runs on the failing file system.
    test::FullDiskVfs disk;
    reopen();
    EventRepository events(database);
    ReportsRepository reports(database);
    UserRepository users(database);
    PeopleRepository cards(database);
    LevelResourcesRepository resources(database);
    TutorialRepository tutorials(database);
    for (int64_t user : {1, 2}) {
        events.insert(event(user));
    }
    auto report = std::make_shared<Report>(std::vector<Package>{package({"{}"})});
    reports.insert(report);
    auto user = std::make_shared<User>(1, "player", false);
    users.insert(user);
    cards.insert(std::make_shared<PeopleCard>(1));
    resources.insert(LevelResource{-1, 1, LevelResourceType::earned, "gold", 5});
    tutorials.insert(TutorialMark{-1, 1, 1});

    // From here on, every write to the file fails.
    disk.setFull(true);
    {
        test::LogCapture quiet(ZQBLogLevel::error);
        // Each deletion that the file refuses reports false.
        EXPECT_FALSE(events.deletePacked(std::vector<int64_t>{1}, 1));
        EXPECT_FALSE(events.deleteForDataForUsers({2}));
        EXPECT_FALSE(events.clear());
        EXPECT_FALSE(reports.deleteItems({report}));
        EXPECT_FALSE(reports.clear());
        user->level = 9;
        user->balanceIsSent = true;
        // The refused update rereads the row into the shared user, so level returns to 1.
        // balanceIsSent lives only in memory and stays true.
        users.update(user);
        users.deleteItems({user});
        auto card = std::make_shared<PeopleCard>(1);
        card->idKey = cards.list()[0]->idKey;
        card->json = "{\"name\":\"Ann\"}";
        cards.update(card);
        auto gold = resources.list()[0];
        gold.amount = 12;
        resources.update(gold);
        resources.clear();
        tutorials.insert(TutorialMark{-1, 1, 2});
    }
    // The shared object that the update changed holds the row again; what only memory keeps stays.
    EXPECT_EQ(user->level, 1);
    EXPECT_TRUE(user->balanceIsSent);
    // The refused user deletion left user 2's event counted.
    EXPECT_EQ(events.countForUser(2), 1);
    disk.setFull(false);
    EXPECT_EQ(test::storedEvents(*database).size(), 2u);
    // The report was stored without a userId, so it is counted under -1.
    EXPECT_EQ(reports.countForUser(-1), 1);
    EXPECT_EQ(test::storedReports(*database).size(), 1u);
    expectInStep(users);
    expectInStep(cards);
    expectInStep(resources);
    expectInStep(tutorials);
    // The database is closed before the failing file system goes away.
    database.reset();  // closed while its file system is there
}

TEST_F(RepositoriesTest, MarksAreRememberedAcrossARelaunch) {
    TutorialRepository tutorials(database);
    RealPaymentRepository payments(database);
    // The marks are constants. The repositories store copies, so the originals keep -1.
    const TutorialMark step{-1, 1, 3};
    tutorials.insert(step);
    const RealPaymentMark order{-1, 1, "order-1"};
    payments.insert(order);
    EXPECT_EQ(step.idKey, -1);
    EXPECT_EQ(tutorials.list().at(0).idKey, 1);
    EXPECT_EQ(payments.list().at(0).orderId, "order-1");
    expectInStep(tutorials);
    expectInStep(payments);
    // Fresh repositories can only read the marks from the tables.
    EXPECT_EQ(TutorialRepository(database).list().at(0).step, 3);
    EXPECT_EQ(RealPaymentRepository(database).list().at(0).projectId, 1);
}

}  // namespace
}  // namespace zqb
