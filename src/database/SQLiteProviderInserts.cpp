#include "database/SQLiteProviderWrite.hpp"

#include "database/SQLiteProviderSupport.hpp"
#include "database/Statement.hpp"

#include <algorithm>

// The inserts of rows, and the row ids they are given.

namespace zqb {

using provider_write::guardedWrite;
using provider_write::placeholders;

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
    // With the row id it was given, so that a repeat never hands out another.
    plan.withId = std::make_shared<const std::string>(
        plan.hasId ? plan.sql
                   : "INSERT INTO " + tableName + " (" + names + (names.empty() ? "" : ", ") + "id) VALUES(" +
                         placeholders(content.size() + 1) + ")");
    plan.withoutId = std::make_shared<const std::string>(plan.sql);
    // A deque: the plans stay where they are as it grows, and the journal names their tables.
    insertPlans_.push_back(std::move(plan));
    return insertPlans_.back();
}

DatabaseProtocol::WriteTally SQLiteProvider::writeTally() const noexcept {
    return provider_write::threadTally;
}

WriteGroup::JournaledWrite SQLiteProvider::shapeOf(const std::string& tableName, const char* failurePrefix,
                                                   bool standsApart) {
    WriteGroup::JournaledWrite shape;
    shape.failurePrefix = failurePrefix;
    shape.standsApart = standsApart;
    shape.table = &*tableNames_.insert(tableName).first;
    return shape;
}

std::optional<int64_t> SQLiteProvider::insert(const std::string& tableName,
                                              const ColumnMap& content) noexcept {
    std::optional<int64_t> inserted;
    guardedWrite(kInsertFailure, [&] {
        std::vector<OptionalSQLiteValue> values;
        values.reserve(content.size() + 1);
        for (const auto& column : content) {
            values.push_back(column.second);
        }
        // Taken under the connection's serialisation, which guards the plans too.
        const InsertPlan* plan = nullptr;
        const auto shape = [&] {
            auto journaled = shapeOf(tableName, kInsertFailure);
            journaled.cachedStatement = true;
            journaled.inserts = true;
            return journaled;
        };
        const auto given = [&]() -> std::optional<int64_t> {
            if (!plan->hasId) {
                return std::nullopt;
            }
            const auto& id = values[plan->idColumn];
            const auto* number = id ? std::get_if<int64_t>(&*id) : nullptr;
            return number != nullptr ? std::optional(*number) : std::nullopt;
        };
        // The row id the statement was given, when its commit then failed: a commit that SQLite reports
        // failed may yet be in the log, and show once the log is read again; held back under that id, the
        // insert then meets its own row instead of making a second one.
        std::optional<int64_t> ranAs;
        inserted = write(
            kInsertFailure,
            [&] {
                plan = &insertPlan(tableName, content);
                // A table's first rows set its ids aside in their own transaction, with no commit of their
                // own.
                if (!plan->hasId && group_->isOpen() && rowIds_->lacks(tableName)) {
                    setAsideIdsOf(tableName);
                }
                const auto reserved = plan->hasId ? std::nullopt : rowIds_->take(tableName);
                if (reserved) {
                    // Held back under the same id if it fails: the id is this process's whatever happens.
                    ranAs = reserved;
                    // The id joins the values for this statement only (room for it was reserved): a copy of
                    // the row's texts would cost as much as the rest of the insert.
                    values.emplace_back(SQLiteValue(*reserved));
                    struct DropId {
                        std::vector<OptionalSQLiteValue>& values;
                        ~DropId() { values.pop_back(); }
                    } dropId{values};
                    group_->journal(plan->withId, values, std::nullopt, shape());
                    runWithCachedStatement(*plan->withId, values);
                    return *reserved;
                }
                // Journaled before it runs, so that no room has to be found once it has: the row id follows.
                const auto entry = group_->journal(
                    plan->withId, values, plan->hasId ? std::nullopt : std::optional<int64_t>(0), shape());
                runWithCachedStatement(plan->sql, values);
                const int64_t rowId = database_->lastInsertRowId();
                if (entry && !plan->hasId) {
                    group_->setJournaledRowId(*entry, rowId);
                }
                ranAs = rowId;
                return rowId;
            },
            [&] {
                plan = &insertPlan(tableName, content);
                if (const auto id = given()) {
                    group_->addHeldBack(plan->withId, values, std::nullopt, shape());
                    return *id;
                }
                // Only an id the file has set aside for this process: one read off the file now may be
                // another process's next.
                const auto rowId = ranAs ? ranAs : rowIds_->takeHeldBack(tableName);
                if (rowId) {
                    group_->addHeldBack(plan->withId, values, rowId, shape());
                    return *rowId;
                }
                group_->addHeldBack(plan->withoutId, values, std::nullopt, shape());
                return idGivenLater;
            });
    });
    return inserted;
}

bool SQLiteProvider::replayedInsertStands(const WriteGroup::JournaledWrite& entry) {
    const auto plan =
        std::find_if(insertPlans_.begin(), insertPlans_.end(),
                     [&](const InsertPlan& candidate) { return candidate.withId == entry.sql; });
    if (plan == insertPlans_.end()) {
        return false;
    }
    std::vector<std::string> columns = plan->columns;
    if (!plan->hasId) {
        columns.emplace_back("id");
    }
    if (columns.size() != entry.values.size()) {
        return false;
    }
    std::string where;
    for (const auto& column : columns) {
        where += (where.empty() ? "" : " AND ") + column + " IS ?";
    }
    Statement same(*database_, "SELECT count(*) FROM " + plan->table + " WHERE " + where, entry.values);
    int64_t found = 0;
    while (same.step()) {
        const auto value = same.cursor().value(0);
        if (const auto* number = value ? std::get_if<int64_t>(&*value) : nullptr) {
            found = *number;
        }
    }
    return found > 0;
}

void SQLiteProvider::replay(const WriteGroup::JournaledWrite& entry) {
    try {
        if (entry.cachedStatement) {
            runWithCachedStatement(*entry.sql, entry.values);
        } else {
            Statement(*database_, *entry.sql, entry.values).run();
        }
    } catch (const SQLiteError& error) {
        // An insert whose commit SQLite reported failed may have reached the file all the same: its own row
        // is there, as it was written. Any other row under its id is another's, and the insert is lost.
        if (!entry.inserts || (error.code() & 0xff) != SQLITE_CONSTRAINT || !replayedInsertStands(entry)) {
            throw;
        }
    }
}

void SQLiteProvider::setAsideIdsOf(const std::string& tableName) {
    const auto reservation = rowIds_->reserveWithin(tableName);
    // Not journaled: a group made again without them leaves the block unconfirmed (`confirm`), and writes
    // repeat as they were, the rows under their ids.
    for (const auto& [sql, values] : reservation.statements) {
        runWithCachedStatement(sql, values);
    }
    rowIds_->setAside(tableName, reservation);
}

void SQLiteProvider::reserveRowIds() noexcept {
    try {
        rowIds_->confirm();
    } catch (const std::exception&) {
        // Confirmed after a later commit; meanwhile a write held back waits without an id from it.
    }
    if (!rowIds_->wantsRefill() || group_->isOpen() || group_->journaled() > 0) {
        return;
    }
    try {
        rowIds_->refill();
    } catch (const std::exception&) {
        // Tried again after the next commit; meanwhile SQLite gives the ids, and a write held back beyond
        // what is reserved waits without one.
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

}  // namespace zqb
