#include "database/Connection.hpp"
#include "database/Statement.hpp"
#include "database/WriteGroup.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zqb {
namespace {

// A backlog's group journals up to a thousand writes: once committed, the room they took goes back, and a
// group of the usual size keeps its room for the next one. The thousandth write commits the group, however
// young: SQLite keeps every page the group dirties until then.
TEST(WriteGroup, TheJournalOfABacklogsGroupGivesItsRoomBackOnceCommitted) {
    test::TempDir dir;
    Connection connection((dir.path() / "group.db").string());
    connection.execute("CREATE TABLE rows (id INTEGER PRIMARY KEY, text TEXT)");
    WriteGroup group(connection, [](const WriteGroup::JournaledWrite&) {});
    std::vector<WriteGroup::Event> posted;
    WriteGroup::Schedule schedule;
    schedule.onWriterQueue = [] { return true; };
    schedule.post = [&](WriteGroup::Event event) { posted.push_back(event); };
    schedule.runAfter = [](int64_t, WriteGroup::Event) {};
    // The group never comes of age: only its posted commit ends it.
    schedule.now = [] { return std::chrono::steady_clock::time_point(); };
    group.setSchedule(std::move(schedule));
    const auto sql = std::make_shared<const std::string>("INSERT INTO rows (text, id) VALUES(?, ?)");

    const auto write = [&] {
        group.beforeWrite();
        connection.execute("INSERT INTO rows (text) VALUES('a row of some length')");
        group.journal({sql, {SQLiteValue(std::string("a row of some length"))}, "", true});
        group.afterWrite();
    };
    for (const std::size_t writes :
         {WriteGroup::mostWritesPerGroup - 1, WriteGroup::keptJournalCapacity / 2}) {
        SCOPED_TRACE(writes);
        for (std::size_t index = 0; index < writes; ++index) {
            write();
        }
        ASSERT_TRUE(group.isOpen());
        EXPECT_EQ(group.journaled(), writes);
        const std::size_t room = group.journalCapacity();
        EXPECT_GE(room, writes);
        group.handle(WriteGroup::Event::caughtUp);
        EXPECT_FALSE(group.isOpen());
        EXPECT_EQ(group.journaled(), 0u);
        if (writes > WriteGroup::keptJournalCapacity) {
            EXPECT_LE(group.journalCapacity(), WriteGroup::keptJournalCapacity);
        } else {
            EXPECT_EQ(group.journalCapacity(), room);
        }
    }
    for (std::size_t index = 0; index < WriteGroup::mostWritesPerGroup; ++index) {
        write();
    }
    EXPECT_FALSE(group.isOpen());
    EXPECT_EQ(group.journaled(), 0u);
}

// What runs before a commit on the writer queue (the queue giving back a burst's memory) runs while the
// group's rows are still out of a reader's sight, whichever commit ends the group: the posted one or the one
// of its thousandth write.
TEST(WriteGroup, WhatRunsBeforeACommitRunsBeforeAReaderSeesTheGroup) {
    test::TempDir dir;
    const std::string file = (dir.path() / "group.db").string();
    Connection connection(file);
    connection.execute("PRAGMA journal_mode=WAL");
    connection.execute("CREATE TABLE rows (id INTEGER PRIMARY KEY)");
    Connection reader(file);
    const auto visible = [&] {
        Statement count(reader, "SELECT count(*) FROM rows");
        return count.step() ? std::get<int64_t>(*count.cursor().value(0)) : -1;
    };
    WriteGroup group(connection, [](const WriteGroup::JournaledWrite&) {});
    std::vector<int64_t> seenBeforeCommits;
    WriteGroup::Schedule schedule;
    schedule.onWriterQueue = [] { return true; };
    schedule.post = [](WriteGroup::Event) {};
    schedule.runAfter = [](int64_t, WriteGroup::Event) {};
    schedule.now = [] { return std::chrono::steady_clock::time_point(); };
    schedule.beforeCommit = [&] { seenBeforeCommits.push_back(visible()); };
    group.setSchedule(std::move(schedule));
    const auto sql = std::make_shared<const std::string>("INSERT INTO rows DEFAULT VALUES");
    const auto write = [&] {
        group.beforeWrite();
        connection.execute(*sql);
        group.journal({sql, {}, "", true});
        group.afterWrite();
    };

    for (int index = 0; index < 10; ++index) {
        write();
    }
    group.handle(WriteGroup::Event::caughtUp);
    for (std::size_t index = 0; index < WriteGroup::mostWritesPerGroup; ++index) {
        write();
    }
    EXPECT_EQ(seenBeforeCommits, (std::vector<int64_t>{0, 10}));
    EXPECT_EQ(visible(), 10 + static_cast<int64_t>(WriteGroup::mostWritesPerGroup));
}

}  // namespace
}  // namespace zqb
