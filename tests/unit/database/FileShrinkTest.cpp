#include "database/Connection.hpp"
#include "database/FileShrink.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/Statement.hpp"
#include "host/Environment.hpp"
#include "support/FullDiskVfs.hpp"
#include "support/LogCapture.hpp"
#include "support/ManualWriter.hpp"
#include "support/SharedDatabase.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace zqb {
namespace {

namespace fs = std::filesystem;

class FileShrinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto files = std::make_shared<host::Files>(nullptr);
        files->setApplicationSupportDirectory(dir.path() / "support");
        host::Environment::shared().setFiles(files);
    }
    void TearDown() override { host::Environment::shared().reset(); }

    fs::path file() const { return dir.path() / "support" / "vorantel" / "vorantel.db"; }

    std::shared_ptr<SQLiteProvider> shrinkingProvider() {
        writer.givesPagesBack = true;
        return writer.groupedProvider();
    }

    // An integer the file answers, read through a connection of the test's own.
    int64_t scalar(const std::string& sql) {
        Connection connection(file().string());
        Statement statement(connection, sql);
        EXPECT_TRUE(statement.step()) << sql;
        return rowInteger(statement.cursor().row(), 0).value_or(-1);
    }
    int64_t pages() { return scalar("PRAGMA page_count"); }
    // The events stored that wait in memory for the file.
    static std::size_t eventsWaiting(SQLiteProvider& provider) {
        std::size_t waiting = 0;
        for (const auto& writes : provider.writesNotInFile()) {
            waiting += writes.table == "events" ? writes.inserts : 0;
        }
        return waiting;
    }
    int64_t freePages() { return scalar("PRAGMA freelist_count"); }
    std::vector<std::string> eventTexts() {
        Connection connection(file().string());
        Statement statement(connection, "SELECT eventJson FROM events ORDER BY id");
        std::vector<std::string> texts;
        while (statement.step()) {
            texts.push_back(statement.cursor()[0].value_or(""));
        }
        return texts;
    }

    static std::string eventText(int number) {
        return "{\"n\":" + std::to_string(number) + ",\"name\":\"" + std::string(400, 'x') + "\"}";
    }
    // Stores `count` events, numbered from `first`, committing a group every thousand.
    void storeEvents(SQLiteProvider& provider, int first, int count) {
        for (int number = first; number < first + count; ++number) {
            provider.insert("events", {{"code", SQLiteValue(std::string("ce"))},
                                       {"userId", SQLiteValue(int64_t{1})},
                                       {"eventJson", SQLiteValue(eventText(number))}});
            if (number % 1000 == 999) {
                while (writer.runNext()) {
                }
            }
        }
        while (writer.runNext()) {
        }
    }
    // Runs the steps, each posted a pause after the last, until none follows; the most free pages one of
    // them gave back.
    int64_t runSteps(int& steps) {
        int64_t most = 0;
        int64_t before = freePages();
        while (writer.runNext()) {
            const int64_t after = freePages();
            most = std::max(most, before - after);
            before = after;
            ++steps;
            writer.advance(FileShrink::pauseMilliseconds);
        }
        return most;
    }
    // Looks again after the quiet period and runs whatever steps follow.
    void lookAgain() {
        writer.advance(FileShrink::quietMilliseconds);
        int steps = 0;
        runSteps(steps);
    }

    test::TempDir dir;
    test::ManualWriter writer;
};

constexpr int64_t kPageSize = 4096;
constexpr int64_t kStepPages = FileShrink::stepBytes / kPageSize;
constexpr int64_t kKeptPages = FileShrink::keptFreeBytes / kPageSize;

