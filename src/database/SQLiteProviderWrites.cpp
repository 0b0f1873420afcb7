#include "database/SQLiteProvider.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteProviderSupport.hpp"
#include "database/Statement.hpp"
#include "foundation/Logger.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace zqb {

// The road of a write made on the writer queue, to the file:
// - `write` opens the group if none is open (BEGIN; a `caughtUp` posted on the writer queue behind what waits
//   there; a `windowCheck` timer at the window, 100 ms). The statement runs inside the group and is journaled
//   in the form that repeats it, an insert with the row id it was given.
// - The caller has its result at once, before any commit: a repository caches the record on success, leaves
//   its cache as it was on failure. Reads go through the same connection and see the group's writes. An
//   insert takes its row id from those the file set aside for this process (`RowIdReservation`; a table's
//   first rows set its first block aside within the group), so that a group made again later, or held back,
//   gives every row the id its caller was told.
// - The group commits at the first of: `caughtUp` (the queue has caught up), a write or the timer once the
//   group is as old as the window, `commitWrites`, the provider's close (`closeForGood`, which the
//   library's destroy calls, or its release). A writer held (`heldUntil`: the start-up, until the keychain
//   has the identifiers its rows carry) makes that first commit wait for the hold to be let go.
// - A COMMIT that fails (full disk, I/O error) is rolled back by SQLite. The journal is replayed at once in a
//   new transaction, so reads, and the caches filled from them, keep seeing every write reported done; the
//   failure is logged once, and the commit is tried again after a pause (`WriteRetry`: `retryDue` on a
//   timer, then `retry` on the writer queue) or at `commitWrites`. When the replay fails too, or another
//   connection holds the file's lock, the writes wait in the journal ("held back"), and a read of a table
//   they change is refused at once (nothing is waited for), said once for the streak. Only a journaled
//   write that no longer repeats (the file changed under the group, which only another process can do) is
//   lost, with an ERROR. Once a commit passes the journal is dropped: the file holds what the caches hold.
// - At the close a failed commit is final: the group is rolled back, the file keeps what was committed
//   before it, and one ERROR names how many writes were lost.
// - Every commit first grows the file to hold the pages it adds, so that a full disk never keeps the log
//   from being copied into the file and begun afresh. A commit that fails for want of room is tried once
//   more at once, after such a checkpoint; before that, the deletions that stand apart (`deleteWhereInApart`,
//   the reports the gateway accepted) are committed alone, so that they leave the file while the inserts
//   wait (see `WriteGroup` and `FileRoom`).
// Writes made off the writer queue join an open group, or commit on their own, with the same care.
// Where the writer queue says when it is idle, the pages that deletions leave free go back to the disk
// once they pause, in steps of their own between the groups (`FileShrink`).
void SQLiteProvider::groupWritesOn(WriterQueue queue) {
    const std::weak_ptr<SQLiteProvider> weak = weak_from_this();
    if (weak.expired() || !queue.isCurrent || !queue.post) {
        return;
    }
    std::optional<FileShrink::Schedule> shrinking;
    if (queue.idle && queue.runAfter) {
        // Its events reach it under the connection's serialisation, as the group's do.
        const auto handle = [weak](FileShrink::Event event) {
            if (const auto self = weak.lock()) {
                self->database_->serialized([&] {
                    if (!self->closedForGood_ && self->shrink_) {
                        self->shrink_->handle(event);
                    }
                });
            }
        };
        shrinking.emplace();
        shrinking->post = [handle, post = queue.post](FileShrink::Event event) {
            post([handle, event] { handle(event); });
        };
        shrinking->runAfter = [handle, runAfter = queue.runAfter](int64_t delayMs, FileShrink::Event event) {
            runAfter(delayMs, [handle, event] { handle(event); });
        };
        shrinking->idle = std::move(queue.idle);
        shrinking->now = queue.now ? queue.now : [] { return std::chrono::steady_clock::now(); };
    }
    WriteGroup::Schedule schedule;
    schedule.onWriterQueue = std::move(queue.isCurrent);
    schedule.post = [weak, post = std::move(queue.post)](WriteGroup::Event event) {
        post([weak, event] {
            if (const auto self = weak.lock()) {
                self->handleGroupEvent(event);
            }
        });
    };
    if (queue.runAfter) {
        schedule.runAfter = [weak, runAfter = std::move(queue.runAfter)](int64_t delayMs,
                                                                         WriteGroup::Event event) {
            runAfter(delayMs, [weak, event] {
                if (const auto self = weak.lock()) {
                    self->handleGroupEvent(event);
                }
            });
        };
    }
    if (queue.now) {
        schedule.now = std::move(queue.now);
    }
    schedule.windowMilliseconds = queue.windowMilliseconds;
    schedule.heldUntil = std::move(queue.heldUntil);
    schedule.beforeCommit = std::move(queue.beforeCommit);
    schedule.operation = std::move(queue.operation);
    database_->serialized([&] {
        group_->setSchedule(std::move(schedule));
        if (queue.account) {
            group_->setAccount(std::move(queue.account));
        }
        try {
            // Nothing is written now: each table's first rows set its first block aside.
            startReservingRowIds();
        } catch (const std::exception&) {
            // Without reserved ids SQLite gives them, and a write held back waits without one.
        }
        if (shrinking) {
            shrink_ = std::make_unique<FileShrink>(*database_, *group_, std::move(*shrinking));
            // A file an earlier launch left may hold free pages already.
            shrink_->lookLater();
        }
    });
}

