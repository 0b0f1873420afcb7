/*
 * Keeps the number of each user's rows of one table in step with the writes made through it: an
 * insert adds one, a deletion takes off what it was given, and `deleteForUsers` and `clear` drop
 * counts outright. The counts come from one grouped query of the file, run by `countForUser`
 * whenever `read_` is false: at first, after a deletion that removed fewer rows than it was given,
 * and after a count that memory refused. A user with no entry in the map has 0 rows.
 */
#include "repositories/CountedRows.hpp"

#include <new>

namespace zqb {

CountedRows::CountedRows(std::shared_ptr<DatabaseProtocol> database, std::string tableName)
    : database_(std::move(database)), tableName_(std::move(tableName)) {}

std::optional<int64_t> CountedRows::insert(const ColumnMap& content, int64_t userId) {
    auto idKey = database_->insert(tableName_, content);
    if (idKey) {
        // Counted only once the provider has given the row an id; a failed insert leaves the
        // counts alone.
        count(userId, 1);
    }
    return idKey;
}

bool CountedRows::deleteIds(std::span<const int64_t> ids, std::span<const int64_t> users, bool apart) {
    if (ids.empty()) {
        return true;
    }
    // `apart` chooses the deletion that stands on its own; both answer with the number of rows
    // removed, or nothing on failure.
    const auto deleted = apart ? database_->deleteWhereInApart(tableName_, "id", ids)
                               : database_->deleteWhereIn(tableName_, "id", ids);
    if (!deleted) {
        return false;
    }
    // One row is taken off per entry, so `users` must hold the owner of each id once
    // (`deleteRecords` drops repeated ids before this).
    for (const int64_t userId : users) {
        count(userId, -1);
    }
    // Example: 5 ids given and only 3 rows found. The counts took off 5, two too many, so the next
    // `countForUser` reads them from the file again.
    if (*deleted < static_cast<int64_t>(ids.size())) {
        read_ = false;
    }
    return true;
}

bool CountedRows::deleteIdsOf(std::span<const int64_t> ids, int64_t userId) {
    if (ids.empty()) {
        return true;
    }
    const auto deleted = database_->deleteWhereIn(tableName_, "id", ids);
    if (!deleted) {
        return false;
    }
    // The whole span is taken off at once; a repeated id deletes fewer rows than the span holds,
    // and the check below then sends the counts back to the file.
    count(userId, -static_cast<int64_t>(ids.size()));
    if (*deleted < static_cast<int64_t>(ids.size())) {
        read_ = false;
    }
    return true;
}

bool CountedRows::deleteForUsers(std::span<const int64_t> userIds) {
    if (userIds.empty()) {
        return true;
    }
    if (!database_->deleteWhereIn(tableName_, "userId", userIds)) {
        return false;
    }
    for (const int64_t userId : userIds) {
        // These users have no rows left, so their entries go without a new read.
        countsByUser_.erase(userId);
    }
    return true;
}

bool CountedRows::clear() {
    if (!database_->clear(tableName_)) {
        return false;
    }
    countsByUser_.clear();
    // An emptied table has nothing to count, so no query is needed until the next deletion that
    // misses rows.
    read_ = true;
    return true;
}

int64_t CountedRows::countForUser(int64_t userId) {
    if (!read_) {
        read();
    }
    const auto found = countsByUser_.find(userId);
    return found != countsByUser_.end() ? found->second : 0;
}

void CountedRows::count(int64_t userId, int64_t amount) noexcept {
    // Called once a write is done: want of memory here must not make the caller take it for undone.
    try {
        auto& counted = countsByUser_[userId];
        counted += amount;
        // Only positive counts stay in the map. Example: a count of 1 with 3 taken off reaches -2,
        // and the entry is erased.
        if (counted <= 0) {
            countsByUser_.erase(userId);
        }
    } catch (const std::bad_alloc&) {
        // The count is now unknown, so the next `countForUser` reads it from the file.
        read_ = false;
    }
}

void CountedRows::read() {
    QueryOptions options;
    options.projection = std::vector<std::string>{"userId", "COUNT(*)"};
    options.groupBy = "userId";
    // Unread, the counts stay those of the writes made here, and are read when next asked.
    const auto rows = database_->queryRows(tableName_, options);
    // A failed query leaves both the map and `read_` as they were, so the next call tries again.
    if (!rows) {
        return;
    }
    countsByUser_.clear();
    for (const auto& row : *rows) {
        const auto userId = rowInteger(row, 0);
        const auto amount = rowInteger(row, 1);
        // A row whose user or count cannot be read, or whose count is not positive, adds no entry.
        if (userId && amount && *amount > 0) {
            countsByUser_[*userId] = *amount;
        }
    }
    read_ = true;
}

}  // namespace zqb
