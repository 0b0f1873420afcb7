// Every kind of JSON text the library reads back from its files or receives from the gateway, read with its
// Nth allocation refused, and with the Nth and every later one refused, for each N the read makes. A tree a
// failed read leaves behind that allocates as it is destroyed ends the process here: each read must instead
// complete or fail cleanly (`std::bad_alloc`, or the reader's own failure value), and read whole once memory
// is back.
#include "backend/Config.hpp"
#include "backend/WireReader.hpp"
#include "database/SQLiteValue.hpp"
#include "host/AtomicFile.hpp"
#include "host/FileKeychain.hpp"
#include "migration/SDKMigrationManager.hpp"
#include "model/AnyCodable.hpp"
#include "model/Package.hpp"
#include "model/PeopleCard.hpp"
#include "model/PeopleValueType.hpp"
#include "model/Report.hpp"
#include "model/SubscriptionInfo.hpp"
#include "platform/KeychainBacklog.hpp"
#include "repositories/MessagingCategoryRepository.hpp"
#include "support/TempDir.hpp"
#include "unit/memory/RefusedMemory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace zqb {
namespace {

using test::RefusedMemory;

// Runs `read` with its Nth allocation refused and, apart, with every allocation from its Nth on refused, for
// N from 1 until a run is refused nothing. A run completes or throws `std::bad_alloc`; any other exception
// fails the test. Returns the number of allocations a whole read makes.
template <typename Read>
uint64_t refuseEachAllocationOfTheRead(Read&& read) {
    const auto runRefused = [&read](auto& refusing) {
        try {
            read();
        } catch (const std::bad_alloc&) {
        }
        return refusing.refused();
    };
    for (uint64_t nth = 1;; ++nth) {
        bool refused = false;
        {
            RefusedMemory::OneOnThisThread refusing(nth);
            refused = runRefused(refusing);
        }
        {
            RefusedMemory::FromNthOnThisThread refusing(nth);
            refused = runRefused(refusing) || refused;
        }
        if (!refused) {
            return nth - 1;
        }
    }
}

Package packageOfEvents() {
    Package package;
    package.language = "en";
    package.appVersion = "1.2";
    package.sdkVersion = "3.0.0";
    package.sdkCodeVersion = 300;
    package.bundle = "com.example.game";
    package.events = std::vector<std::string>{
        R"({"code":"ce","name":"level_won","parameters":{"score":12.5,"tags":["a","b",{"deep":[1,[2,[3]]]}]}})",
        R"({"code":"lu","level":4,"balance":{"gold":100,"gems":0.25}})"};
    return package;
}

// A sending run reads its stored reports back (and the events they pack) before it writes the upload.
TEST(RefusedMemoryJsonRead, StoredReportRowsAndTheirEvents) {
    const std::vector<Package> packages{packageOfEvents(), packageOfEvents()};
    const std::string packagesText = Report::packagesText(packages);
    ASSERT_NE(packagesText, "[]");
    const SQLiteRow row{SQLiteValue(int64_t{7}), SQLiteValue(int64_t{1}), SQLiteValue(packagesText),
                        SQLiteValue(std::string("5d0c6a2e-0000-4000-8000-000000000001"))};

    EXPECT_GT(refuseEachAllocationOfTheRead([&] {
                  const auto report = Report::fromRow(row);
                  if (report != nullptr) {
                      static_cast<void>(report->keepPackagesText());
                      static_cast<void>(report->packagesOrRead());
                  }
              }),
              50u);
    EXPECT_GT(refuseEachAllocationOfTheRead([&] { static_cast<void>(Report::packagesText(packages)); }), 20u);

    const auto report = Report::fromRow(row);
    ASSERT_NE(report, nullptr);
    const auto packagesRead = report->packagesOrRead();
    EXPECT_EQ(packagesRead.size(), 2u);
    EXPECT_EQ(Report::packagesText(packagesRead), packagesText);
}

// The configuration is stored as the gateway's answer and read back at each start.
TEST(RefusedMemoryJsonRead, GatewayAnswersAndTheStoredConfiguration) {
    const std::string configText =
        R"({"timeForRequest":60000,"countForRequest":25,"eventParamsCount":15,"sessionTimeout":300000,)"
        R"("serverTime":1700000000000,"aliveTimeout":120000,"userCounting":false,)"
        R"("currencyAggregationTimeout":30000,"sbsBundles":["com.example.monthly","com.example.yearly"],)"
        R"("sbsConfigVersion":4,"exclude":{"version":3,"all":false,"events":{"ce":["level_won"],"lu":[]}}})";
    EXPECT_GT(refuseEachAllocationOfTheRead([&] {
                  static_cast<void>(Config::decode(configText));
                  static_cast<void>(WireReader::parse(R"({"status":"ok","retryAfter":[1,{"a":[2,3]}]})"));
              }),
              30u);
    EXPECT_EQ(Config::decode(configText).countForRequest, 25);
}

TEST(RefusedMemoryJsonRead, KeychainFilesAndStoredRows) {
    const test::TempDir folder;
    const KeychainBacklog backlog(folder.path() / "backlog.json");
    const KeychainBacklog::Items items{{"device", std::string("A1")}, {"removed", std::nullopt}};
    ASSERT_TRUE(backlog.keep(items));
    host::FileKeychain keychain(folder.path() / "keychain.json");
    host::KeychainQuery stored;
    stored.account = "device";
    stored.valueData = "first";
    stored.accessible = host::KeychainAccessibility::afterFirstUnlock;
    ASSERT_EQ(keychain.add(stored), 0);
    host::KeychainQuery query;
    query.account = "device";
    query.returnData = true;
    query.matchLimitOne = true;

    const SQLiteRow categoryRow{
        SQLiteValue(int64_t{3}), SQLiteValue(std::string("reply")),
        SQLiteValue(
            std::string(R"([{"id":"yes","text":"Yes"},{"id":"no","text":"No","activationMode":null}])"))};
    const SQLiteRow subscriptionRow{
        SQLiteValue(int64_t{4}),
        SQLiteValue(int64_t{9}),
        SQLiteValue(
            std::string(R"([{"productId":"p","price":0.99,"regionCode":"US","currencyCode":"USD"}])")),
        SQLiteValue(std::string("[]")),
        SQLiteValue(int64_t{2}),
        SQLiteValue(int64_t{-1}),
        std::nullopt};

    EXPECT_GT(refuseEachAllocationOfTheRead([&] {
                  static_cast<void>(backlog.load());
                  std::optional<std::string> value;
                  keychain.copyMatching(query, value);
                  static_cast<void>(MessagingCategoryRow::fromRow(categoryRow));
                  static_cast<void>(SubscriptionInfo::fromRow(subscriptionRow));
                  static_cast<void>(PeopleCard::changedKeysFromText(R"(["name","age","city"])"));
              }),
              40u);

    EXPECT_EQ(backlog.load(), items);
    std::optional<std::string> value;
    EXPECT_EQ(keychain.copyMatching(query, value), 0);
    EXPECT_EQ(value, "first");
    ASSERT_TRUE(MessagingCategoryRow::fromRow(categoryRow));
    EXPECT_EQ(MessagingCategoryRow::fromRow(categoryRow)->buttons.size(), 2u);
}

// Texts the host or an earlier library left: nested as deep as the reader takes, or not JSON at all.
TEST(RefusedMemoryJsonRead, ForeignTextsDeepOrBroken) {
    const std::string deep = std::string(150, '[') + "1" + std::string(150, ']');
    const std::string pluginFile = R"({"userId":"u","level":3,"extra":)" + deep + "}";
    EXPECT_GT(refuseEachAllocationOfTheRead([&] {
                  static_cast<void>(SDKMigrationManager::objectFromPluginFile(pluginFile));
                  static_cast<void>(peopleValuesFromJson(R"({"a":[1,2,{"b":"c"}],"n":5,"d":)" + deep + "}"));
                  static_cast<void>(peopleValuesFromJson(R"({"a":[1,2,{"b":"c"}],"d":)" + deep));
              }),
              150u);
    ASSERT_TRUE(SDKMigrationManager::objectFromPluginFile(pluginFile));
    EXPECT_EQ(SDKMigrationManager::objectFromPluginFile(pluginFile)->userId, "u");
}

// Shared files nested beyond the reader's limit: the part read before the reader stopped goes without an
// allocation, whichever allocation was refused on the way, and each reader then takes its fallback.
TEST(RefusedMemoryJsonRead, SharedFilesNestedBeyondTheLimit) {
    const test::TempDir folder;
    std::string deep;
    for (int level = 0; level < 2000; ++level) {
        deep += R"({"items":[{"account":"a","value":)";
    }
    deep += "1";
    for (int level = 0; level < 2000; ++level) {
        deep += "}]}";
    }
    host::AtomicFile::write(folder.path() / "keychain.json", deep, host::kPrivateFileMode);
    host::AtomicFile::write(folder.path() / "backlog.json", deep, host::kPrivateFileMode);
    host::FileKeychain keychain(folder.path() / "keychain.json");
    const KeychainBacklog backlog(folder.path() / "backlog.json");
    host::KeychainQuery query;
    query.account = "a";
    query.returnData = true;
    query.matchLimitOne = true;

    EXPECT_GT(refuseEachAllocationOfTheRead([&] {
                  std::optional<std::string> value;
                  keychain.copyMatching(query, value);
                  static_cast<void>(backlog.load());
                  static_cast<void>(SDKMigrationManager::objectFromPluginFile(deep));
              }),
              1000u);
    std::optional<std::string> value;
    EXPECT_EQ(keychain.copyMatching(query, value), host::keychain_status::itemNotFound);
    EXPECT_TRUE(backlog.load().empty());
}

}  // namespace
}  // namespace zqb
