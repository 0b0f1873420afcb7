// The database on a small file system of its own that fills up: a deletion that stands apart (a report the
// gateway accepted) reaches the file although the inserts grouped before it cannot, also at the close and
// outside a group, and the write-ahead log keeps within its working size.
#include "database/Connection.hpp"
#include "database/FileRoom.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/Statement.hpp"
#include "host/Environment.hpp"
#include "support/LogCapture.hpp"
#include "support/PrivateMount.hpp"
#include "support/SharedDatabase.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

namespace zqb {
namespace {

namespace fs = std::filesystem;

// The writer queue of a grouping provider, whose posted commits wait for `run`; no timers.
class PostedCommits {
public:
    SQLiteProvider::WriterQueue queue() {
        SQLiteProvider::WriterQueue writer;
        writer.isCurrent = [] { return true; };
        writer.post = [this](std::function<void()> operation) { posted_.push_back(std::move(operation)); };
        return writer;
    }
    void run() {
        auto operations = std::exchange(posted_, {});
        for (auto& operation : operations) {
            operation();
        }
    }

private:
    std::vector<std::function<void()>> posted_;
};

class SQLiteProviderOnAFullDisk : public ::testing::Test {
protected:
    // Mounted before anything starts a thread: threads started earlier would not see the mount.
    static void SetUpTestSuite() { disk_ = std::make_unique<test::SmallFileSystem>(4 * 1024 * 1024); }
    static void TearDownTestSuite() { disk_.reset(); }

    void SetUp() override {
        if (!disk_->refusal().empty()) {
            GTEST_SKIP() << "no small file system to fill here: " << disk_->refusal();
        }
        files = std::make_shared<host::Files>(nullptr);
        files->setApplicationSupportDirectory(support());
        host::Environment::shared().setFiles(files);
    }
    void TearDown() override {
        host::Environment::shared().reset();
        if (disk_->refusal().empty()) {
            fs::remove_all(disk_->path() / "support");
            fs::remove(ballast());
        }
    }

    static fs::path support() { return disk_->path() / "support"; }
    static fs::path file() { return support() / SQLiteProvider::folderName / SQLiteProvider::fileName; }
    static fs::path ballast() { return disk_->path() / "ballast"; }

    // Takes what is left of the file system.
    static void fillDisk() {
        std::ofstream out(ballast(), std::ios::binary | std::ios::app);
        const std::string chunk(4096, 'x');
        while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
        }
        out.clear();
        while (out.put('x') && out.flush()) {
        }
    }

    // The ids of the table's rows in the file, read through a connection of the test's own.
    static std::vector<int64_t> idsInFile(const std::string& table) {
        Connection connection(file().string());
        Statement statement(connection, "SELECT id FROM " + table + " ORDER BY id");
        std::vector<int64_t> ids;
        while (statement.step()) {
            ids.push_back(std::get<int64_t>(*statement.cursor().row().at(0)));
        }
        return ids;
    }
    static std::vector<int64_t> idsIn(SQLiteProvider& provider, const std::string& table) {
        std::vector<int64_t> ids;
        const auto read = provider.queryRows(table, {}).value();
        for (const auto& row : read) {
            ids.push_back(std::get<int64_t>(*row.at(0)));
        }
        return ids;
    }
    static std::vector<int64_t> range(int64_t first, int64_t last) {
        std::vector<int64_t> ids(static_cast<std::size_t>(last - first + 1));
        std::iota(ids.begin(), ids.end(), first);
        return ids;
    }
    // A report's row, of a few kilobytes as a report of a dozen events is.
    static ColumnMap reportRow(int number) {
        return {{"userId", SQLiteValue(int64_t{1})},
                {"packagesJson", SQLiteValue(std::string(3000, static_cast<char>('a' + number % 26)))},
                {"uuid", SQLiteValue("report-" + std::to_string(number))}};
    }

