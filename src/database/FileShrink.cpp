#include "database/FileShrink.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"
#include "database/Statement.hpp"
#include "database/WriteGroup.hpp"
#include "foundation/Logger.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace zqb {
namespace {

constexpr int64_t kNoMap = 0;
constexpr int64_t kIncremental = 2;

int64_t integerPragma(Connection& connection, const char* sql) {
    Statement statement(connection, sql);
    if (!statement.step()) {
        throw SQLiteError("SQLite error", SQLITE_ERROR, std::string(sql));
    }
    return rowInteger(statement.cursor().row(), 0).value_or(0);
}

// Another process's lock is not waited for: the step is tried again later instead of holding the writer
// queue, and the other process waits for a step at most.
class NoLockWait {
public:
    explicit NoLockWait(Connection& connection) : connection_(connection) { connection_.waitForLocks(false); }
    ~NoLockWait() { connection_.waitForLocks(true); }
    NoLockWait(const NoLockWait&) = delete;
    NoLockWait& operator=(const NoLockWait&) = delete;

private:
    Connection& connection_;
};

}  // namespace

struct FileShrink::Pages {
    int64_t size = 0;
    int64_t count = 0;
    int64_t free = 0;
    int64_t map = kNoMap;
    int64_t used() const { return count - free; }

    static Pages of(Connection& connection) {
        Pages pages;
        pages.size = std::max<int64_t>(integerPragma(connection, "PRAGMA page_size"), 512);
        pages.count = integerPragma(connection, "PRAGMA page_count");
        pages.free = integerPragma(connection, "PRAGMA freelist_count");
        pages.map = integerPragma(connection, "PRAGMA auto_vacuum");
        return pages;
    }
};

void FileShrink::lookLater() noexcept {
    try {
        lastFreed_ = schedule_.now();
        if (!armed_ && worthALook(Pages::of(connection_))) {
            armed_ = true;
            after(quietMilliseconds);
        }
    } catch (...) {
        // Looked at with the next deletion.
        armed_ = false;
    }
}

bool FileShrink::worthALook(const Pages& pages) const {
    if (pages.map == kIncremental) {
        return shrinking_ || checkpointsLeft_ > 0 || pages.free * pages.size >= startFreeBytes;
    }
    return pages.map == kNoMap && pages.used() * pages.size <= convertedLiveBytes;
}

void FileShrink::after(int64_t delayMs) {
    schedule_.runAfter(delayMs, Event::due);
}

void FileShrink::handle(Event event) noexcept {
    try {
        const int64_t quietFor =
            std::chrono::duration_cast<std::chrono::milliseconds>(schedule_.now() - lastFreed_).count();
        if (quietFor < quietMilliseconds) {
            // Rows are still being deleted (a backlog on its way out): its pages are looked at once it is
            // gone.
            after(quietMilliseconds - std::max<int64_t>(quietFor, 0));
            return;
        }
        if (event == Event::due) {
            schedule_.post(Event::step);
            return;
        }
        Outcome outcome = Outcome::done;
        try {
            outcome = step();
        } catch (const SQLiteError& error) {
            connection_.rollBackQuietly();
            // Another connection holds the file's lock: after it. Any other failure waits for the next
            // deletion: nothing was lost, the file is as the last step left it.
            const int code = error.code() & 0xff;
            outcome = code == SQLITE_BUSY || code == SQLITE_LOCKED ? Outcome::later : Outcome::done;
            Logger::writeLog(ZQBLogLevel::debug,
                             std::string("[Database Module] The free pages of the database stay for now: ") +
                                 error.what());
        }
        switch (outcome) {
            case Outcome::more:
                after(pauseMilliseconds);
                break;
            case Outcome::later:
                after(quietMilliseconds);
                break;
            case Outcome::done:
                armed_ = false;
                break;
        }
    } catch (...) {
        // Want of memory: the file is looked at again with the next deletion.
        connection_.rollBackQuietly();
        armed_ = false;
    }
}

FileShrink::Outcome FileShrink::step() {
    if (!schedule_.idle() || group_.isOpen() || group_.journaled() > 0 || group_.isFailing() ||
        connection_.inTransaction()) {
        return Outcome::later;
    }
    const NoLockWait noWait(connection_);
    const Pages seen = Pages::of(connection_);
    if (seen.map == kIncremental) {
        return vacuumStep(seen);
    }
    // A file SQLite shortens at every commit ("FULL") needs no steps.
    return seen.map == kNoMap ? convert(seen) : Outcome::done;
}

FileShrink::Outcome FileShrink::vacuumStep(const Pages& seen) {
    const int64_t kept = keptFreeBytes / seen.size;
    if (!shrinking_ && checkpointsLeft_ == 0 &&
        (seen.free * seen.size < startFreeBytes || seen.free < seen.used())) {
        return Outcome::done;
    }
    if (seen.free <= kept) {
        return finish();
    }
    shrinking_ = true;
    checkpointsLeft_ = finalCheckpoints;
    connection_.execute("BEGIN IMMEDIATE");
    try {
        // Another process may have taken free pages since they were counted.
        const int64_t free = integerPragma(connection_, "PRAGMA freelist_count");
        const int64_t pages = std::min(std::max<int64_t>(stepBytes / seen.size, 1), free - kept);
        if (pages > 0) {
            connection_.execute("PRAGMA incremental_vacuum(" + std::to_string(pages) + ")");
        }
        connection_.execute("COMMIT");
    } catch (...) {
        connection_.rollBackQuietly();
        throw;
    }
    return Outcome::more;
}

FileShrink::Outcome FileShrink::convert(const Pages& seen) {
    const int64_t used = seen.used() * seen.size;
    // SQLite rewrites what is in use into a temporary database and copies that back through the log: room
    // for both, and a margin, or the file stays as it is until a later look.
    if (used > convertedLiveBytes || !group_.room().hasRoomFor(2 * used + FileRoom::roomyBytes)) {
        return Outcome::done;
    }
    // Takes effect with the rewrite, which keeps every row and its id.
    connection_.execute("PRAGMA auto_vacuum=INCREMENTAL");
    connection_.execute("VACUUM");
    Logger::writeLog(ZQBLogLevel::debug, std::string("[Database Module] The database ") +
                                             sqlite3_db_filename(connection_.handle(), "main") +
                                             " was rewritten to give its free pages back from now on");
    checkpointsLeft_ = finalCheckpoints;
    return finish();
}

FileShrink::Outcome FileShrink::finish() {
    shrinking_ = false;
    // What the steps read and wrote is not kept in this thread's heap until the next writes need it.
    sqlite3_db_release_memory(connection_.handle());
    if (group_.room().restartLog() || --checkpointsLeft_ <= 0) {
        checkpointsLeft_ = 0;
        return Outcome::done;
    }
    return Outcome::later;
}

}  // namespace zqb
