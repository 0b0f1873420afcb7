#pragma once

#include "database/DatabaseProtocol.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zqb {

// The writes of a table whose rows wait in the file by the thousand, with the number of each user's rows:
// the one thing about them kept in memory. The counts are taken from the file once, then kept as these
// writes are reported done; they are taken again after a deletion that found fewer rows than it was given
// (another process deleted them). While the file cannot show them, they are those of the writes made here.
//
// Used from one serial queue at a time: it takes no locks.
class CountedRows {
public:
    CountedRows(std::shared_ptr<DatabaseProtocol> database, std::string tableName);

    // The new row's id.
    std::optional<int64_t> insert(const ColumnMap& content, int64_t userId);

    // Deletes the rows of these records (their `idKey`, counted for their `userId`). `apart`: a deletion
    // that stands on its own (`DatabaseProtocol::deleteWhereInApart`). Whether they were deleted.
    template <typename Records>
    bool deleteRecords(const Records& records, bool apart) {
        std::vector<int64_t> ids;
        std::vector<int64_t> users;
        ids.reserve(records.size());
        users.reserve(records.size());
        std::unordered_set<int64_t> seen;
        for (const auto& record : records) {
            if (record && seen.insert(record->idKey).second) {
                ids.push_back(record->idKey);
                users.push_back(record->userId);
            }
        }
        return deleteIds(ids, users, apart);
    }

    // Deletes the rows with these ids, all of this user's, taking no memory of its own. Whether they were
    // deleted.
    bool deleteIdsOf(std::span<const int64_t> ids, int64_t userId);

    // Every row of these users.
    bool deleteForUsers(std::span<const int64_t> userIds);
    bool clear();

    int64_t countForUser(int64_t userId);

    const std::string& tableName() const { return tableName_; }
    const std::shared_ptr<DatabaseProtocol>& database() const { return database_; }

private:
    // `users[i]` owns the row `ids[i]`.
    bool deleteIds(std::span<const int64_t> ids, std::span<const int64_t> users, bool apart);
    void count(int64_t userId, int64_t amount) noexcept;
    void read();

    std::shared_ptr<DatabaseProtocol> database_;
    std::string tableName_;
    std::unordered_map<int64_t, int64_t> countsByUser_;
    bool read_ = false;
};

}  // namespace zqb
