// Steps that build JSON trees, compose messages or list folders, run once for each allocation they make with
// that one allocation refused. A refusal met inside a destructor, a `noexcept` call or a standard routine
// that may not throw ends the process: here, the test program. Each run must instead either complete or fail
// with `std::bad_alloc`, and leave what it stores whole.
#include "backend/BackendIdentifiers.hpp"
#include "database/SQLiteProvider.hpp"
#include "host/Environment.hpp"
#include "host/FileKeychain.hpp"
#include "model/JsonText.hpp"
#include "platform/KeychainBacklog.hpp"
#include "support/FullDiskVfs.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"
#include "unit/memory/RefusedMemory.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace zqb {
namespace {

using test::RefusedMemory;

// Runs `work` with its first allocation refused, then its second, and so on, until a run makes no more
// allocations than that: each run completes or throws `std::bad_alloc`. Returns the number of runs.
template <typename Work>
uint64_t refuseEachAllocationInTurn(Work&& work) {
    for (uint64_t nth = 1;; ++nth) {
        bool refused = false;
        {
            const RefusedMemory::OneOnThisThread refusing(nth);
            try {
                work();
            } catch (const std::bad_alloc&) {
            }
            refused = refusing.refused();
        }
        if (!refused) {
            return nth;
        }
    }
}

TEST(RefusedMemoryInTurn, TheKeychainFileIsWrittenAndReadOrLeftAsItWas) {
    const test::TempDir folder;
    host::FileKeychain keychain(folder.path() / "keychain.json");
    host::KeychainQuery stored;
    stored.account = "device";
    stored.valueData = "first";
    stored.accessible = host::KeychainAccessibility::afterFirstUnlock;
    ASSERT_EQ(keychain.add(stored), 0);

    host::KeychainQuery added = stored;
    added.account = "another";
    host::KeychainQuery read;
    read.account = "device";
    read.returnData = true;
    read.matchLimitOne = true;
    const uint64_t runs = refuseEachAllocationInTurn([&] {
        keychain.remove(added);
        keychain.add(added);
        std::optional<std::string> value;
        keychain.copyMatching(read, value);
    });
    EXPECT_GT(runs, 20u);

    std::optional<std::string> value;
    EXPECT_EQ(keychain.copyMatching(read, value), 0);
    EXPECT_EQ(value, "first");
}

TEST(RefusedMemoryInTurn, TheKeychainBacklogIsKeptAndLoaded) {
    const test::TempDir folder;
    const KeychainBacklog backlog(folder.path() / "backlog.json");
    const KeychainBacklog::Items items{{"device", std::string("A1")}, {"removed", std::nullopt}};
    const uint64_t runs = refuseEachAllocationInTurn([&] {
        backlog.keep(items);
        static_cast<void>(backlog.load());
    });
    EXPECT_GT(runs, 10u);
    ASSERT_TRUE(backlog.keep(items));
    EXPECT_EQ(backlog.load(), items);
}

TEST(RefusedMemoryInTurn, GatewayBodiesAreEncoded) {
    const uint64_t runs = refuseEachAllocationInTurn([] {
        static_cast<void>(toJSONData(BackendIdentifiers::Attempt{3}));
        static_cast<void>(toJSONData(BackendIdentifiers::RetryAfter{1500}));
    });
    EXPECT_GT(runs, 4u);
    EXPECT_EQ(toJSONData(BackendIdentifiers::Attempt{3}), R"({"attempt":3})");
}

// Opening a data folder that a creation cut short left files in lists the folder to remove them.
TEST(RefusedMemoryInTurn, ADatabaseIsOpenedOnAFolderWithAnUnfinishedCreation) {
    const test::ScopedEnvironment environment;
    const auto& shared = host::Environment::shared();
    { SQLiteProvider(*shared.files(), *shared.clock()).commitWritesNow(); }
    const auto folder = SQLiteProvider::folderPath(*shared.files());
    ASSERT_TRUE(folder);
    const auto leftover =
        *folder / (std::string(SQLiteProvider::fileName) + SQLiteProvider::creationSuffix + "999999999");
    const uint64_t runs = refuseEachAllocationInTurn([&] {
        std::ofstream(leftover) << "cut short";
        SQLiteProvider(*shared.files(), *shared.clock(), SQLiteProvider::OpeningReport::leftToCaller);
    });
    EXPECT_GT(runs, 20u);
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

// The metadata of the sdkTools row `id`, as another connection reads it from the file.
std::string storedMetadata(const std::filesystem::path& file, int64_t id) {
    sqlite3* connection = nullptr;
    std::string metadata;
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "SELECT metadata FROM sdkTools WHERE id = ?", -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, id);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            metadata = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return metadata;
}

// A provider whose writes are grouped on a writer queue that is the test's thread itself: what the group
// posts (its commit, its retries) runs when the test says.
struct GroupedProvider {
    explicit GroupedProvider(const host::Environment& shared)
        : provider(std::make_shared<SQLiteProvider>(*shared.files(), *shared.clock())) {
        SQLiteProvider::WriterQueue writer;
        writer.isCurrent = [] { return true; };
        writer.post = [this](std::function<void()> operation) { posted.push_back(std::move(operation)); };
        writer.runAfter = [this](int64_t, std::function<void()> operation) {
            posted.push_back(std::move(operation));
        };
        provider->groupWritesOn(std::move(writer));
    }
    GroupedProvider(const GroupedProvider&) = delete;
    GroupedProvider& operator=(const GroupedProvider&) = delete;

