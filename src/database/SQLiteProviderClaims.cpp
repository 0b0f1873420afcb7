#include "database/Connection.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/SQLiteProviderSupport.hpp"
#include "database/Statement.hpp"
#include "foundation/Logger.hpp"

#include <signal.h>
#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <utility>

// Claims: which process does the work that one process at a time may do with a row.

namespace zqb {

namespace {

constexpr const char* kHolderSql = "SELECT owner, claimedAt FROM claims WHERE tableName = ? AND rowId = ?";
constexpr const char* kTakeSql =
    "INSERT OR REPLACE INTO claims (tableName, rowId, owner, claimedAt) VALUES (?, ?, ?, ?)";

// Busy or locked: another connection holds the file's lock, and so is at work on it.
bool heldByAnother(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// An owner named after a process that no longer runs here. A process id used again since is taken for the
// owner, whose claim then lasts until it is stale.
bool hasEnded(const std::string& owner) {
    pid_t pid = 0;
    const auto end = owner.data() + owner.size();
    const auto [last, error] = std::from_chars(owner.data(), end, pid);
    if (error != std::errc() || last == end || *last != ':' || pid <= 0) {
        return false;
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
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
    // A row of a table, gone while another owner held it, was done by that owner (a report sent and deleted
    // by another process, which ended since): there is nothing left to claim. One this process deleted
    // itself may still be at work here (a report whose user was removed): it holds no claim of another.
    Statement table(*database_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                    {SQLiteValue(tableName)});
    if (!table.step()) {
        return false;
    }
    Statement row(*database_, "SELECT 1 FROM \"" + tableName + "\" WHERE rowid = ?", {SQLiteValue(id)});
    return !row.step();
}

std::optional<std::vector<int64_t>> SQLiteProvider::claim(const std::string& tableName,
                                                          std::span<const int64_t> ids,
                                                          const std::string& owner, int64_t now,
                                                          int64_t staleBefore) noexcept {
    std::vector<int64_t> claimed;
    if (ids.empty()) {
        return claimed;
    }
    // The file refused the claim for a reason of its own rather than for another process at work.
    bool unwritable = false;
    provider_support::runGuarded(kInsertFailure, [&] {
        database_->serialized([&] {
            // Let go for good: the library that claimed is gone, and so is its work.
            if (closedForGood_) {
                return;
            }
            ensureOpen();
            // A claim must be seen by the other processes before the work begins: it cannot wait in the
            // group, and the group, which holds the file's write lock, is committed first, once. Writes that
            // wait for their next attempt are not hurried: the work goes on as if alone, or waits for the
            // other process.
            if (!group_->isFailing()) {
                group_->flush(0);
                noteCommitted();
            }
            if (group_->isOpen() || group_->journaled() > 0) {
                unwritable = !heldByAnother(group_->lastFailure());
                return;
            }
            try {
                database_->execute("BEGIN IMMEDIATE");
                if (!claimsTableKnown_) {
                    database_->execute(
                        "CREATE TABLE IF NOT EXISTS claims (tableName TEXT NOT NULL, rowId INTEGER NOT NULL, "
                        "owner TEXT NOT NULL, claimedAt INTEGER NOT NULL, PRIMARY KEY (tableName, rowId))");
                }
                // Claims older than a stale period are dropped at most once a period: those left by work
                // that ended meanwhile take no more than two periods' claims of room.
                // Without overflow, the first time too, and whatever clock the caller passes.
                const uint64_t period =
                    now > staleBefore ? static_cast<uint64_t>(now) - static_cast<uint64_t>(staleBefore) : 0;
                const bool purge =
                    staleClaimsGivenUpBefore_ == std::numeric_limits<int64_t>::min() ||
                    (staleBefore >= staleClaimsGivenUpBefore_ &&
                     static_cast<uint64_t>(staleBefore) - static_cast<uint64_t>(staleClaimsGivenUpBefore_) >=
                         period);
                if (purge) {
                    Statement(*database_, "DELETE FROM claims WHERE claimedAt < ?",
                              {SQLiteValue(staleBefore)})
                        .run();
                }
                // The claims' statements are kept prepared, as the writes' are: a claim comes with every
                // report sent.
                Statement& holder = cachedStatement(kHolderSql);
                Statement& take = cachedStatement(kTakeSql);
                for (const int64_t id : ids) {
                    std::optional<std::string> held;
                    std::optional<int64_t> heldSince;
                    holder.bind({SQLiteValue(tableName), SQLiteValue(id)});
                    while (holder.step()) {
                        held = holder.cursor()[0];
                        if (const auto since = holder.cursor().value(1)) {
                            if (const auto* time = std::get_if<int64_t>(&*since)) {
                                heldSince = *time;
                            }
                        }
                    }
                    holder.reset();
                    if (held && *held != owner &&
                        ((heldSince.value_or(0) >= staleBefore && !hasEnded(*held)) ||
                         isGone(tableName, id))) {
                        continue;
                    }
                    take.run({SQLiteValue(tableName), SQLiteValue(id), SQLiteValue(owner), SQLiteValue(now)});
                    take.reset();
                    claimed.push_back(id);
                }
                database_->execute("COMMIT");
                claimsTableKnown_ = true;
                if (purge) {
                    staleClaimsGivenUpBefore_ = staleBefore;
                }
                claimRefusalLogged_ = false;
            } catch (const SQLiteError& error) {
                database_->rollBackQuietly();
                claimed.clear();
                // The file may have been replaced meanwhile (a damaged one moved aside).
                claimsTableKnown_ = false;
                statementCache_.erase(kHolderSql);
                statementCache_.erase(kTakeSql);
                unwritable = !heldByAnother(error.code());
                // A failure of the file's own is told by the writes it refuses; another process at work is
                // told once, while it lasts.
                if (!unwritable && !std::exchange(claimRefusalLogged_, true)) {
                    Logger::writeLog(ZQBLogLevel::warning,
                                     std::string("[Database Module] The file takes no claims for now (") +
                                         error.what() + "): " + tableName + " wait for a later turn");
                }
            } catch (...) {
                // Want of memory: nothing is claimed this turn, and the connection's transaction must not
                // outlive the claim, or every write after it would fail.
                database_->rollBackQuietly();
                claimed.clear();
                statementCache_.erase(kHolderSql);
                statementCache_.erase(kTakeSql);
            }
        });
    });
    if (unwritable) {
        return std::nullopt;
    }
    return claimed;
}

}  // namespace zqb
