#pragma once

#include "database/DatabaseProtocol.hpp"
#include "model/Report.hpp"
#include "repositories/CountedRows.hpp"
#include "repositories/IdRanges.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zqb {

// The table "reports": reports packed from stored events, kept until the gateway accepts them.
//
// The reports stay in the file, and are read one page at a time as they are sent: a backlog's reports hold
// every event it packed. What is kept here is the number of each user's reports.
//
// Writes and counts belong to one serial queue at a time; `page` and `lastId` may be called from any thread.
class ReportsRepository {
public:
    static constexpr const char* table = "reports";
    using Reports = std::vector<std::shared_ptr<Report>>;

    // Which reports a page holds: those after `afterId` and up to `upToId` in id order, at most `limit` of
    // them, of one user, with one uuid, or whose packages text holds `containing`, where they are given.
    struct Page {
        int64_t afterId = 0;
        std::optional<int64_t> upToId;
        std::optional<std::size_t> limit;
        std::optional<int64_t> userId;
        std::optional<std::string> uuid;
        std::optional<std::string> containing;
    };

    explicit ReportsRepository(std::shared_ptr<DatabaseProtocol> database);
    virtual ~ReportsRepository() = default;
    ReportsRepository(const ReportsRepository&) = delete;
    ReportsRepository& operator=(const ReportsRepository&) = delete;

    // On success the report gets its row id. The report keeps the text its row is written with, as its
    // packages (`Report::keepPackagesText`).
    virtual void insert(const std::shared_ptr<Report>& report);
    // Writes the row of `report`'s idKey from it. Whether it was written.
    virtual bool update(const std::shared_ptr<Report>& report);
    virtual bool deleteItems(const Reports& reports);
    // Reports the gateway accepted: their rows leave the file even while a full disk keeps the writes made
    // before in memory (`DatabaseProtocol::deleteWhereInApart`).
    virtual bool deleteAccepted(const Reports& reports);
    // Every report of these users (their idKey).
    virtual bool deleteForDataForUsers(const std::vector<int64_t>& userIds);
    virtual bool clear();

    // The reports of `wanted`, read from the file; nothing when the file cannot show them now.
    std::optional<Reports> page(const Page& wanted) const;
    // The id of the newest stored report (0 with none); nothing when the file cannot show it now.
    std::optional<int64_t> lastId() const;

    // The number of stored reports of this user (their `userId`), as `CountedRows` keeps it.
    int64_t countForUser(int64_t userId) { return rows_.countForUser(userId); }

    const std::string& tableName() const { return rows_.tableName(); }
    const std::shared_ptr<DatabaseProtocol>& database() const { return rows_.database(); }

    // The packages are always written afresh from `packages`, never from `packagesJson`.
    static ColumnMap prepareContentValues(const Report& report);

private:
    static ColumnMap contentValues(const Report& report, std::string packagesText);
    void noteWritten(int64_t idKey);

    CountedRows rows_;
    // The rows whose packages text this repository stored from packages: read back, they are sent as they
    // stand, without reading the text again to tell whether it is one this library writes. Row ids are
    // not given twice, so a deleted row's id stays in without harm.
    mutable std::mutex writtenMutex_;
    IdRanges written_;
};

}  // namespace zqb
