/*
 * Stores packed reports with per-user counts kept by `CountedRows`. `insert` writes the packages
 * text that the report keeps and notes the new id in `written_`. `page` reads those noted ids with
 * `Report::fromWrittenRow` and every other row with `Report::fromRow`. `page` and `lastId` may run
 * on other threads, so `written_` is reached only under `writtenMutex_`.
 */
#include "repositories/ReportsRepository.hpp"

#include <new>

namespace zqb {

ReportsRepository::ReportsRepository(std::shared_ptr<DatabaseProtocol> database)
    : rows_(std::move(database), table) {}

ColumnMap ReportsRepository::prepareContentValues(const Report& report) {
    // Unlike `insert` and `update`, this uses `currentPackagesText`, so the report is not asked to
    // keep the text.
    return contentValues(report, report.currentPackagesText());
}

ColumnMap ReportsRepository::contentValues(const Report& report, std::string packagesText) {
    // Filled in place: a list would copy the text once more.
    ColumnMap content;
    content.reserve(3);
    content.emplace_back("userId", SQLiteValue(report.userId));
    content.emplace_back("packagesJson", SQLiteValue(std::move(packagesText)));
    content.emplace_back("uuid", SQLiteValue(report.uuid));
    return content;
}

void ReportsRepository::insert(const std::shared_ptr<Report>& report) {
    if (!report) {
        return;
    }
    // The report keeps the text its row is written with: its upload is that text.
    if (const auto idKey = rows_.insert(contentValues(*report, report->keepPackagesText()), report->userId)) {
        report->idKey = *idKey;
        // Ids arrive in increasing order, so consecutive inserts extend one run of the id ranges.
        noteWritten(*idKey);
    }
}

bool ReportsRepository::update(const std::shared_ptr<Report>& report) {
    if (!report) {
        return false;
    }
    const auto changed = database()->update(table, contentValues(*report, report->keepPackagesText()), "id=?",
                                            {SQLiteValue(report->idKey)});
    return changed && *changed > 0;
}

bool ReportsRepository::deleteItems(const Reports& reports) {
    // `deleteRecords` skips null reports and repeated idKeys.
    return rows_.deleteRecords(reports, false);
}

bool ReportsRepository::deleteAccepted(const Reports& reports) {
    return rows_.deleteRecords(reports, true);
}

bool ReportsRepository::deleteForDataForUsers(const std::vector<int64_t>& userIds) {
    return rows_.deleteForUsers(userIds);
}

bool ReportsRepository::clear() {
    if (!rows_.clear()) {
        return false;
    }
    // The noted ids are forgotten only after the table is cleared; a failed clear keeps them.
    std::lock_guard lock(writtenMutex_);
    written_.clear();
    return true;
}

void ReportsRepository::noteWritten(int64_t idKey) {
    // Without the note, the row is read back the long way: want of memory costs nothing more.
    try {
        std::lock_guard lock(writtenMutex_);
        // The lock sits inside the try, so want of memory from `add` is caught after the lock is
        // released.
        written_.add(idKey);
    } catch (const std::bad_alloc&) {
    }
}

std::optional<ReportsRepository::Reports> ReportsRepository::page(const Page& wanted) const {
    std::string selection = "id>?";
    std::vector<SQLiteValue> arguments{SQLiteValue(wanted.afterId)};
    if (wanted.upToId) {
        selection += " AND id<=?";
        arguments.emplace_back(*wanted.upToId);
    }
    if (wanted.userId) {
        selection += " AND userId=?";
        arguments.emplace_back(*wanted.userId);
    }
    if (wanted.uuid) {
        selection += " AND uuid=?";
        arguments.emplace_back(*wanted.uuid);
    }
    if (wanted.containing) {
        // A plain substring match on the stored text. Example: `containing` "abc" matches any row
        // whose packagesJson holds "abc" anywhere.
        selection += " AND instr(packagesJson, ?)>0";
        arguments.emplace_back(*wanted.containing);
    }
    QueryOptions options;
    options.selection = std::move(selection);
    options.selectionArgs = std::move(arguments);
    options.sortOrder = "id";
    // With no limit, every matching row is read.
    if (wanted.limit) {
        options.limit = static_cast<int64_t>(*wanted.limit);
    }
    const auto rows = database()->queryRows(table, options);
    if (!rows) {
        return std::nullopt;
    }
    Reports reports;
    reports.reserve(rows->size());
    for (const auto& row : *rows) {
        const auto idKey = rowInteger(row, 0);
        bool written = false;
        if (idKey) {
            // The lock is held only for each lookup, never while the query runs.
            std::lock_guard lock(writtenMutex_);
            written = written_.contains(*idKey);
        }
        // A row that cannot be read as a report is left out of the page.
        if (auto report = written ? Report::fromWrittenRow(row) : Report::fromRow(row)) {
            reports.push_back(std::move(report));
        }
    }
    return reports;
}

std::optional<int64_t> ReportsRepository::lastId() const {
    QueryOptions options;
    // On an empty table MAX(id) is NULL, which `rowInteger` cannot read, so the result below
    // becomes 0.
    options.projection = std::vector<std::string>{"MAX(id)"};
    const auto rows = database()->queryRows(table, options);
    if (!rows) {
        return std::nullopt;
    }
    // No row, or a row with no column, also counts as an empty table.
    if (rows->empty() || rows->front().empty()) {
        return 0;
    }
    return rowInteger(rows->front(), 0).value_or(0);
}

}  // namespace zqb