    std::shared_ptr<host::Files> files;
    static inline std::unique_ptr<test::SmallFileSystem> disk_;
};

const std::string kFull = "ERROR [Database Module] Error in inserting: database or disk is full (code: 13)";

// A backlog committed before the disk filled; then a group of inserts that needs room the disk no longer
// has, with deletions of accepted reports among them: those reach the file at once, while the disk stays
// full, and the inserts wait in memory until space returns. Only the inserts' failure is logged.
TEST_F(SQLiteProviderOnAFullDisk, AnAcceptedDeletionLeavesTheFileWhileTheInsertsBeforeItWaitForRoom) {
    PostedCommits writer;
    auto provider = test::sharedDatabase();
    provider->groupWritesOn(writer.queue());
    for (int number = 1; number <= 30; ++number) {
        ASSERT_EQ(provider->insert("reports", reportRow(number)), number);
        // Each its own commit, as reports packed now and then are.
        writer.run();
    }
    fillDisk();

    test::LogCapture log(ZQBLogLevel::error);
    for (int number = 31; number <= 60; ++number) {
        ASSERT_EQ(provider->insert("reports", reportRow(number)), number);
    }
    EXPECT_EQ(provider->deleteWhereInApart("reports", "id", range(1, 10)), 10);
    writer.run();
    EXPECT_EQ(log.texts(), std::vector<std::string>{kFull});
    EXPECT_EQ(idsInFile("reports"), range(11, 30));
    EXPECT_EQ(idsIn(*provider, "reports"), range(11, 60));

    // One by one, as the gateway accepts them. The pages they free let the group in once they are enough.
    const auto backlogInFile = [&] {
        const auto ids = idsInFile("reports");
        return std::vector<int64_t>(ids.begin(), std::lower_bound(ids.begin(), ids.end(), 31));
    };
    for (int64_t id = 11; id <= 30; ++id) {
        EXPECT_EQ(provider->deleteWhereInApart("reports", "id", std::vector<int64_t>{id}), 1);
        provider->commitWrites();
        EXPECT_EQ(backlogInFile(), range(id + 1, 30)) << id;
    }
    EXPECT_EQ(log.texts(), std::vector<std::string>{kFull});

    fs::remove(ballast());
    provider->commitWrites();
    EXPECT_EQ(idsInFile("reports"), range(31, 60));
}

// The close's last commit fails on the full disk: what stood apart is in the file, and the ERROR counts
// only the writes that were lost. A provider that groups nothing deletes what stands apart on its own, in
// a transaction that takes no room, while its inserts fail.
TEST_F(SQLiteProviderOnAFullDisk, AcceptedDeletionsReachTheFileAtTheCloseAndWithoutAGroup) {
    PostedCommits writer;
    auto provider = test::sharedDatabase();
    provider->groupWritesOn(writer.queue());
    for (int number = 1; number <= 20; ++number) {
        provider->insert("reports", reportRow(number));
        writer.run();
    }
    fillDisk();
    test::LogCapture log(ZQBLogLevel::error);
    for (int number = 21; number <= 40; ++number) {
        provider->insert("reports", reportRow(number));
    }
    EXPECT_EQ(provider->deleteWhereInApart("reports", "id", range(1, 5)), 5);
    provider->closeForGood();
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               kFull + "; closing the database lost the 20 writes that were not committed"});
    EXPECT_EQ(idsInFile("reports"), range(6, 20));
    provider.reset();

    // Inserts on their own take what the deletions freed, until the disk refuses one.
    SQLiteProvider alone = test::openDatabase();
    int number = 21;
    while (number < 100 && alone.insert("reports", reportRow(number))) {
        ++number;
    }
    ASSERT_LT(number, 100);
    log.clear();
    EXPECT_EQ(alone.deleteWhereInApart("reports", "id", range(6, 10)), 5);
    EXPECT_EQ(alone.deleteWhereInApart("reports", "id", std::vector<int64_t>{11}), 1);
    const auto ids = idsInFile("reports");
    EXPECT_EQ(std::vector<int64_t>(ids.begin(), std::lower_bound(ids.begin(), ids.end(), 21)), range(12, 20));
    EXPECT_TRUE(log.texts().empty());
}

// The write-ahead log keeps a working size that a small disk affords, and later launches write over its room
// instead of growing it anew: with less room left on the disk than the log holds, they still commit.
TEST_F(SQLiteProviderOnAFullDisk, TheLogKeepsItsWorkingSizeAndTheLaunchesAfterReuseItsRoom) {
    const fs::path log = file().string() + "-wal";
    {
        PostedCommits writer;
        auto provider = test::sharedDatabase();
        provider->groupWritesOn(writer.queue());
        for (int number = 1; number <= 300; ++number) {
            provider->insert("reports", reportRow(number));
            if (number % 10 == 0) {
                writer.run();
            }
        }
        provider->deleteWhereIn("reports", "id", range(1, 300));
        writer.run();
    }
    EXPECT_GT(fs::file_size(log), 0u);
    // Twice the checkpoints' share of the disk, to which a log that one large commit took beyond (the
    // deletion of the whole table, here) is trimmed back at its next start.
    const auto limit = static_cast<uintmax_t>(2 * 4096 * FileRoom::checkpointPagesFor(4 * 1024 * 1024, 4096));
    fillDisk();
    // Room for about twenty reports.
    fs::resize_file(ballast(), fs::file_size(ballast()) - 96 * 1024);
    test::LogCapture errors(ZQBLogLevel::error);
    for (int launch = 0; launch < 3; ++launch) {
        PostedCommits writer;
        auto provider = test::sharedDatabase();
        provider->groupWritesOn(writer.queue());
        for (int number = 0; number < 5; ++number) {
            provider->insert("reports", reportRow(number));
            writer.run();
        }
    }
    EXPECT_TRUE(errors.texts().empty());
    // Before the test's own connection closes last: without the library's settings it removes the log.
    EXPECT_LE(fs::file_size(log), limit);
    EXPECT_EQ(idsInFile("reports").size(), 15u);
}

}  // namespace
}  // namespace zqb
