#include "services/ReportClaims.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/Statement.hpp"
#include "foundation/QueueManager.hpp"
#include "host/Environment.hpp"
#include "support/FullDiskVfs.hpp"
#include "support/ManualProcessPlace.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SharedDatabase.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace zqb {
namespace {

// Two processes on one folder, played in one: this process's claims, and another's, each on a connection
// of its own and a process place of its own that shares the manual clock.
class ReportClaimsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mine = make(host::Environment::shared().processPlace(), zqb::test::sharedDatabase());
        // A process of this boot and namespace that runs: the first process.
        theirs = another(1);
        for (int index = 0; index < 4; ++index) {
            file().execute("INSERT INTO reports (userId, packagesJson, uuid) VALUES (1, '[]', 'r" +
                           std::to_string(index) + "')");
        }
        Statement ids(file(), "SELECT id FROM reports ORDER BY id");
        while (ids.step()) {
            reports.push_back(std::get<int64_t>(*ids.cursor().value(0)));
        }
    }

    std::shared_ptr<ReportClaims> make(std::shared_ptr<host::ProcessPlaceProtocol> place,
                                       std::shared_ptr<DatabaseProtocol> database) {
        return std::make_shared<ReportClaims>(
            std::move(database), host::Environment::shared().clock(), std::move(place),
            host::Environment::shared().delayedScheduler(), QueueManager::incomeQueue());
    }

    // Another process's claims: the process `processId`, of this boot and namespace unless others are given.
    std::shared_ptr<ReportClaims> another(int64_t processId, std::optional<std::string> pidNamespace = {},
                                          std::optional<std::string> bootId = {}) {
        auto place = std::make_shared<test::ManualProcessPlace>(
            std::shared_ptr<test::ManualClock>(&env.clock(), [](test::ManualClock*) {}));
        place->setProcessId(processId);
        if (pidNamespace) {
            place->setPidNamespace(*pidNamespace);
        }
        if (bootId) {
            place->setBootId(*bootId);
        }
        return make(place, zqb::test::sharedDatabase());
    }

    Connection& file() {
        if (!connection) {
            connection =
                std::make_unique<Connection>((env.directory() / "vorantel" / "vorantel.db").string());
        }
        return *connection;
    }

    // Whether `claims` may send the report now, asked as a run that read nothing ahead.
    static bool maySend(ReportClaims& claims, int64_t report) {
        ReportClaims::RunClaims run;
        return claims.claimToSend(run, report, {}) == ReportClaims::ToSend::claimed;
    }

    // A process that has ended: its id is known to no running process.
    static int64_t endedProcess() {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        return child;
    }

    test::ScopedEnvironment env;
    test::FullDiskVfs disk;
    std::shared_ptr<ReportClaims> mine;
    std::shared_ptr<ReportClaims> theirs;
    std::vector<int64_t> reports;
    std::unique_ptr<Connection> connection;
};

// An owner is taken for ended only where that can be known: it names this boot and this pid namespace, and
// no process has its id. A claim of another namespace, or of an owner that names neither (an earlier
// library's), stands however its process id looks from here, until it is stale.
TEST_F(ReportClaimsTest, AnOwnerIsKnownToHaveEndedOnlyInThisBootAndNamespace) {
    const int64_t ended = endedProcess();
    ASSERT_TRUE(maySend(*another(ended), reports[0]));
    EXPECT_TRUE(maySend(*mine, reports[0]));

    ASSERT_TRUE(maySend(*another(ended, "4026599999"), reports[1]));
    EXPECT_FALSE(maySend(*mine, reports[1]));

    file().execute("INSERT INTO claims (tableName, rowId, owner, claimedAt) VALUES ('reports', " +
                   std::to_string(reports[2]) + ", '" + std::to_string(ended) + ":earlier-launch', " +
                   std::to_string(env.clock().milliseconds()) + ")");
    EXPECT_FALSE(maySend(*mine, reports[2]));

    env.clock().advance(ReportClaims::kClaimMilliseconds - 1);
    EXPECT_FALSE(maySend(*mine, reports[1]));
    EXPECT_FALSE(maySend(*mine, reports[2]));
    env.clock().advance(1);
    EXPECT_TRUE(maySend(*mine, reports[1]));
    EXPECT_TRUE(maySend(*mine, reports[2]));
}