    void runPosted() {
        for (int round = 0; round < 10 && !posted.empty(); ++round) {
            auto operations = std::exchange(posted, {});
            for (auto& operation : operations) {
                operation();
            }
        }
    }

    // Declared first: the provider goes before what it posted.
    std::vector<std::function<void()>> posted;
    std::shared_ptr<SQLiteProvider> provider;
};

// A grouped write whose own part (its text, its values, its journal) or whose group finds no memory is made
// at once again, or held back and made with its group, or reported failed: what is reported done is in the
// file once the group is committed, the last value reported done last.
TEST(RefusedMemoryInTurn, AGroupedWriteIsReportedDoneAndReachesTheFile) {
    const test::ScopedEnvironment environment;
    const auto& shared = host::Environment::shared();
    GroupedProvider grouped(shared);
    const auto& provider = grouped.provider;
    const auto id = provider->insert("sdkTools", {{"metadata", SQLiteValue(std::string("0"))}});
    ASSERT_TRUE(id);
    ASSERT_TRUE(provider->commitWritesNow());
    const auto file = *SQLiteProvider::folderPath(*shared.files()) / SQLiteProvider::fileName;

    int value = 0;
    int lastDone = 0;
    refuseEachAllocationInTurn([&] {
        ++value;
        if (provider->update("sdkTools", {{"metadata", SQLiteValue(std::to_string(value))}}, "id = ?",
                             {SQLiteValue(*id)})) {
            lastDone = value;
        }
    });
    EXPECT_GT(lastDone, 0);
    // The held-back group's retries, then what is still open.
    grouped.runPosted();
    ASSERT_TRUE(provider->commitWritesNow());
    EXPECT_EQ(storedMetadata(file, *id), std::to_string(lastDone));
}

// A deletion of more rows than one statement holds (a packing's events), made while its group waits in
// memory for a failure to pass, joins the group whole or not at all: one whose later statements found no
// memory is reported failed and leaves none of its earlier ones to run once the group lands. (The events of a
// packing that was reported failed, whose report was therefore deleted, were lost.)
TEST(RefusedMemoryInTurn, AHeldBackDeletionOfManyRowsLandsWholeOrNotAtAll) {
    const test::ScopedEnvironment environment;
    test::FullDiskVfs disk;
    const auto& shared = host::Environment::shared();
    GroupedProvider grouped(shared);
    const auto& provider = grouped.provider;
    // Two statements each: more than one statement deletes.
    const std::size_t perRun = SQLiteProvider::maximumDeleteValues + 88;
    constexpr std::size_t kRuns = 60;
    for (std::size_t row = 0; row < perRun * kRuns; ++row) {
        ASSERT_TRUE(provider->insert("events", {{"code", SQLiteValue(std::string("ce"))},
                                                {"userId", SQLiteValue(int64_t{1})},
                                                {"eventJson", SQLiteValue(std::string("{}"))}}));
    }
    grouped.runPosted();
    ASSERT_TRUE(provider->commitWritesNow());

    // Every transaction fails: the group waits in memory.
    disk.setLockFailure(SQLITE_IOERR_SHMLOCK);
    std::vector<bool> reported;
    for (uint64_t nth = 1; nth <= kRuns; ++nth) {
        std::vector<int64_t> ids(perRun);
        for (std::size_t index = 0; index < perRun; ++index) {
            ids[index] = static_cast<int64_t>((nth - 1) * perRun + index + 1);
        }
        bool refused = false;
        {
            const RefusedMemory::OneOnThisThread refusing(nth);
            reported.push_back(provider->deleteWhereIn("events", "id", ids).has_value());
            refused = refusing.refused();
        }
        if (!refused) {
            break;
        }
    }
    ASSERT_LT(reported.size(), kRuns) << "the deletion makes more allocations than the test has rows for";
    EXPECT_GT(std::count(reported.begin(), reported.end(), false), 0);

    disk.setLockFailure(0);
    grouped.runPosted();
    ASSERT_TRUE(provider->commitWritesNow());
    for (std::size_t run = 0; run < reported.size(); ++run) {
        QueryOptions options;
        options.projection = std::vector<std::string>{"id"};
        options.selection = "id BETWEEN ? AND ?";
        options.selectionArgs =
            std::vector<SQLiteValue>{SQLiteValue(static_cast<int64_t>(run * perRun + 1)),
                                     SQLiteValue(static_cast<int64_t>((run + 1) * perRun))};
        const auto left = provider->queryRows("events", options);
        ASSERT_TRUE(left);
        EXPECT_EQ(left->size(), reported[run] ? 0u : perRun) << "run " << run + 1;
    }
}

}  // namespace
}  // namespace zqb
