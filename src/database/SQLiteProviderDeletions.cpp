#include "database/SQLiteProviderWrite.hpp"

#include "database/SQLiteProviderSupport.hpp"

#include <algorithm>
#include <bit>

// The updates and deletions of rows.

namespace zqb {

using provider_support::arguments;
using provider_write::deleteText;
using provider_write::guardedWrite;

std::optional<int64_t> SQLiteProvider::update(const std::string& tableName, const ColumnMap& values,
                                              const std::string& selection,
                                              const std::vector<SQLiteValue>& selectionArgs) noexcept {
    std::optional<int64_t> changed;
    guardedWrite(kInsertFailure, [&] {
        std::string items;
        std::vector<OptionalSQLiteValue> bindings;
        bindings.reserve(values.size() + selectionArgs.size());
        for (const auto& [name, value] : values) {
            items += (items.empty() ? "" : ", ") + name + "=?";
            bindings.push_back(value);
        }
        bindings.insert(bindings.end(), selectionArgs.begin(), selectionArgs.end());
        const std::string sql = "UPDATE " + tableName + " SET " + items + " WHERE " + selection;
        // The library updates rows it holds, by their id: held back, the one row counts as changed.
        changed = writeStatement(sql, bindings, shapeOf(tableName, kInsertFailure), 1);
    });
    return changed;
}

int64_t SQLiteProvider::deleteRows(const std::string& tableName, const std::string& selection,
                                   const std::vector<SQLiteValue>& selectionArgs) noexcept {
    int64_t deleted = 0;
    guardedWrite(kDeleteFailure, [&] {
        const std::string sql = "DELETE FROM " + tableName + " WHERE " + selection;
        const auto bound = arguments(selectionArgs);
        deleted = writeStatement(sql, bound, shapeOf(tableName, kDeleteFailure), 0);
    });
    lookForFreePages();
    return deleted;
}

int64_t SQLiteProvider::writeStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values,
                                       const WriteGroup::JournaledWrite& shape, int64_t heldBackChanges) {
    return write(
        shape.failurePrefix,
        // A copy of the values: a write on its own may run twice (`WriteGroup::commitAlone`).
        [&] {
            runJournaled(sql, values, shape);
            return database_->changes();
        },
        [&] {
            holdBackStatement(sql, values, shape);
            return heldBackChanges;
        });
}

std::optional<int64_t> SQLiteProvider::deleteWhereIn(const std::string& tableName, const std::string& column,
                                                     std::span<const int64_t> values) noexcept {
    return deleteIdsIn(tableName, column, values, false);
}

std::optional<int64_t> SQLiteProvider::deleteWhereInApart(const std::string& tableName,
                                                          const std::string& column,
                                                          std::span<const int64_t> values) noexcept {
    return deleteIdsIn(tableName, column, values, true);
}

std::optional<int64_t> SQLiteProvider::deleteIdsIn(const std::string& tableName, const std::string& column,
                                                   std::span<const int64_t> values,
                                                   bool standsApart) noexcept {
    if (values.empty()) {
        return 0;
    }
    std::optional<int64_t> deleted;
    guardedWrite(kDeleteFailure, [&] {
        // More values than one statement may hold (deleting tens of thousands of events by id) are split
        // over several statements.
        deleted = write(
            kDeleteFailure,
            [&] {
                return deleteInChunks(tableName, column, values, deleteChunkSize(tableName, column),
                                      standsApart);
            },
            [&] { return holdBackDeletion(tableName, column, values, standsApart); });
    });
    lookForFreePages();
    return deleted;
}

int64_t SQLiteProvider::holdBackDeletion(const std::string& tableName, const std::string& column,
                                         std::span<const int64_t> values, bool standsApart) {
    const std::size_t chunkSize = deleteChunkSize(tableName, column);
    for (std::size_t offset = 0; offset < values.size(); offset += chunkSize) {
        const std::size_t count = std::min(chunkSize, values.size() - offset);
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(offset);
        const std::vector<OptionalSQLiteValue> bound(first, first + static_cast<std::ptrdiff_t>(count));
        holdBackStatement(deleteText(tableName, column, count), bound,
                          shapeOf(tableName, kDeleteFailure, standsApart));
    }
    return static_cast<int64_t>(values.size());
}