// Claims of this boot are timed on its clock, which setting the date does not move: a process whose date is
// five minutes ahead leaves them alone. Another boot's are timed on the wall clock.
// A report deleted since the run read it (sent by a library of this process destroyed meanwhile, or by
// another process) is done, and the run passes it: it is told apart from one another process holds, which
// ends the run.
TEST_F(ReportClaimsTest, AReportGoneSinceItWasReadIsDoneNotHeldElsewhere) {
    file().execute("DELETE FROM reports WHERE id = " + std::to_string(reports[0]));
    ReportClaims::RunClaims run;
    EXPECT_EQ(mine->claimToSend(run, reports[0], std::vector<int64_t>{reports[1]}),
              ReportClaims::ToSend::gone);
    EXPECT_TRUE(run.held.contains(reports[1]));

    ASSERT_TRUE(maySend(*theirs, reports[2]));
    ReportClaims::RunClaims another;
    EXPECT_EQ(mine->claimToSend(another, reports[2], {}), ReportClaims::ToSend::heldElsewhere);
}

TEST_F(ReportClaimsTest, AClaimOfThisBootIsTimedOnTheBootClock) {
    ASSERT_TRUE(maySend(*theirs, reports[0]));
    ASSERT_TRUE(maySend(*another(1, std::nullopt, "an-earlier-boot"), reports[1]));

    env.clock().advance(5 * 60'000);
    env.processPlace().setBootBehind(5 * 60'000);
    EXPECT_FALSE(maySend(*mine, reports[0]));
    EXPECT_TRUE(maySend(*mine, reports[1]));

    env.clock().advance(ReportClaims::kClaimMilliseconds - 1);
    EXPECT_FALSE(maySend(*mine, reports[0]));
    env.clock().advance(1);
    EXPECT_TRUE(maySend(*mine, reports[0]));
}

// A claim timed on the wall clock from further ahead than a claim lasts (made before the date was set back,
// by a process of an earlier boot) does not hold the report until the date catches up; one from a little
// ahead stands.
TEST_F(ReportClaimsTest, AClaimFromADateSetBackDoesNotHoldTheReport) {
    const auto claimAt = [&](int64_t report, int64_t ahead) {
        file().execute("INSERT INTO claims (tableName, rowId, owner, claimedAt) VALUES ('reports', " +
                       std::to_string(report) + ", '7:a-launch:an-earlier-boot:4026531836', " +
                       std::to_string(env.clock().milliseconds() + ahead) + ")");
    };
    ASSERT_TRUE(maySend(*mine, reports[3]));
    claimAt(reports[0], 365LL * 24 * 3'600'000);
    claimAt(reports[1], ReportClaims::kClaimMilliseconds / 2);
    EXPECT_TRUE(maySend(*mine, reports[0]));
    EXPECT_FALSE(maySend(*mine, reports[1]));
}

// A report's claim stays young while its upload lasts, however long: renewed on the scheduler's thread,
// and no longer once the upload has ended.
TEST_F(ReportClaimsTest, AClaimStaysYoungWhileItsUploadLasts) {
    ReportClaims::RunClaims run;
    ASSERT_EQ(mine->claimToSend(run, reports[0], std::vector<int64_t>{reports[1]}),
              ReportClaims::ToSend::claimed);
    {
        const auto upload = mine->renewDuring(reports[0], run);
        for (int step = 0; step < 6; ++step) {
            env.advance(ReportClaims::kRenewMilliseconds);
        }
        EXPECT_FALSE(maySend(*theirs, reports[0]));
        EXPECT_FALSE(maySend(*theirs, reports[1]));
    }
    env.advance(ReportClaims::kClaimMilliseconds - 1);
    EXPECT_FALSE(maySend(*theirs, reports[0]));
    env.advance(1);
    EXPECT_TRUE(maySend(*theirs, reports[0]));
}

// A file that takes no claim (a full disk) leaves a report that another live process claimed to it; one
// that no standing claim holds goes unclaimed.
TEST_F(ReportClaimsTest, AFullDiskLeavesTheReportsOthersHoldToThem) {
    ASSERT_TRUE(maySend(*theirs, reports[0]));
    disk.setFull(true);
    EXPECT_FALSE(maySend(*mine, reports[0]));
    EXPECT_TRUE(maySend(*mine, reports[1]));
    disk.setFull(false);
    Statement written(file(), "SELECT count(*) FROM claims WHERE rowId = " + std::to_string(reports[1]));
    ASSERT_TRUE(written.step());
    EXPECT_EQ(std::get<int64_t>(*written.cursor().value(0)), 0);
}

}  // namespace
}  // namespace zqb
