#include "database/Connection.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/SQLiteProviderSupport.hpp"
#include "database/Statement.hpp"
#include "foundation/Logger.hpp"

// Claims: which process does the work that one process at a time may do with a row.

namespace zqb {

std::vector<int64_t> SQLiteProvider::claim(const std::string& tableName, std::span<const int64_t> ids,
                                           const std::string& owner, int64_t now,
                                           int64_t staleBefore) noexcept {
    std::vector<int64_t> claimed;
    if (ids.empty()) {
        return claimed;
    }
    provider_support::runGuarded(kInsertFailure, [&] {
        database_->serialized([&] {
            ensureOpen();
            // A claim must be seen by the other processes before the work begins: it cannot wait in the
            // group, and the group, which holds the file's write lock, is committed first.
            group_->flush();
            noteCommitted();
            if (group_->isOpen() || group_->journaled() > 0) {
                return;
            }
            try {
                database_->execute("BEGIN IMMEDIATE");
                database_->execute(
                    "CREATE TABLE IF NOT EXISTS claims (tableName TEXT NOT NULL, rowId INTEGER NOT NULL, "
                    "owner "
                    "TEXT NOT NULL, claimedAt INTEGER NOT NULL, PRIMARY KEY (tableName, rowId))");
                Statement(*database_, "DELETE FROM claims WHERE claimedAt < ?", {SQLiteValue(staleBefore)})
                    .run();
                for (const int64_t id : ids) {
                    Statement holder(*database_, "SELECT owner FROM claims WHERE tableName = ? AND rowId = ?",
                                     {SQLiteValue(tableName), SQLiteValue(id)});
                    std::optional<std::string> held;
                    while (holder.step()) {
                        held = holder.cursor()[0];
                    }
                    if (held && *held != owner) {
                        continue;
                    }
                    Statement(*database_,
                              "INSERT OR REPLACE INTO claims (tableName, rowId, owner, claimedAt) VALUES (?, "
                              "?, ?, ?)",
                              {SQLiteValue(tableName), SQLiteValue(id), SQLiteValue(owner), SQLiteValue(now)})
                        .run();
                    claimed.push_back(id);
                }
                database_->execute("COMMIT");
                claimRefusalLogged_ = false;
            } catch (const SQLiteError& error) {
                database_->rollBackQuietly();
                claimed.clear();
                if (!claimRefusalLogged_) {
                    claimRefusalLogged_ = true;
                    Logger::writeLog(ZQBLogLevel::warning,
                                     std::string("[Database Module] The file takes no claims for now (") +
                                         error.what() + "): " + tableName + " wait for a later turn");
                }
            }
        });
    });
    return claimed;
}

}  // namespace zqb
