#pragma once

// The road every write of `SQLiteProvider` takes, shared by the sources that write rows; private to the
// provider.

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"
#include "database/SQLiteProvider.hpp"

#include <sqlite3.h>

#include <new>
#include <optional>
#include <string>

namespace zqb::provider_write {

inline std::string placeholders(std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (std::size_t index = 0; index < count; ++index) {
        text += index == 0 ? "?" : ", ?";
    }
    return text;
}

// The writes this thread made or had refused, for `writeTally`: a step on one queue is not to count what
// another queue's steps wrote meanwhile.
inline thread_local DatabaseProtocol::WriteTally threadTally;
// Whether the write under way on this thread has reached the connection.
inline thread_local bool writeReached = false;

// Runs the work of a write, which never throws: whatever fails in it, an allocation included, is logged
// under `failurePrefix` and ends the work there, and a failure that may pass is counted in this thread's
// tally. Whether the work ran to its end.
//
// An allocation refused to the work before its write was reached (the statement's text, its values) leaves
// nothing of it in the file or the group, and is seldom refused again: the work is tried once more at once.
// Reported failed, the write would leave its caller's state ahead of the file, and a step run again for it
// would not make that state again.
template <typename Work>
bool guardedWrite(const char* failurePrefix, Work&& work) noexcept {
    try {
        writeReached = false;
        try {
            work();
            return true;
        } catch (const std::bad_alloc&) {
            if (writeReached) {
                throw;
            }
            work();
            return true;
        }
    } catch (const std::bad_alloc& error) {
        ++threadTally.refusedForNow;
        logDatabaseError(failurePrefix, error);
    } catch (const SQLiteError& error) {
        if (error.mayPass()) {
            ++threadTally.refusedForNow;
        }
        logDatabaseError(failurePrefix, error);
    } catch (const std::exception& error) {
        logDatabaseError(failurePrefix, error);
    } catch (...) {
        logDatabaseError(failurePrefix, "unknown error");
    }
    return false;
}

// "DELETE FROM <table> WHERE <column> IN (?, ..., ?)" with `count` values.
inline std::string deleteText(const std::string& tableName, const std::string& column, std::size_t count) {
    return "DELETE FROM " + tableName + " WHERE " + column + " IN (" + placeholders(count) + ")";
}

}  // namespace zqb::provider_write

namespace zqb {

template <typename Work, typename HeldBack>
auto SQLiteProvider::write(const char* failurePrefix, Work&& work, HeldBack&& heldBack) -> decltype(work()) {
    return database_->serialized([&]() -> decltype(work()) {
        provider_write::writeReached = true;
        ensureOpen();
        // A write held back joins the journal whole or not at all: one whose later statements found no
        // memory leaves none of its earlier ones there, since its caller is told that it failed (the
        // deletion of a packing's events, split over several statements, took part of them with it while
        // its report was deleted as not packed).
        const auto heldBackWhole = [&]() -> decltype(work()) {
            const std::size_t journaledBefore = group_->journaled();
            try {
                return heldBack();
            } catch (...) {
                group_->failedWrite(journaledBefore);
                throw;
            }
        };
        // A failure that may pass holds the group back, the write included, rather than lose it: its
        // caller is told it is done, and it is, once the group's next attempt succeeds.
        const auto holdBack = [&](int code, const std::exception& error) -> decltype(work()) {
            if (!group_->canHoldBack()) {
                throw;
            }
            group_->holdBack(code, error, failurePrefix);
            auto result = heldBackWhole();
            ++provider_write::threadTally.done;
            marksMade_.fetch_add(1, std::memory_order_relaxed);
            return result;
        };
        bool runsNow = false;
        try {
            runsNow = group_->beforeWrite();
        } catch (const SQLiteError& error) {
            if (!error.mayPass()) {
                throw;
            }
            return holdBack(error.code(), error);
        } catch (const std::bad_alloc& error) {
            return holdBack(SQLITE_NOMEM, error);
        }
        if (!runsNow) {
            auto result = heldBackWhole();
            ++provider_write::threadTally.done;
            marksMade_.fetch_add(1, std::memory_order_relaxed);
            return result;
        }
        if (!group_->isOpen()) {
            try {
                auto result = writeAlone(work);
                ++provider_write::threadTally.done;
                marksMade_.fetch_add(1, std::memory_order_relaxed);
                noteCommitted();
                return result;
            } catch (const SQLiteError& error) {
                if (!error.mayPass()) {
                    throw;
                }
                return holdBack(error.code(), error);
            } catch (const std::bad_alloc& error) {
                // Its transaction was rolled back: held back, as a failure of SQLite's own memory is.
                return holdBack(SQLITE_NOMEM, error);
            }
        }
        const std::size_t before = group_->journaled();
        bool made = false;
        try {
            auto result = work();
            made = true;
            ++provider_write::threadTally.done;
            marksMade_.fetch_add(1, std::memory_order_relaxed);
            group_->afterWrite();
            noteCommitted();
            return result;
        } catch (const SQLiteError& error) {
            group_->failedWrite(before);
            if (!error.mayPass()) {
                throw;
            }
            return holdBack(error.code(), error);
        } catch (const std::bad_alloc& error) {
            group_->failedWrite(before);
            // Refused in the library's own part of the write (its journal, its plans), which a later attempt
            // may find memory for, as SQLite's own want of memory. Refused once the write was made (to the
            // commit that followed it), it is not made again.
            if (made) {
                throw;
            }
            return holdBack(SQLITE_NOMEM, error);
        } catch (...) {
            group_->failedWrite(before);
            throw;
        }
    });
}

// A write outside a group commits on its own, in a transaction of its own that grows the file first to hold
// what the log takes (`FileRoom`): committed without, it could leave a log that a full disk never lets go.
template <typename Work>
auto SQLiteProvider::writeAlone(Work& work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    group_->commitAlone(
        [&] {
            boundBytes_ = 0;
            result.emplace(work());
        },
        &boundBytes_);
    return std::move(*result);
}

}  // namespace zqb
