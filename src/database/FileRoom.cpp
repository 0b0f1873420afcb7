#include "database/FileRoom.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"

#include <sqlite3.h>

#include <string>

namespace zqb {
namespace {

// The one integer a pragma such as "PRAGMA page_count" answers, read inside the transaction under way.
int64_t integerPragma(sqlite3* handle, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    int64_t value = 0;
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
            result = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_OK) {
        throw SQLiteError("SQLite error", result, std::string(sql), sqlite3_errmsg(handle));
    }
    return value;
}

}  // namespace

void FileRoom::configure(Connection& connection) {
    sqlite3* handle = connection.handle();
    int chunk = chunkBytes;
    sqlite3_file_control(handle, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
    connection.execute("PRAGMA wal_autocheckpoint=" + std::to_string(checkpointPages));
    connection.execute("PRAGMA journal_size_limit=" + std::to_string(logLimitBytes));
}

int64_t FileRoom::pageSize() {
    if (pageSize_ <= 0) {
        pageSize_ = integerPragma(connection_.handle(), "PRAGMA page_size");
    }
    return pageSize_;
}

void FileRoom::reserveForCommit() {
    sqlite3* handle = connection_.handle();
    sqlite3_int64 bytes = integerPragma(handle, "PRAGMA page_count") * pageSize();
    // The file is grown only when it is shorter, and then by whole chunks; with the room already there this
    // costs one look at the file's size.
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_SIZE_HINT, &bytes) != SQLITE_OK) {
        // SQLite names any refusal to grow the file a write error; on the disks that refuse it, it is one
        // that lacks the room.
        throw SQLiteError(sqlite3_errstr(SQLITE_FULL), SQLITE_FULL);
    }
}

bool FileRoom::restartLog() noexcept {
    int logged = 0;
    int copied = 0;
    const int result =
        sqlite3_wal_checkpoint_v2(connection_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    return result == SQLITE_OK && copied == logged;
}

}  // namespace zqb
