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
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"
#include "unit/memory/RefusedMemory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace zqb
