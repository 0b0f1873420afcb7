#include "database/SQLiteProvider.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"
#include "database/SQLiteProviderSupport.hpp"
#include "database/Statement.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>

namespace zqb {

using provider_support::arguments;

namespace {

std::string placeholders(std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (std::size_t index = 0; index < count; ++index) {
        text += index == 0 ? "?" : ", ?";
    }
    return text;
}

// The writes this thread made or had refused, for `writeTally`: a step on one queue is not to count what
// another queue's steps wrote meanwhile.
thread_local DatabaseProtocol::WriteTally threadTally;
// Whether the write under way on this thread has reached the connection.
thread_local bool writeReached = false;

// Runs the work of a write, which never throws: whatever fails in it, an allocation included, is logged
// under `failurePrefix` and ends the work there, and a failure that may pass is counted in this thread's
// tally. Whether the work ran to its end.
//
// An allocation refused to the work before its write was reached (the statement's text, its values) leaves
// nothing of it in the file or the group, and is seldom refused again: the work is tried once more at once.
// Reported failed, the write would leave its caller's state ahead of the file, and a step run again for it
// would not make that state again.
template <typename Work>
bool guardedWrite(const char* failurePrefix, Work&& work) noexcept {
    try {
        writeReached = false;
        try {
            work();
            return true;
        } catch (const std::bad_alloc&) {
            if (writeReached) {
                throw;
            }
            work();
            return true;
        }
    } catch (const std::bad_alloc& error) {
        ++threadTally.refusedForNow;
        logDatabaseError(failurePrefix, error);
    } catch (const SQLiteError& error) {
        if (error.mayPass()) {
            ++threadTally.refusedForNow;
        }
        logDatabaseError(failurePrefix, error);
    } catch (const std::exception& error) {
        logDatabaseError(failurePrefix, error);
    } catch (...) {
        logDatabaseError(failurePrefix, "unknown error");
    }
    return false;
}

// The integer in a column of the row a statement stands on.
std::optional<int64_t> integerAt(const Statement& statement, int index) {
    const auto value = statement.cursor().value(index);
    const auto* number = value ? std::get_if<int64_t>(&*value) : nullptr;
    return number != nullptr ? std::optional(*number) : std::nullopt;
}

// "DELETE FROM <table> WHERE <column> IN (?, ..., ?)" with `count` values.
std::string deleteText(const std::string& tableName, const std::string& column, std::size_t count) {
    return "DELETE FROM " + tableName + " WHERE " + column + " IN (" + placeholders(count) + ")";
}

}  // namespace

template <typename Work, typename HeldBack>
auto SQLiteProvider::write(const char* failurePrefix, Work&& work, HeldBack&& heldBack) -> decltype(work()) {
    return database_->serialized([&]() -> decltype(work()) {
        writeReached = true;
        ensureOpen();
        // A failure that may pass holds the group back, the write included, rather than lose it: its
        // caller is told it is done, and it is, once the group's next attempt succeeds.
        const auto holdBack = [&](int code, const std::exception& error) -> decltype(work()) {
            if (!group_->canHoldBack()) {
                throw;
            }
            group_->holdBack(code, error, failurePrefix);
            auto result = heldBack();
            ++threadTally.done;
            marksMade_.fetch_add(1, std::memory_order_relaxed);
            return result;
        };
        bool runsNow = false;
        try {
            runsNow = group_->beforeWrite();
        } catch (const SQLiteError& error) {
            if (!error.mayPass()) {
                throw;
            }
            return holdBack(error.code(), error);
        } catch (const std::bad_alloc& error) {
            return holdBack(SQLITE_NOMEM, error);
        }
        if (!runsNow) {
            auto result = heldBack();
            ++threadTally.done;
            marksMade_.fetch_add(1, std::memory_order_relaxed);
            return result;
        }
        if (!group_->isOpen()) {
            try {
                auto result = writeAlone(work);
                ++threadTally.done;
                marksMade_.fetch_add(1, std::memory_order_relaxed);
                noteCommitted();
                return result;
            } catch (const SQLiteError& error) {
                if (!error.mayPass()) {
                    throw;
                }
                return holdBack(error.code(), error);
            } catch (const std::bad_alloc& error) {
                // Its transaction was rolled back: held back, as a failure of SQLite's own memory is.
                return holdBack(SQLITE_NOMEM, error);
            }
        }
        const std::size_t before = group_->journaled();
        bool made = false;
        try {
            auto result = work();
            made = true;
            ++threadTally.done;
            marksMade_.fetch_add(1, std::memory_order_relaxed);
            group_->afterWrite();
            noteCommitted();
            return result;
        } catch (const SQLiteError& error) {
            group_->failedWrite(before);
            if (!error.mayPass()) {
                throw;
            }
            return holdBack(error.code(), error);
        } catch (const std::bad_alloc& error) {
            group_->failedWrite(before);
            // Refused in the library's own part of the write (its journal, its plans), which a later attempt
            // may find memory for, as SQLite's own want of memory. Refused once the write was made (to the
            // commit that followed it), it is not made again.
            if (made) {
                throw;
            }
            return holdBack(SQLITE_NOMEM, error);
        } catch (...) {
            group_->failedWrite(before);
            throw;
        }
    });
}

// A write outside a group commits on its own, in a transaction of its own that grows the file first to hold
// what the log takes (`FileRoom`): committed without, it could leave a log that a full disk never lets go.
template <typename Work>
auto SQLiteProvider::writeAlone(Work& work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    group_->commitAlone(
        [&] {
            boundBytes_ = 0;
            result.emplace(work());
        },
        &boundBytes_);
    return std::move(*result);
}

const SQLiteProvider::InsertPlan& SQLiteProvider::insertPlan(const std::string& tableName,
                                                             const ColumnMap& content) {
    const auto sameColumns = [&](const InsertPlan& plan) {
        if (plan.table != tableName || plan.columns.size() != content.size()) {
            return false;
        }
        for (std::size_t index = 0; index < content.size(); ++index) {
            if (plan.columns[index] != content[index].first) {
                return false;
            }
        }
        return true;
    };
    if (const auto found = std::find_if(insertPlans_.begin(), insertPlans_.end(), sameColumns);
        found != insertPlans_.end()) {
        return *found;
    }
    InsertPlan plan;
    plan.table = tableName;
    std::string names;
    for (const auto& [name, value] : content) {
        names += names.empty() ? name : ", " + name;
        if (name == "id") {
            plan.hasId = true;
            plan.idColumn = plan.columns.size();
        }
        plan.columns.push_back(name);
    }
    plan.sql = "INSERT INTO " + tableName + " (" + names + ") VALUES(" + placeholders(content.size()) + ")";
    // Repeated with the row id it was given, so that a repeat never hands out another.
    plan.journaled = std::make_shared<const std::string>(
        plan.hasId ? plan.sql
                   : "INSERT INTO " + tableName + " (" + names + (names.empty() ? "" : ", ") + "id) VALUES(" +
                         placeholders(content.size() + 1) + ")");
    // The map's values stay where they are as it grows.
    plan.nextRowId = &nextRowIds_[tableName];
    insertPlans_.push_back(std::move(plan));
    return insertPlans_.back();
}

DatabaseProtocol::WriteTally SQLiteProvider::writeTally() const noexcept {
    return threadTally;
}

std::optional<int64_t> SQLiteProvider::insert(const std::string& tableName,
                                              const ColumnMap& content) noexcept {
    std::optional<int64_t> inserted;
    guardedWrite(kInsertFailure, [&] {
        std::vector<OptionalSQLiteValue> values;
        values.reserve(content.size());
        for (const auto& column : content) {
            values.push_back(column.second);
        }
        // Taken under the connection's serialisation, which guards the plans too.
        const InsertPlan* plan = nullptr;
        const auto given = [&]() -> std::optional<int64_t> {
            if (!plan->hasId) {
                return std::nullopt;
            }
            const auto& id = values[plan->idColumn];
            const auto* number = id ? std::get_if<int64_t>(&*id) : nullptr;
            return number != nullptr ? std::optional(*number) : std::nullopt;
        };
        const auto noteRowId = [&](int64_t rowId) {
            *plan->nextRowId = std::max(*plan->nextRowId, rowId + 1);
        };
        // The row id the statement was given, when its commit then failed: a commit that SQLite reports
        // failed may yet be in the log, and show once the log is read again; held back under that id, the
        // insert then meets its own row instead of making a second one.
        std::optional<int64_t> ranAs;
        inserted = write(
            kInsertFailure,
            [&] {
                plan = &insertPlan(tableName, content);
                // Journaled before it runs, so that no room has to be found once it has: the row id follows.
                const auto entry = group_->journal(plan->journaled, values,
                                                   plan->hasId ? std::nullopt : std::optional<int64_t>(0),
                                                   kInsertFailure, true);
                runWithCachedStatement(plan->sql, values);
                const int64_t rowId = database_->lastInsertRowId();
                if (entry && !plan->hasId) {
                    group_->setJournaledRowId(*entry, rowId);
                }
                noteRowId(rowId);
                ranAs = rowId;
                return rowId;
            },
            [&] {
                plan = &insertPlan(tableName, content);
                const auto id = given();
                const int64_t rowId = id ? *id : ranAs ? *ranAs : heldBackRowId(tableName, plan->nextRowId);
                group_->addHeldBack(plan->journaled, values, id ? std::nullopt : std::optional(rowId),
                                    kInsertFailure, true);
                noteRowId(rowId);
                return rowId;
            });
    });
    return inserted;
}

int64_t SQLiteProvider::heldBackRowId(const std::string& tableName, int64_t* known) {
    // What the file says now, where it can still be read: another process may have added rows since this
    // one last looked.
    int64_t next = *known;
    try {
        Statement statement(*database_, "SELECT seq FROM sqlite_sequence WHERE name = ?",
                            {SQLiteValue(tableName)});
        while (statement.step()) {
            if (const auto seq = integerAt(statement, 0)) {
                next = std::max(next, *seq + 1);
            }
        }
        Statement last(*database_, "SELECT max(rowid) FROM " + tableName);
        while (last.step()) {
            if (const auto rowId = integerAt(last, 0)) {
                next = std::max(next, *rowId + 1);
            }
        }
    } catch (const SQLiteError&) {
    }
    if (next <= 0) {
        throw SQLiteError("the next row id of " + tableName + " is not known", SQLITE_NOMEM);
    }
    return next;
}

void SQLiteProvider::readNextRowIds() {
    std::vector<std::string> tables;
    {
        Statement statement(
            *database_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        while (statement.step()) {
            if (auto name = statement.cursor()[0]) {
                tables.push_back(std::move(*name));
            }
        }
    }
    Statement sequence(*database_, "SELECT name, seq FROM sqlite_sequence");
    while (sequence.step()) {
        const auto name = sequence.cursor()[0];
        const auto seq = integerAt(sequence, 1);
        if (name && seq) {
            auto& next = nextRowIds_[*name];
            next = std::max(next, *seq + 1);
        }
    }
    for (const auto& table : tables) {
        auto& next = nextRowIds_[table];
        Statement last(*database_, "SELECT max(rowid) FROM \"" + table + "\"");
        while (last.step()) {
            next = std::max(next, integerAt(last, 0).value_or(0) + 1);
        }
    }
}

void SQLiteProvider::runWithCachedStatement(const std::string& sql,
                                            const std::vector<OptionalSQLiteValue>& values) {
    boundBytes_ += provider_support::boundBytes(values);
    auto cached = statementCache_.find(sql);
    if (cached == statementCache_.end()) {
        cached = statementCache_.emplace(sql, std::make_unique<Statement>(*database_, sql)).first;
    }
    try {
        cached->second->run(values);
        // Back before its first row, so that it holds no read of the file; every value is bound afresh at
        // the next run, so the copies SQLite keeps of the last ones need no clearing.
        cached->second->reset();
        return;
    } catch (const SQLiteError& error) {
        statementCache_.erase(cached);
        // A cached statement that SQLite could not prepare again (its table was changed or dropped under
        // it) fails with another message than a fresh one: the fresh one decides, as if nothing were cached.
        // Other failures are those a fresh statement meets in the same step.
        if (error.code() != SQLITE_ERROR && error.code() != SQLITE_SCHEMA) {
            throw;
        }
    }
    Statement(*database_, sql, values).run();
}

std::optional<int64_t> SQLiteProvider::update(const std::string& tableName, const ColumnMap& values,
                                              const std::string& selection,
                                              const std::vector<SQLiteValue>& selectionArgs) noexcept {
    std::optional<int64_t> changed;
    guardedWrite(kInsertFailure, [&] {
        std::string items;
        std::vector<OptionalSQLiteValue> bindings;
        bindings.reserve(values.size() + selectionArgs.size());
        for (const auto& [name, value] : values) {
            items += (items.empty() ? "" : ", ") + name + "=?";
            bindings.push_back(value);
        }
        bindings.insert(bindings.end(), selectionArgs.begin(), selectionArgs.end());
        const std::string sql = "UPDATE " + tableName + " SET " + items + " WHERE " + selection;
        // The library updates rows it holds, by their id: held back, the one row counts as changed.
        changed = writeStatement(sql, bindings, kInsertFailure, 1);
    });
    return changed;
}

int64_t SQLiteProvider::deleteRows(const std::string& tableName, const std::string& selection,
                                   const std::vector<SQLiteValue>& selectionArgs) noexcept {
    int64_t deleted = 0;
    guardedWrite(kDeleteFailure, [&] {
        const std::string sql = "DELETE FROM " + tableName + " WHERE " + selection;
        const auto bound = arguments(selectionArgs);
        deleted = writeStatement(sql, bound, kDeleteFailure, 0);
    });
    return deleted;
}

int64_t SQLiteProvider::writeStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values,
                                       const char* failurePrefix, int64_t heldBackChanges) {
    return write(
        failurePrefix,
        // A copy of the values: a write on its own may run twice (`WriteGroup::commitAlone`).
        [&] {
            runJournaled(sql, values, failurePrefix);
            return database_->changes();
        },
        [&] {
            holdBackStatement(sql, values, failurePrefix);
            return heldBackChanges;
        });
}

std::optional<int64_t> SQLiteProvider::deleteWhereIn(const std::string& tableName, const std::string& column,
                                                     std::span<const int64_t> values) noexcept {
    return deleteIdsIn(tableName, column, values, false);
}

std::optional<int64_t> SQLiteProvider::deleteWhereInApart(const std::string& tableName,
                                                          const std::string& column,
                                                          std::span<const int64_t> values) noexcept {
    return deleteIdsIn(tableName, column, values, true);
}

std::optional<int64_t> SQLiteProvider::deleteIdsIn(const std::string& tableName, const std::string& column,
                                                   std::span<const int64_t> values,
                                                   bool standsApart) noexcept {
    if (values.empty()) {
        return 0;
    }
    std::optional<int64_t> deleted;
    guardedWrite(kDeleteFailure, [&] {
        // More values than one statement may hold (deleting tens of thousands of events by id) are split
        // over several statements.
        deleted = write(
            kDeleteFailure,
            [&] {
                return deleteInChunks(tableName, column, values, deleteChunkSize(tableName, column),
                                      standsApart);
            },
            [&] { return holdBackDeletion(tableName, column, values, standsApart); });
    });
    return deleted;
}

int64_t SQLiteProvider::holdBackDeletion(const std::string& tableName, const std::string& column,
                                         std::span<const int64_t> values, bool standsApart) {
    const std::size_t chunkSize = deleteChunkSize(tableName, column);
    for (std::size_t offset = 0; offset < values.size(); offset += chunkSize) {
        const std::size_t count = std::min(chunkSize, values.size() - offset);
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(offset);
        const std::vector<OptionalSQLiteValue> bound(first, first + static_cast<std::ptrdiff_t>(count));
        holdBackStatement(deleteText(tableName, column, count), bound, kDeleteFailure, standsApart);
    }
    return static_cast<int64_t>(values.size());
}

std::size_t SQLiteProvider::deleteChunkSize(const std::string& tableName, const std::string& column) const {
    // The host's SQLite decides what one statement may hold: a build with lower maximums (999 values bound
    // before 3.32), or a host that lowers them on each connection. Never more than SQLite's default maximum
    // either, so that the statements are the same whichever SQLite the host has, unless it asks for less.
    sqlite3* handle = database_->handle();
    const int variables = sqlite3_limit(handle, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // The text grows by three characters a value (", ?"), the first by one.
    const int length = sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, -1);
    const auto fixed = static_cast<int64_t>(deleteText(tableName, column, 0).size());
    const int64_t fitting = (static_cast<int64_t>(length) - fixed + 2) / 3;
    const int64_t chunk =
        std::min({static_cast<int64_t>(maximumBoundValues), static_cast<int64_t>(maximumDeleteValues),
                  static_cast<int64_t>(variables), fitting});
    return static_cast<std::size_t>(std::max<int64_t>(chunk, 1));
}

int64_t SQLiteProvider::deleteInChunks(const std::string& tableName, const std::string& column,
                                       std::span<const int64_t> values, std::size_t chunkSize,
                                       bool standsApart) {
    const auto runChunk = [&](std::size_t offset, std::size_t count) {
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(offset);
        std::vector<OptionalSQLiteValue> bound(first, first + static_cast<std::ptrdiff_t>(count));
        // Padded no further than a chunk may hold: `count` never exceeds it.
        const std::size_t padded =
            count <= maximumExactDeleteValues ? count : std::min(std::bit_ceil(count), chunkSize);
        if (padded > maximumCachedDeleteValues) {
            runJournaled(deleteText(tableName, column, count), std::move(bound), kDeleteFailure, standsApart);
            return database_->changes();
        }
        // The deletions of sent reports and packed events come one or more for every report, the events
        // by the batch size: preparing their statement afresh cost about as much as running it.
        bound.resize(padded, bound.back());
        const std::string sql = deleteText(tableName, column, padded);
        group_->journal(journaledText(sql), bound, std::nullopt, kDeleteFailure, true, standsApart);
        runWithCachedStatement(sql, bound);
        return database_->changes();
    };
    if (values.size() <= chunkSize) {
        return runChunk(0, values.size());
    }
    // Several statements within one savepoint: all or nothing.
    database_->execute("SAVEPOINT chunked_delete");
    try {
        int64_t deleted = 0;
        for (std::size_t offset = 0; offset < values.size(); offset += chunkSize) {
            deleted += runChunk(offset, std::min(chunkSize, values.size() - offset));
        }
        database_->execute("RELEASE chunked_delete");
        return deleted;
    } catch (...) {
        try {
            database_->execute("ROLLBACK TO chunked_delete");
            database_->execute("RELEASE chunked_delete");
        } catch (const std::exception&) {
        }
        throw;
    }
}

bool SQLiteProvider::clear(const std::string& tableName) noexcept {
    return guardedWrite(kDeleteFailure, [&] {
        const std::string sql = "DELETE FROM " + tableName;
        write(
            kDeleteFailure,
            [&] {
                runJournaled(sql, {}, kDeleteFailure);
                return true;
            },
            [&] {
                holdBackStatement(sql, {}, kDeleteFailure);
                return true;
            });
    });
}

}  // namespace zqb
