/*
 * Stores events in a table whose per-user counts `CountedRows` keeps. Inserts reuse the member
 * `row_`, which holds the three columns from `columns()`; `putValues` fills it by position, so the
 * order in `columns()` and the indexes in `putValues` must agree. Deleting packed events goes
 * through the counts, while `deleteDelivered` deletes straight from the database. `page` builds a
 * filtered, id-ordered query whose rows are read as `Row`, not as events.
 */
#include "repositories/EventRepository.hpp"

namespace zqb {

EventRepository::EventRepository(std::shared_ptr<DatabaseProtocol> database)
    : rows_(std::move(database), table) {}

ColumnMap EventRepository::prepareContentValues(const EventObject& event) {
    // The event's JSON is made here and moved into the row.
    return prepareContentValues(event, event.json());
}

ColumnMap EventRepository::prepareContentValues(const EventObject& event, std::string json) {
    ColumnMap content = columns();
    putValues(content, event, std::move(json));
    return content;
}

ColumnMap EventRepository::columns() {
    ColumnMap content;
    content.reserve(3);
    content.emplace_back("code", std::nullopt);
    content.emplace_back("userId", std::nullopt);
    content.emplace_back("eventJson", std::nullopt);
    return content;
}

void EventRepository::putValues(ColumnMap& row, const EventObject& event, std::string json) {
    // Moved in place: a list would copy the text once more.
    row[0].second = SQLiteValue(std::string(event.code()));
    row[1].second = SQLiteValue(event.userId);
    row[2].second = SQLiteValue(std::move(json));
}

void EventRepository::insert(const std::shared_ptr<EventObject>& event) {
    if (event) {
        // Both overloads share the one code path; a null event writes nothing.
        insert(event, event->json());
    }
}

void EventRepository::insert(const std::shared_ptr<EventObject>& event, std::string json) {
    if (!event) {
        return;
    }
    putValues(row_, *event, std::move(json));
    const auto idKey = rows_.insert(row_, event->userId);
    // "code" and "userId" stay in `row_` and are overwritten by the next insert.
    row_[2].second.reset();  // the text, last of `columns()`
    if (idKey) {
        // On failure the event keeps whatever idKey it had.
        event->idKey = *idKey;
    }
}

bool EventRepository::update(const std::shared_ptr<EventObject>& event) {
    if (!event) {
        return false;
    }
    const auto changed =
        database()->update(table, prepareContentValues(*event), "id=?", {SQLiteValue(event->idKey)});
    // False both when the update failed and when no row had that id.
    return changed && *changed > 0;
}

bool EventRepository::deletePacked(std::span<const int64_t> ids, int64_t userId) {
    return rows_.deleteIdsOf(ids, userId);
}

bool EventRepository::deleteDelivered(std::span<const int64_t> ids) {
    // Rows of events already packed, which the counts no longer hold.
    return ids.empty() || database()->deleteWhereInApart(table, "id", ids).has_value();
}

bool EventRepository::deleteForDataForUsers(const std::vector<int64_t>& userIds) {
    return rows_.deleteForUsers(userIds);
}

bool EventRepository::clear() {
    return rows_.clear();
}

std::optional<EventRepository::Row> EventRepository::Row::fromRow(const SQLiteRow& row) {
    auto id = rowInteger(row, 0);
    auto code = rowText(row, 1);
    auto userId = rowInteger(row, 2);
    auto json = rowText(row, 3);
    if (!id || !code || !userId || !json) {
        return std::nullopt;
    }
    // `Row` holds the fields in a different order from the columns: id, userId, code, json.
    return Row{*id, *userId, std::move(*code), std::move(*json)};
}

std::optional<EventRepository::Rows> EventRepository::page(const Page& wanted) {
    QueryOptions options;
    // Each filter adds its placeholder and its argument in the same order. Example: userId 7 and
    // code "x" give "id>? AND userId=? AND code=?" with the arguments afterId, 7, "x".
    std::string selection = "id>?";
    std::vector<SQLiteValue> arguments{SQLiteValue(wanted.afterId)};
    if (wanted.userId) {
        selection += " AND userId=?";
        arguments.emplace_back(*wanted.userId);
    }
    if (wanted.code) {
        selection += " AND code=?";
        arguments.emplace_back(*wanted.code);
    }
    options.selection = std::move(selection);
    options.selectionArgs = std::move(arguments);
    options.sortOrder = "id";
    options.limit = static_cast<int64_t>(wanted.limit);
    return database()->query<Row>(table, options);
}

}  // namespace zqb
