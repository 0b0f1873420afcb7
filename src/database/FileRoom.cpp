/*
 * Grows a WAL-mode SQLite file ahead of each commit and sizes its log's checkpoint point to the
 * disk's free room. `configure` runs on a connection as it opens. `reserveForCommit` runs inside
 * each write transaction before COMMIT, and reads the page count through a statement prepared once
 * and kept in `pageCount_` until `release` finalizes it. `commitAlone` wraps one write in BEGIN
 * and COMMIT, and when that commit lacks room it restarts the log through `restartLog` and tries
 * once more. `ensuredBytes_`, `trusted_`, `knownPages_` and `pagesSinceKnown_` carry what the file
 * is known to hold from one commit to the next.
 */
#include "database/FileRoom.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>

#include <string>

namespace zqb {
namespace {

// The one integer a pragma such as "PRAGMA page_count" answers, read inside the transaction under way.
int64_t integerPragma(sqlite3* handle, const char* sql) {
    // The statement is finalized on every path, a failed one included, before any throw.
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
    // SQLite then grows the file in 64 KiB steps rather than page by page.
    sqlite3_file_control(handle, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
    struct statvfs disk {};
    const char* file = sqlite3_db_filename(handle, "main");
    // Without a look at the disk, SQLite's usual size.
    const uint64_t freeBytes = file != nullptr && *file != '\0' && ::statvfs(file, &disk) == 0
                                   ? static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize
                                   : UINT64_MAX;
    const int64_t pageBytes = integerPragma(handle, "PRAGMA page_size");
    // With 100 MiB free and 4096-byte pages this gives 1600, clamped to 1000. With 1 MiB free it
    // gives 16, raised to 64. An unread disk gives 1000.
    const int64_t pages = checkpointPagesFor(freeBytes, pageBytes);
    connection.execute("PRAGMA wal_autocheckpoint=" + std::to_string(pages));
    // The log is trimmed back to twice the checkpoint size. With 1000 pages of 4096 bytes that is
    // 8,192,000 bytes.
    connection.execute("PRAGMA journal_size_limit=" + std::to_string(2 * pages * pageBytes));
}

int64_t FileRoom::checkpointPagesFor(uint64_t freeBytes, int64_t pageSize) {
    // A page size under 512, zero included, counts as 512, so the division never meets zero.
    const uint64_t pages = freeBytes / 16 / static_cast<uint64_t>(std::max<int64_t>(pageSize, 512));
    return static_cast<int64_t>(std::clamp<uint64_t>(pages, fewestCheckpointPages, mostCheckpointPages));
}

int64_t FileRoom::pageSize() {
    // A size that is not positive is read again on the next call.
    if (pageSize_ <= 0) {
        pageSize_ = integerPragma(connection_.handle(), "PRAGMA page_size");
    }
    return pageSize_;
}

int64_t FileRoom::pageCount() {
    sqlite3* handle = connection_.handle();
    if (pageCount_ == nullptr) {
        const int result = sqlite3_prepare_v2(handle, "PRAGMA page_count", -1, &pageCount_, nullptr);
        if (result != SQLITE_OK) {
            sqlite3_finalize(pageCount_);
            pageCount_ = nullptr;
            throw SQLiteError("SQLite error", result, std::string("PRAGMA page_count"),
                              sqlite3_errmsg(handle));
        }
    }
    const int result = sqlite3_step(pageCount_);
    const int64_t count = result == SQLITE_ROW ? sqlite3_column_int64(pageCount_, 0) : 0;
    // Reset before any throw, so the kept statement can step again on the next call.
    sqlite3_reset(pageCount_);
    if (result != SQLITE_ROW) {
        throw SQLiteError("SQLite error", result, std::string("PRAGMA page_count"), sqlite3_errmsg(handle));
    }
    return count;
}

bool FileRoom::stillEnsured() const noexcept {
    sqlite3_file* file = nullptr;
    sqlite3_int64 bytes = 0;
    // Each link of the chain must hold, or the size counts as not ensured and the next commit
    // reads the page count afresh.
    return sqlite3_file_control(connection_.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) ==
               SQLITE_OK &&
           file != nullptr && file->pMethods != nullptr &&
           file->pMethods->xFileSize(file, &bytes) == SQLITE_OK && bytes >= ensuredBytes_;
}

void FileRoom::reserveForCommit(std::optional<std::size_t> writtenBytes) {
    // The file was cut shorter since it was last grown, so nothing known about it still holds.
    if (ensuredBytes_ > 0 && !stillEnsured()) {
        ensuredBytes_ = 0;
        knownPages_ = 0;
    }
    if (writtenBytes && knownPages_ > 0 && trusted_ + 1 < trustedCommits) {
        const int64_t page = pageSize();
        // A row's bytes over whole pages (an overflow chain), and the two a split of its b-tree may add.
        const int64_t grown = (static_cast<int64_t>(*writtenBytes) + page - 1) / page + 2;
        if ((knownPages_ + pagesSinceKnown_ + grown) * page <= ensuredBytes_) {
            pagesSinceKnown_ += grown;
            ++trusted_;
            return;
        }
    }
    knownPages_ = pageCount();
    pagesSinceKnown_ = 0;
    sqlite3_int64 bytes = knownPages_ * pageSize();
    // Once `trusted_` reaches `trustedCommits`, the size hint is sent even when the pages fit.
    // That makes the system confirm the file's length.
    if (bytes <= ensuredBytes_ && ++trusted_ < trustedCommits) {
        return;
    }
    // The file is grown only when it is shorter, and then by whole chunks.
    if (sqlite3_file_control(connection_.handle(), "main", SQLITE_FCNTL_SIZE_HINT, &bytes) != SQLITE_OK) {
        // Cleared so the next commit grows the file afresh instead of trusting a size never
        // reached.
        ensuredBytes_ = 0;
        // SQLite names any refusal to grow the file a write error; it is one that lacks the room where the
        // disk has less than a chunk left, else a write that failed once, and is tried again as soon.
        if (hasRoomFor(roomyBytes)) {
            throw SQLiteError(sqlite3_errstr(SQLITE_IOERR_WRITE), SQLITE_IOERR_WRITE);
        }
        throw SQLiteError(sqlite3_errstr(SQLITE_FULL), SQLITE_FULL);
    }
    // Rounded up to whole chunks, since SQLite grows by chunks. For example, 100,000 bytes becomes
    // 131,072.
    ensuredBytes_ = (bytes + chunkBytes - 1) / chunkBytes * chunkBytes;
    trusted_ = 0;
}

bool FileRoom::hasRoomFor(int64_t bytes) const noexcept {
    struct statvfs disk {};
    const char* file = sqlite3_db_filename(connection_.handle(), "main");
    return file != nullptr && *file != '\0' && ::statvfs(file, &disk) == 0 &&
           static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize >= static_cast<uint64_t>(bytes);
}

void FileRoom::release() noexcept {
    sqlite3_finalize(pageCount_);
    pageCount_ = nullptr;
    ensuredBytes_ = 0;
    knownPages_ = 0;
    pagesSinceKnown_ = 0;
}

bool FileRoom::restartLog() noexcept {
    int logged = 0;
    int copied = 0;
    const int result =
        sqlite3_wal_checkpoint_v2(connection_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    // A reader still using the log leaves part of it uncopied, and then the answer is false.
    return result == SQLITE_OK && copied == logged;
}

bool FileRoom::lacksRoom(const std::exception& error) {
    const auto* failure = dynamic_cast<const SQLiteError*>(&error);
    if (failure == nullptr) {
        return false;
    }
    // Extended codes are reduced to their primary code, so SQLITE_IOERR_WRITE counts as
    // SQLITE_IOERR.
    const int code = failure->code() & 0xff;
    return code == SQLITE_FULL || code == SQLITE_IOERR;
}

void FileRoom::commitAlone(const std::function<void()>& work, const std::size_t* writtenBytes) {
    // At most two attempts are made. A second failure, or a first that is not for want of room, is
    // rethrown.
    for (int attempt = 0;; ++attempt) {
        connection_.execute("BEGIN");
        try {
            work();
            // Reserved after `work` has run, so the page count includes its pages and
            // `*writtenBytes` holds what it bound.
            reserveForCommit(writtenBytes != nullptr ? std::optional(*writtenBytes) : std::nullopt);
            connection_.execute("COMMIT");
            return;
        } catch (const std::exception& error) {
            // Rolled back before any rethrow, so the connection leaves no transaction open.
            connection_.rollBackQuietly();
            if (attempt > 0 || !lacksRoom(error)) {
                throw;
            }
        } catch (...) {
            connection_.rollBackQuietly();
            throw;
        }
        // Its answer is not needed here, because the second attempt shows whether room was made.
        restartLog();
    }
}

}  // namespace zqb
