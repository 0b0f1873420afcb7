#include "database/Connection.hpp"
#include "database/SQLiteContracts.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/SQLiteProviderSupport.hpp"
#include "database/SQLiteProviderWrite.hpp"
#include "database/Statement.hpp"
#include "foundation/Logger.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

// Claims: which process does the work that one process at a time may do with a row.

namespace zqb {

namespace {

constexpr const char* kClaimsTable = "claims";
constexpr const char* kHolderSql =
    "SELECT owner, claimedAt, bootClaimedAt FROM claims WHERE tableName = ? AND rowId = ?";
constexpr const char* kTakeSql =
    "INSERT OR REPLACE INTO claims (tableName, rowId, owner, claimedAt, bootClaimedAt) VALUES (?, ?, ?, ?, "
    "?)";
// A claim made with the writes: the rows may have reached the file before it (the group was committed
// between the writes), and been claimed by another process, whose claim then stands.
constexpr const char* kTakeFreeSql =
    "INSERT OR IGNORE INTO claims (tableName, rowId, owner, claimedAt, bootClaimedAt) VALUES (?, ?, ?, ?, ?)";

constexpr const char* kDropSql = "DELETE FROM claims WHERE tableName = ? AND rowId = ?";

// Busy or locked: another connection holds the file's lock, and so is at work on it.
bool heldByAnother(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::optional<int64_t> integerAt(Statement& statement, int column) {
    const auto value = statement.cursor().value(column);
    const auto* number = value ? std::get_if<int64_t>(&*value) : nullptr;
    return number ? std::optional<int64_t>(*number) : std::nullopt;
}

// The claim the statement's row shows.
DatabaseProtocol::HeldClaim heldClaimAt(Statement& statement, int firstColumn) {
    DatabaseProtocol::HeldClaim held;
    held.owner = statement.cursor()[firstColumn].value_or("");
    held.claimedAt = integerAt(statement, firstColumn + 1).value_or(0);
    held.bootClaimedAt = integerAt(statement, firstColumn + 2);
    return held;
}

std::vector<OptionalSQLiteValue> takeValues(const std::string& tableName, int64_t id,
                                            const DatabaseProtocol::Claimant& claimant) {
    return {SQLiteValue(tableName), SQLiteValue(id), SQLiteValue(claimant.owner), SQLiteValue(claimant.now),
            claimant.bootNow ? OptionalSQLiteValue(SQLiteValue(*claimant.bootNow)) : std::nullopt};
}

}  // namespace

Statement& SQLiteProvider::cachedStatement(const std::string& sql) {
    auto cached = statementCache_.find(sql);
    if (cached == statementCache_.end()) {
        cached = statementCache_.emplace(sql, std::make_unique<Statement>(*database_, sql)).first;
    }
    return *cached->second;
}

bool SQLiteProvider::isGone(const std::string& tableName, int64_t id) {
    // A row of a table that is gone was done (a report sent and deleted, its claim with it): there is nothing
    // left to claim, though a process that read it before may hold it still. Claims of work that is not a
    // row of a table (a user's packing) are never gone.
    if (tablesAtStart_) {
        if (!tablesAtStart_->contains(tableName)) {
            return false;
        }
    } else {
        Statement& table = cachedStatement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        table.bind({SQLiteValue(tableName)});
        const bool isTable = table.step();
        table.reset();
        if (!isTable) {
            return false;
        }
    }
    Statement& row = cachedStatement("SELECT 1 FROM \"" + tableName + "\" WHERE rowid = ?");
    row.bind({SQLiteValue(id)});
    const bool found = row.step();
    row.reset();
    return !found;
}

void SQLiteProvider::prepareClaimsTable() {
    // A file made before claims gets the table at its first claim; a table of an earlier library lacks the
    // boot clock's column, which its claims leave empty.
    const auto columns = columnsOf(*database_, kClaimsTable);
    if (columns.empty()) {
        database_->execute(SQLiteContracts::createTableClaims);
    } else if (std::find(columns.begin(), columns.end(), "bootClaimedAt") == columns.end()) {
        database_->execute("ALTER TABLE claims ADD COLUMN bootClaimedAt INTEGER");
    }
}

void SQLiteProvider::forgetClaimStatements() {
    // The file may have been replaced meanwhile (a damaged one moved aside).
    claimsTableKnown_ = false;
    statementCache_.erase(kHolderSql);
    statementCache_.erase(kTakeSql);
    statementCache_.erase(kDropSql);
}

void SQLiteProvider::purgeClaims(const Claimant& claimant) {
    // Claims left by work that ended meanwhile take no more room than a period's claims: the whole table is
    // looked through at most once a period.
    const auto now = std::chrono::steady_clock::now();
    if (claimant.purgePeriod <= 0 ||
        (claimsPurgedAt_ && now - *claimsPurgedAt_ < std::chrono::milliseconds(claimant.purgePeriod))) {
        return;
    }
    // By the table's key: "rowid" names the claimed row's column there, which a claim of another table
    // shares.
    std::vector<std::pair<std::string, int64_t>> fallen;
    Statement all(*database_, "SELECT tableName, rowId, owner, claimedAt, bootClaimedAt FROM claims");
    while (all.step()) {
        const auto held = heldClaimAt(all, 2);
        if (held.owner != claimant.owner && !claimant.stands(held)) {
            fallen.emplace_back(all.cursor()[0].value_or(""), integerAt(all, 1).value_or(0));
        }
    }
    for (const auto& [table, row] : fallen) {
        Statement& drop = cachedStatement(kDropSql);
        drop.run({SQLiteValue(table), SQLiteValue(row)});
        drop.reset();
    }
    claimsPurgedAt_ = now;
}

std::vector<int64_t> SQLiteProvider::claimRows(const std::string& tableName, std::span<const int64_t> ids,
                                               const Claimant& claimant, bool take, bool journaled,
                                               std::vector<int64_t>* gone) {
    std::vector<int64_t> claimed;
    // The claims' statements are kept prepared, as the writes' are: a claim may come with a report sent.
    Statement& holder = cachedStatement(kHolderSql);
    for (const int64_t id : ids) {
        std::optional<HeldClaim> held;
        holder.bind({SQLiteValue(tableName), SQLiteValue(id)});
        while (holder.step()) {
            held = heldClaimAt(holder, 0);
        }
        holder.reset();
        if (held && held->owner != claimant.owner && claimant.stands(*held)) {
            continue;
        }
        if (isGone(tableName, id)) {
            if (gone != nullptr) {
                gone->push_back(id);
            }
            continue;
        }
        if (take) {
            const auto values = takeValues(tableName, id, claimant);
            if (journaled) {
                // Made again only should the group fail: a claim another process made meanwhile then stands.
                auto shape = shapeOf(kClaimsTable, kInsertFailure);
                shape.cachedStatement = true;
                group_->journal(journaledText(kTakeFreeSql), values, std::nullopt, shape);
            }
            Statement& taking = cachedStatement(kTakeSql);
            taking.run(values);
            taking.reset();
        }
        claimed.push_back(id);
    }
    return claimed;
}

DatabaseProtocol::Claimed SQLiteProvider::claim(const std::string& tableName, std::span<const int64_t> ids,
                                                const Claimant& claimant) noexcept {
    Claimed result;
    if (ids.empty()) {
        return result;
    }
    provider_support::runGuarded(kInsertFailure, [&] {
        database_->serialized([&] {
            // Let go for good: the library that claimed is gone, and so is its work.
            if (closedForGood_) {
                return;
            }
            ensureOpen();
            if (claimant.withTheWrites && claimWithTheGroup(tableName, ids, claimant, result)) {
                return;
            }
            // Otherwise a claim must be seen by the other processes before the work begins: it cannot wait in
            // the group, and the group, which holds the file's write lock, is committed first, once. Writes
            // that wait for their next attempt are not hurried: the work goes on with the rows no other
            // process holds, or waits for the other process.
            if (!group_->isFailing()) {
                group_->flush(0);
                noteCommitted();
            }
            if (group_->isOpen() || group_->journaled() > 0) {
                if (!heldByAnother(group_->lastFailure())) {
                    result = {unclaimedRows(tableName, ids, claimant), false, {}};
                }
                return;
            }
            try {
                database_->execute("BEGIN IMMEDIATE");
                if (!claimsTableKnown_) {
                    prepareClaimsTable();
                }
                purgeClaims(claimant);
                result.ids = claimRows(tableName, ids, claimant, true, false, &result.gone);
                database_->execute("COMMIT");
                claimsTableKnown_ = true;
                claimRefusalLogged_ = false;
            } catch (const SQLiteError& error) {
                database_->rollBackQuietly();
                forgetClaimStatements();
                result.ids.clear();
                result.gone.clear();
                if (!heldByAnother(error.code())) {
                    // A failure of the file's own is told by the writes it refuses.
                    result = {unclaimedRows(tableName, ids, claimant), false, {}};
                } else if (!std::exchange(claimRefusalLogged_, true)) {
                    // Another process at work is told once, while it lasts.
                    Logger::writeLog(ZQBLogLevel::warning,
                                     std::string("[Database Module] The file takes no claims for now (") +
                                         error.what() + "): " + tableName + " wait for a later turn");
                }
            } catch (...) {
                // Want of memory: nothing is claimed this turn, and the connection's transaction must not
                // outlive the claim, or every write after it would fail.
                database_->rollBackQuietly();
                forgetClaimStatements();
                result.ids.clear();
                result.gone.clear();
            }
        });
    });
    return result;
}

bool SQLiteProvider::claimWithTheGroup(const std::string& tableName, std::span<const int64_t> ids,
                                       const Claimant& claimant, Claimed& result) {
    // Only while the group holds the write lock: what it reads of the claims is then what the file holds,
    // and no other process can claim before the group, with the claim and the work, is committed.
    if (!group_->isOpen() || group_->isFailing() ||
        sqlite3_txn_state(database_->handle(), "main") != SQLITE_TXN_WRITE) {
        return false;
    }
    try {
        if (!claimsTableKnown_) {
            const auto columns = columnsOf(*database_, kClaimsTable);
            if (std::find(columns.begin(), columns.end(), "bootClaimedAt") == columns.end()) {
                // Made or completed by a claim of its own: a change of the schema in the middle of the
                // writes.
                return false;
            }
            claimsTableKnown_ = true;
        }
        purgeClaims(claimant);
        result = {};
        result.ids = claimRows(tableName, ids, claimant, true, true, &result.gone);
        return true;
    } catch (...) {
        // The claim is made in a transaction of its own, which commits the group first and meets its
        // failure if it has one.
        forgetClaimStatements();
        result = {};
        return false;
    }
}

std::vector<int64_t> SQLiteProvider::unclaimedRows(const std::string& tableName, std::span<const int64_t> ids,
                                                   const Claimant& claimant) {
    // What the file holds, without a transaction of its own: the claims another process made stand, and
    // the work goes on with the rest. Nothing is known to be free when they cannot be read.
    try {
        if (columnsOf(*database_, kClaimsTable).empty()) {
            return {ids.begin(), ids.end()};
        }
        return claimRows(tableName, ids, claimant, false);
    } catch (...) {
        forgetClaimStatements();
        return {};
    }
}

bool SQLiteProvider::claimWithWrites(const std::string& tableName, std::span<const int64_t> ids,
                                     const Claimant& claimant) noexcept {
    if (ids.empty()) {
        return true;
    }
    bool claimed = false;
    provider_write::guardedWrite(kInsertFailure, [&] {
        // The table is made by a claim of its own, never in the middle of the writes it would have to commit
        // first, which would show their rows unclaimed for a moment.
        if (!claimsWritable()) {
            return;
        }
        const auto shape = shapeOf(kClaimsTable, kInsertFailure);
        claimed = true;
        for (const int64_t id : ids) {
            // Held back with the group, a claim would reach the file when it no longer says who is at work.
            claimed = write(
                          kInsertFailure,
                          [&] {
                              runClaimStatement(kTakeFreeSql, takeValues(tableName, id, claimant), shape);
                              return database_->changes() > 0;
                          },
                          [] { return false; }) &&
                      claimed;
        }
    });
    return claimed;
}

void SQLiteProvider::runClaimStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values,
                                       WriteGroup::JournaledWrite shape) {
    // Through its prepared statement, as an insert's: a report stored or sent writes one.
    shape.cachedStatement = true;
    if (group_->isOpen()) {
        group_->journal(journaledText(sql), values, std::nullopt, shape);
    }
    runWithCachedStatement(sql, values);
}

bool SQLiteProvider::claimsWritable() {
    // Claims this connection made, or found: none to give up otherwise. While the file refuses writes none
    // is written: held back, a claim would reach the file when it no longer says who is at work, and one
    // given up there stays until it no longer stands.
    return database_->serialized([&] {
        const bool heldBack = !group_->isOpen() && group_->journaled() > 0;
        return claimsTableKnown_ && !closedForGood_ && !group_->isFailing() && !heldBack;
    });
}

void SQLiteProvider::dropClaims(const std::string& tableName, std::span<const int64_t> ids) noexcept {
    if (ids.empty() || !claimsWritable()) {
        return;
    }
    provider_write::guardedWrite(kDeleteFailure, [&] {
        const auto shape = shapeOf(kClaimsTable, kDeleteFailure);
        for (const int64_t id : ids) {
            write(
                kDeleteFailure,
                [&] {
                    runClaimStatement(kDropSql, {SQLiteValue(tableName), SQLiteValue(id)}, shape);
                    return true;
                },
                [] { return false; });
        }
    });
}

void SQLiteProvider::dropClaimsOf(const std::string& tableName, const std::string& owner) noexcept {
    if (!claimsWritable()) {
        return;
    }
    provider_write::guardedWrite(kDeleteFailure, [&] {
        write(
            kDeleteFailure,
            [&] {
                runClaimStatement("DELETE FROM claims WHERE tableName = ? AND owner = ?",
                                  {SQLiteValue(tableName), SQLiteValue(owner)},
                                  shapeOf(kClaimsTable, kDeleteFailure));
                return true;
            },
            [] { return false; });
    });
}

}  // namespace zqb
