#pragma once

#include "database/DatabaseProtocol.hpp"
#include "model/EventObject.hpp"
#include "repositories/CountedRows.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zqb {

// The table "events": every recorded event until it is packed into a report.
//
// The events stay in the file: a backlog of hundreds of thousands of them, left by launches that could not
// send, would otherwise be held in memory whole. What is kept here is the number of each user's events,
// which is asked after every stored event; the events themselves are read in pages when they are packed.
//
// Used from one serial queue at a time: it takes no locks.
class EventRepository {
public:
    static constexpr const char* table = "events";

    // A stored event as a page gives it: its text as stored, not made into an `EventObject`.
    struct Row {
        int64_t idKey = -1;
        int64_t userId = -1;
        std::string code;
        std::string json;

        // Columns: 0 id, 1 code, 2 userId, 3 eventJson; all four required.
        static std::optional<Row> fromRow(const SQLiteRow& row);
    };
    using Rows = std::vector<Row>;

    // Which events a page holds: those after `afterId` in id order, at most `limit` of them, of one user and
    // of one code where they are given.
    struct Page {
        int64_t afterId = 0;
        std::size_t limit = 0;
        std::optional<int64_t> userId;
        std::optional<std::string> code;
    };

    explicit EventRepository(std::shared_ptr<DatabaseProtocol> database);
    virtual ~EventRepository() = default;
    EventRepository(const EventRepository&) = delete;
    EventRepository& operator=(const EventRepository&) = delete;

    // On success the event gets its row id.
    virtual void insert(const std::shared_ptr<EventObject>& event);
    // The same, the row storing `json`, the text `event` was made from, as it was written.
    virtual void insert(const std::shared_ptr<EventObject>& event, std::string json);
    // Writes the row of `event`'s idKey from it. Whether it was written.
    virtual bool update(const std::shared_ptr<EventObject>& event);
    // Deletes the rows of these events of this user, which a stored report carries now: it takes no memory
    // that could be refused between the report's insert and this. Whether they were deleted.
    virtual bool deletePacked(std::span<const int64_t> ids, int64_t userId);
    // Rows of events a report the gateway accepted carried, where they are still in the file: they leave it
    // even while a full disk keeps the writes made before in memory (`DatabaseProtocol::deleteWhereInApart`).
    // Whether they were deleted.
    virtual bool deleteDelivered(std::span<const int64_t> ids);
    // Every event of these users (their idKey).
    virtual bool deleteForDataForUsers(const std::vector<int64_t>& userIds);
    virtual bool clear();

    // The events of `wanted`, read from the file; nothing when the file cannot show them now (a failure, or
    // writes reported done that it cannot show yet), so that the caller tries again later.
    std::optional<Rows> page(const Page& wanted);

    // The number of stored events of this user (their `userId`), as `CountedRows` keeps it.
    int64_t countForUser(int64_t userId) { return rows_.countForUser(userId); }

    const std::string& tableName() const { return rows_.tableName(); }
    const std::shared_ptr<DatabaseProtocol>& database() const { return rows_.database(); }

    static ColumnMap prepareContentValues(const EventObject& event);

private:
    static ColumnMap prepareContentValues(const EventObject& event, std::string json);
    // The columns of a row, without values.
    static ColumnMap columns();
    // Puts the values of `event`'s row into `row`, which holds `columns()`.
    static void putValues(ColumnMap& row, const EventObject& event, std::string json);

    CountedRows rows_;

    // The row being inserted, its columns kept from one insert to the next: every stored event is one
    // insert, and making the column names afresh for each was most of what the repository added to it.
    // Between inserts it holds no text.
    ColumnMap row_ = columns();
};

}  // namespace zqb