// Once the deletions of a sent backlog pause, the file gives its free pages back in bounded steps, each on
// the writer queue, down to the pages it keeps for the next writes; what it still holds stays as it was.
TEST_F(FileShrinkTest, ASentBacklogsPagesGoBackInBoundedStepsOnceDeletionsPauseAndTheRowsLeftStay) {
    auto provider = shrinkingProvider();
    EXPECT_EQ(scalar("PRAGMA auto_vacuum"), 2);
    storeEvents(*provider, 0, 20'000);
    const int64_t full = pages();
    ASSERT_GT(full * kPageSize, 8 * 1024 * 1024);

    writer.advance(500);
    // Every event but each thousandth was sent.
    EXPECT_GT(provider->deleteRows("events", "id % 1000 != 0", {}), 0);
    while (writer.runNext()) {
    }
    // A second after the opening, the deletion is half a second old: still a backlog on its way out.
    writer.advance(500);
    EXPECT_EQ(writer.postedCount(), 0u);
    EXPECT_EQ(pages(), full);
    writer.advance(500);
    ASSERT_EQ(writer.postedCount(), 1u);

    int steps = 0;
    const int64_t most = runSteps(steps);
    EXPECT_GT(steps, 10);
    EXPECT_LE(most, kStepPages);
    EXPECT_EQ(freePages(), kKeptPages);
    EXPECT_LT(pages(), full / 6);
    // The log was copied into the file, which was cut to its pages (in whole chunks of its growth).
    EXPECT_LE(fs::file_size(file()), static_cast<uintmax_t>((pages() * kPageSize + 65535) / 65536 * 65536));

    std::vector<std::string> expected;
    for (int number = 999; number < 20'000; number += 1000) {
        expected.push_back(eventText(number));
    }
    EXPECT_EQ(eventTexts(), expected);
    // Nothing more is looked at until the next deletion.
    writer.advance(10'000);
    EXPECT_EQ(writer.postedCount(), 0u);
    // The kept pages take the next writes: the file does not grow back at once.
    const int64_t shrunk = pages();
    storeEvents(*provider, 20'000, 200);
    EXPECT_EQ(pages(), shrunk);
}

// A step gives way to the host's calls waiting on the queue, to an open group of writes and to writes that
// wait for the file, and tries again later; it does not wait for a lock another connection holds either.
TEST_F(FileShrinkTest, AStepWaitsForTheQueueAGroupAndHeldBackWritesAndNeverForAnotherConnectionsLock) {
    auto provider = shrinkingProvider();
    storeEvents(*provider, 0, 12'000);
    provider->deleteRows("events", "id > 10", {});
    while (writer.runNext()) {
    }
    const int64_t full = pages();
    const auto nextStep = [&] {
        writer.advance(FileShrink::quietMilliseconds);
        return writer.postedCount() == 1u;
    };
    const auto insert = [&](int number) {
        provider->insert("events", {{"code", SQLiteValue(std::string("ce"))},
                                    {"eventJson", SQLiteValue(eventText(number))}});
    };

    ASSERT_TRUE(nextStep());
    writer.idle = false;
    writer.runNext();
    EXPECT_EQ(pages(), full);
    writer.idle = true;

    // A write of the turn before opened a group, whose commit waits behind the step.
    ASSERT_TRUE(nextStep());
    insert(1);
    ASSERT_EQ(writer.postedCount(), 2u);
    writer.runNext();
    EXPECT_EQ(pages(), full);
    writer.runNext();

    // Another connection writes, and lets the lock go well within the time a write waits for it.
    {
        Connection other(file().string());
        other.execute("BEGIN IMMEDIATE");
        other.execute("UPDATE events SET code = 'ce' WHERE id = 1");
        ASSERT_TRUE(nextStep());
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            other.execute("COMMIT");
        });
        writer.runNext();
        release.join();
        EXPECT_EQ(pages(), full);
    }

    // A write that lock refused waits in memory for its group's next attempt: no step runs meanwhile.
    ASSERT_TRUE(nextStep());
    {
        Connection other(file().string());
        other.execute("BEGIN IMMEDIATE");
        other.execute("UPDATE events SET code = 'ce' WHERE id = 1");
        insert(2);
        other.execute("COMMIT");
    }
    ASSERT_EQ(eventsWaiting(*provider), 1u);
    writer.runNext();
    EXPECT_EQ(pages(), full);

    // Once the write is in the file, the steps go on.
    provider->commitWrites();
    ASSERT_EQ(eventsWaiting(*provider), 0u);
    for (int look = 0; look < 10 && freePages() != kKeptPages; ++look) {
        lookAgain();
    }
    EXPECT_EQ(freePages(), kKeptPages);
    EXPECT_LT(pages(), full / 4);
    EXPECT_EQ(scalar("SELECT count(*) FROM events"), 12);
}

// A step the file refuses (the disk filled) is given up without a word and leaves the file as it was; it
// is not tried again and again, but with the next deletion, once there is room.
TEST_F(FileShrinkTest, AStepTheFileRefusesLosesNothingAndWaitsForTheNextDeletion) {
    test::FullDiskVfs disk;
    auto provider = shrinkingProvider();
    storeEvents(*provider, 0, 12'000);
    provider->deleteRows("events", "id % 100 != 0", {});
    writer.runPosted();
    const int64_t full = pages();
    writer.advance(FileShrink::quietMilliseconds);
    ASSERT_EQ(writer.postedCount(), 1u);

    test::LogCapture errors(ZQBLogLevel::error);
    disk.setFull(true);
    writer.runNext();
    disk.setFull(false);
    EXPECT_EQ(pages(), full);
    EXPECT_EQ(scalar("SELECT count(*) FROM events"), 120);
    writer.advance(10 * FileShrink::quietMilliseconds);
    EXPECT_EQ(writer.postedCount(), 0u);
    EXPECT_TRUE(errors.texts().empty());

    provider->deleteRows("events", "id % 200 != 0", {});
    writer.runPosted();
    lookAgain();
    EXPECT_EQ(freePages(), kKeptPages);
    EXPECT_EQ(scalar("SELECT count(*) FROM events"), 60);
}

// A file made before it could give pages back is rewritten once with the map that lets it, when that is
// cheap: nearly empty, as after a drain. Its rows and their ids stay, and so do the ids set aside.
TEST_F(FileShrinkTest, AFileMadeWithoutThePageMapIsRewrittenOnceWhenNearlyEmpty) {
    test::LogCapture log;
    test::sharedDatabase();
    {
        Connection earlier(file().string());
        earlier.execute("PRAGMA auto_vacuum=NONE; VACUUM");
        earlier.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11999) "
            "INSERT INTO events (code, userId, eventJson) SELECT 'ce', 1, '{\"n\":' || i || "
            "',\"name\":\"' || replace(hex(zeroblob(400)), '00', 'x') || '\"}' FROM n");
    }
    ASSERT_EQ(scalar("PRAGMA auto_vacuum"), 0);
    auto provider = shrinkingProvider();
    const int64_t sequence = scalar("SELECT seq FROM sqlite_sequence WHERE name = 'events'");

    // Far from empty: the file is not rewritten.
    writer.advance(FileShrink::quietMilliseconds);
    EXPECT_EQ(writer.postedCount(), 0u);
    EXPECT_EQ(scalar("PRAGMA auto_vacuum"), 0);

    provider->deleteRows("events", "id % 1000 != 0", {});
    for (int look = 0; look < 10 && scalar("PRAGMA auto_vacuum") != 2; ++look) {
        lookAgain();
    }
    EXPECT_EQ(scalar("PRAGMA auto_vacuum"), 2);
    EXPECT_LT(fs::file_size(file()), 1024u * 1024u);
    std::vector<std::string> expected;
    for (int number = 999; number < 12'000; number += 1000) {
        expected.push_back(eventText(number));
    }
    EXPECT_EQ(eventTexts(), expected);
    EXPECT_EQ(scalar("SELECT min(id) FROM events"), 1000);
    EXPECT_EQ(scalar("SELECT seq FROM sqlite_sequence WHERE name = 'events'"), sequence);

    // Once is enough.
    storeEvents(*provider, 20'000, 100);
    provider->deleteRows("events", "id % 1000 != 0", {});
    lookAgain();
    EXPECT_EQ(log.count("was rewritten to give its free pages back"), 1u);
}

// The file keeps the room its log's pages need (so that a checkpoint on a full disk never has to grow it)
// also once another connection gave pages back and a checkpoint cut the file short: the next commit that
// adds pages grows it again first, instead of trusting the size it made sure of before.
TEST_F(FileShrinkTest, ACommitAfterAnotherConnectionGavePagesBackGrowsTheFileFirst) {
    SQLiteProvider provider = test::openDatabase();
    const auto insert = [&](int number) {
        provider.insert("events", {{"code", SQLiteValue(std::string("ce"))},
                                   {"eventJson", SQLiteValue(eventText(number))}});
    };
    for (int number = 0; number < 2'000; ++number) {
        insert(number);
    }
    provider.deleteRows("events", "id > 0", {});
    Connection(file().string()).execute("PRAGMA incremental_vacuum; PRAGMA wal_checkpoint(TRUNCATE)");
    const auto shrunk = fs::file_size(file());

    ASSERT_LT(shrunk, 256u * 1024u);

    // Rows that take pages of their own, beyond the end of the shortened file.
    for (int number = 0; number < 3; ++number) {
        provider.insert("events", {{"code", SQLiteValue(std::string("ce"))},
                                   {"eventJson", SQLiteValue(std::string(16 * 1024, 'x'))}});
    }
    EXPECT_GE(fs::file_size(file()), static_cast<uintmax_t>(pages() * kPageSize));
    EXPECT_GT(fs::file_size(file()), shrunk);
}

}  // namespace
}  // namespace zqb