void SQLiteProvider::lookForFreePages() noexcept {
    if (shrink_) {
        database_->serialized([&] {
            if (!closedForGood_) {
                shrink_->lookLater();
            }
        });
    }
}

void SQLiteProvider::startReservingRowIds() {
    std::vector<std::string> tables;
    std::unordered_set<std::string> all;
    bool claimsWithBootClock = false;
    // One read of the schema for the claims too: each statement prepared costs a start-up more than the
    // rows it reads.
    Statement statement(*database_,
                        "SELECT name, sql LIKE '%AUTOINCREMENT%', sql LIKE '%bootClaimedAt%' "
                        "FROM sqlite_master WHERE type = 'table'");
    const auto holds = [&](int column) {
        const auto value = statement.cursor().value(column);
        const auto* number = value ? std::get_if<int64_t>(&*value) : nullptr;
        return number != nullptr && *number != 0;
    };
    while (statement.step()) {
        auto name = statement.cursor()[0];
        if (!name) {
            continue;
        }
        if (holds(1)) {
            tables.push_back(*name);
        }
        if (*name == "claims" && holds(2)) {
            claimsWithBootClock = true;
        }
        all.insert(std::move(*name));
    }
    rowIds_->reserveFor(tables);
    tablesAtStart_ = std::move(all);
    claimsTableKnown_ = claimsTableKnown_ || claimsWithBootClock;
}

std::vector<DatabaseProtocol::WritesNotInFile> SQLiteProvider::writesNotInFile() noexcept {
    std::vector<WritesNotInFile> writes;
    provider_support::runGuarded(kQueryFailure, [&] {
        database_->serialized([&] {
            if (closedForGood_) {
                return;
            }
            for (const auto& table : group_->writesNotInFile()) {
                if (table.inserts + table.others == 0) {
                    continue;
                }
                // A table named by two copies of its name is said once.
                auto same = std::find_if(writes.begin(), writes.end(), [&](const WritesNotInFile& kept) {
                    return kept.table == *table.table;
                });
                if (same == writes.end()) {
                    same = writes.insert(writes.end(), WritesNotInFile{*table.table});
                }
                same->inserts += table.inserts;
                same->others += table.others;
            }
        });
    });
    return writes;
}

void SQLiteProvider::handleGroupEvent(WriteGroup::Event event) {
    database_->serialized([&] {
        if (!closedForGood_) {
            group_->handle(event);
            noteCommitted();
        }
    });
}

DatabaseProtocol::WriteMarks SQLiteProvider::writeMarks() const noexcept {
    return {marksMade_.load(std::memory_order_acquire), marksCommitted_.load(std::memory_order_acquire)};
}