std::size_t SQLiteProvider::deleteChunkSize(const std::string& tableName, const std::string& column) const {
    // The host's SQLite decides what one statement may hold: a build with lower maximums (999 values bound
    // before 3.32), or a host that lowers them on each connection. Never more than SQLite's default maximum
    // either, so that the statements are the same whichever SQLite the host has, unless it asks for less.
    sqlite3* handle = database_->handle();
    const int variables = sqlite3_limit(handle, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // The text grows by three characters a value (", ?"), the first by one.
    const int length = sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, -1);
    const auto fixed = static_cast<int64_t>(deleteText(tableName, column, 0).size());
    const int64_t fitting = (static_cast<int64_t>(length) - fixed + 2) / 3;
    const int64_t chunk =
        std::min({static_cast<int64_t>(maximumBoundValues), static_cast<int64_t>(maximumDeleteValues),
                  static_cast<int64_t>(variables), fitting});
    return static_cast<std::size_t>(std::max<int64_t>(chunk, 1));
}

int64_t SQLiteProvider::deleteInChunks(const std::string& tableName, const std::string& column,
                                       std::span<const int64_t> values, std::size_t chunkSize,
                                       bool standsApart) {
    const auto runChunk = [&](std::size_t offset, std::size_t count) {
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(offset);
        std::vector<OptionalSQLiteValue> bound(first, first + static_cast<std::ptrdiff_t>(count));
        // Padded no further than a chunk may hold: `count` never exceeds it.
        const std::size_t padded =
            count <= maximumExactDeleteValues ? count : std::min(std::bit_ceil(count), chunkSize);
        if (padded > maximumCachedDeleteValues) {
            runJournaled(deleteText(tableName, column, count), std::move(bound),
                         shapeOf(tableName, kDeleteFailure, standsApart));
            return database_->changes();
        }
        // The deletions of sent reports and packed events come one or more for every report, the events
        // by the batch size: preparing their statement afresh cost about as much as running it.
        bound.resize(padded, bound.back());
        const std::string sql = deleteText(tableName, column, padded);
        auto shape = shapeOf(tableName, kDeleteFailure, standsApart);
        shape.cachedStatement = true;
        group_->journal(journaledText(sql), bound, std::nullopt, shape);
        runWithCachedStatement(sql, bound);
        return database_->changes();
    };
    if (values.size() <= chunkSize) {
        return runChunk(0, values.size());
    }
    // Several statements within one savepoint: all or nothing.
    database_->execute("SAVEPOINT chunked_delete");
    try {
        int64_t deleted = 0;
        for (std::size_t offset = 0; offset < values.size(); offset += chunkSize) {
            deleted += runChunk(offset, std::min(chunkSize, values.size() - offset));
        }
        database_->execute("RELEASE chunked_delete");
        return deleted;
    } catch (...) {
        try {
            database_->execute("ROLLBACK TO chunked_delete");
            database_->execute("RELEASE chunked_delete");
        } catch (const std::exception&) {
        }
        throw;
    }
}

bool SQLiteProvider::clear(const std::string& tableName) noexcept {
    const bool cleared = guardedWrite(kDeleteFailure, [&] {
        const std::string sql = "DELETE FROM " + tableName;
        write(
            kDeleteFailure,
            [&] {
                runJournaled(sql, {}, shapeOf(tableName, kDeleteFailure));
                return true;
            },
            [&] {
                holdBackStatement(sql, {}, shapeOf(tableName, kDeleteFailure));
                return true;
            });
    });
    lookForFreePages();
    return cleared;
}

}  // namespace zqb