void SQLiteProvider::noteCommitted() noexcept {
    if (!group_->isOpen() && group_->journaled() == 0) {
        marksCommitted_.store(marksMade_.load(std::memory_order_relaxed), std::memory_order_release);
    }
}

void SQLiteProvider::commitWrites() noexcept {
    provider_support::runGuarded(kInsertFailure, [&] {
        database_->serialized([&] {
            if (!closedForGood_) {
                group_->flush();
                noteCommitted();
            }
        });
    });
}

bool SQLiteProvider::commitWritesNow() noexcept {
    bool committed = false;
    provider_support::runGuarded(kInsertFailure, [&] {
        database_->serialized([&] {
            if (!closedForGood_) {
                group_->flush();
                committed = !group_->isOpen() && group_->journaled() == 0;
                noteCommitted();
            }
        });
    });
    return committed;
}

// A destroyed library's graph may outlive the destroy: a network operation under way holds its services,
// and through them the provider, until its exchange ends. Left open, the provider would meet the one the
// next start-up opens on the same file: its open group would keep that one's writes out, and a group that
// SQLite had rolled back would be repeated over rows the new provider wrote meanwhile (row ids given
// twice, a deletion by id taking another row), while the stale caches above it could still write. So the
// destroy closes it here, before it returns, and whoever still holds it finds every operation refused.
//
// A commit that fails here (the disk full) is final, and its writes are rolled back. Kept for later, they
// would have to be carried in memory across the destroy to a start that most hosts never make (a destroy is
// mostly followed by the exit, where they go without a word: no host code runs once the exit has begun),
// and be repeated over a file that start may have mended or replaced. The close is the last moment the
// host can be told what was lost.
void SQLiteProvider::closeForGood() noexcept {
    if (!database_ || !group_) {
        return;
    }
    provider_support::runGuarded(kInsertFailure, [&] {
        database_->serialized([&] {
            if (closedForGood_) {
                return;
            }
            closedForGood_ = true;
            provider_support::runGuarded(kInsertFailure, [&] { group_->close(); });
            // The statements are finalized first, so that the file is let go now, not when they are.
            statementCache_.clear();
            database_->closeNow();
        });
    });
}

void SQLiteProvider::ensureOpen() const {
    if (closedForGood_) {
        throw SQLiteError("the database is closed", SQLITE_MISUSE);
    }
}

void SQLiteProvider::runJournaled(const std::string& sql, std::vector<OptionalSQLiteValue> values,
                                  const WriteGroup::JournaledWrite& shape) {
    if (group_->isOpen()) {
        group_->journal(std::make_shared<const std::string>(sql), values, std::nullopt, shape);
    }
    boundBytes_ += provider_support::boundBytes(values);
    Statement(*database_, sql, std::move(values)).run();
}

void SQLiteProvider::holdBackStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values,
                                       const WriteGroup::JournaledWrite& shape) {
    group_->addHeldBack(std::make_shared<const std::string>(sql), values, std::nullopt, shape);
}

void SQLiteProvider::reconnect() {
    // A file or folder that may no longer be written is not a connection's fault: the group waits.
    const std::string file = sqlite3_db_filename(database_->handle(), "main");
    statementCache_.clear();
    claimsTableKnown_ = false;
    tablesAtStart_.reset();
    database_->reopen();
    configure();
    // The ids set aside in the file opened before are no one's in another put in its place meanwhile: they
    // are set aside again there.
    if (const auto reopened = identityOf(file); reopened != opened_) {
        opened_ = reopened;
        rowIds_->forget();
    }
    Logger::writeLog(ZQBLogLevel::warning, "[Database Module] The connection to the database " + file +
                                               " could not write; it was opened again");
}

std::shared_ptr<const std::string> SQLiteProvider::journaledText(const std::string& sql) {
    auto& text = journaledTexts_[sql];
    if (!text) {
        text = std::make_shared<const std::string>(sql);
    }
    return text;
}

}  // namespace zqb
