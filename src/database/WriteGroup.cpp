#include "database/WriteGroup.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"
#include "foundation/Logger.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace zqb {
namespace {

// Failures that a commit meets for want of room in the file or its log: the disk is full. SQLite names some
// of them I/O errors.
bool lacksRoom(const std::exception& error) {
    const auto* failure = dynamic_cast<const SQLiteError*>(&error);
    if (failure == nullptr) {
        return false;
    }
    const int code = failure->code() & 0xff;
    return code == SQLITE_FULL || code == SQLITE_IOERR;
}

// The one line of a group given up as the connection closes: why, and how many writes it held.
void logLoss(const char* prefix, const std::exception& error, std::size_t lost) noexcept {
    try {
        const std::string writes =
            lost == 1 ? "the 1 write that was" : "the " + std::to_string(lost) + " writes that were";
        logDatabaseError(
            prefix, std::string(error.what()) + "; closing the database lost " + writes + " not committed");
    } catch (...) {
        logDatabaseError(prefix, error);
    }
}

int64_t millisecondsBetween(std::chrono::steady_clock::time_point from,
                            std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

WriteGroup::WriteGroup(Connection& connection, Replayer replayer, Reconnector reconnector)
    : connection_(connection),
      room_(connection),
      replayer_(std::move(replayer)),
      reconnector_(std::move(reconnector)) {}

void WriteGroup::setSchedule(Schedule schedule) {
    schedule_ = std::move(schedule);
}

bool WriteGroup::inTransaction() const {
    return sqlite3_get_autocommit(connection_.handle()) == 0;
}

bool WriteGroup::onWriterQueue() const {
    return schedule_ && !closed_ && schedule_->onWriterQueue();
}

std::chrono::steady_clock::time_point WriteGroup::now() const {
    return schedule_ ? schedule_->now() : std::chrono::steady_clock::now();
}

bool WriteGroup::waitsForAttempt() const {
    return isHeldBack() && now() < nextAttempt_;
}

bool WriteGroup::beforeWrite() {
    if (open_ && !inTransaction()) {
        open_ = false;
    }
    if (waitsForAttempt()) {
        return false;
    }
    if (!open_ && !journal_.empty()) {
        restore();
    }
    if (!onWriterQueue()) {
        return true;
    }
    if (!open_) {
        open();
    }
    if (!commitPosted_) {
        commitPosted_ = true;
        schedule_->post(Event::caughtUp);
    }
    return true;
}

void WriteGroup::open() {
    connection_.execute("BEGIN");
    open_ = true;
    openedAt_ = now();
    armWindow(schedule_->windowMilliseconds);
}

void WriteGroup::armWindow(int64_t delayMs) {
    if (windowArmed_ || !schedule_ || !schedule_->runAfter) {
        return;
    }
    windowArmed_ = true;
    schedule_->runAfter(std::max<int64_t>(delayMs, 1), Event::windowCheck);
}

std::optional<std::size_t> WriteGroup::journal(std::shared_ptr<const std::string> sql,
                                               std::span<const OptionalSQLiteValue> values,
                                               std::optional<int64_t> rowId, const char* failurePrefix,
                                               bool cachedStatement, bool standsApart) {
    if (!open_) {
        return std::nullopt;
    }
    journal_.add(std::move(sql), values, rowId, failurePrefix, cachedStatement, standsApart, unit());
    return journal_.size() - 1;
}

void WriteGroup::holdBack(int code, const std::exception& error, const char* prefix) {
    const auto started = now();
    // Whatever SQLite kept of the group goes too: every write is made again, in order, at the next attempt.
    rollbackQuietly();
    failing_ = true;
    if (!failureLogged_) {
        failureLogged_ = true;
        logDatabaseError(prefix, error);
    }
    noteFailure(code);
    scheduleRetry(code, started);
}

void WriteGroup::afterWrite() {
    if (open_ && !failing_ && schedule_ &&
        (journal_.size() >= mostWritesPerGroup ||
         millisecondsBetween(openedAt_, now()) >= schedule_->windowMilliseconds)) {
        commit();
    }
}

void WriteGroup::failedWrite(std::size_t journaledBefore) {
    journal_.truncate(journaledBefore);
    // What SQLite rolled back is run again by the next statement or by the commit already posted.
    if (open_ && !inTransaction()) {
        open_ = false;
    }
}

bool WriteGroup::diskIsFull() const {
    // SQLite names a write refused with ENOSPC a full disk, also one refused once on a disk with room.
    return (lastFailure_ & 0xff) == SQLITE_FULL && !room_.hasRoomFor(FileRoom::roomyBytes);
}

uint64_t WriteGroup::unit() {
    constexpr uint64_t offQueue = uint64_t{1} << 63;
    if (onWriterQueue() && schedule_->operation) {
        return schedule_->operation() & ~offQueue;
    }
    return offQueue | ++offQueueUnits_;
}

bool WriteGroup::beforeRead() {
    if (open_ && !inTransaction()) {
        open_ = false;
    }
    if (!open_ && !journal_.empty()) {
        try {
            restore();
        } catch (const std::exception&) {
            // The file as last committed lacks writes reported done: a repository that loaded it would take
            // rows back that it deleted, and send them again.
            return false;
        }
    }
    return true;
}

void WriteGroup::handle(Event event) {
    switch (event) {
        case Event::caughtUp:
            commitPosted_ = false;
            if (!failing_ || now() >= nextAttempt_) {
                commit();
            }
            break;
        case Event::windowCheck: {
            windowArmed_ = false;
            if (!open_ || failing_) {
                break;
            }
            const int64_t age = millisecondsBetween(openedAt_, now());
            if (age >= schedule_->windowMilliseconds) {
                commit();
            } else {
                armWindow(schedule_->windowMilliseconds - age);
            }
            break;
        }
        case Event::retryDue:
            retryArmed_ = false;
            if (failing_ && schedule_) {
                schedule_->post(Event::retry);
            }
            break;
        case Event::retry:
            if (failing_) {
                commit();
            }
            break;
    }
}

void WriteGroup::flush() {
    for (int attempt = 1; open_ || !journal_.empty(); ++attempt) {
        commit();
        // A full disk stays full for longer than a caller may wait; other failures mostly pass at once.
        if (!failing_ || diskIsFull() || attempt >= flushAttempts) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(firstShortRetryMilliseconds << (attempt - 1)));
    }
}

void WriteGroup::close() {
    closed_ = true;
    // Before the connection closes, which the provider does right after.
    struct Release {
        FileRoom& room;
        ~Release() { room.release(); }
    } release{room_};
    if (!open_ && journal_.empty()) {
        return;
    }
    commit();
    if (open_ || !journal_.empty()) {
        // The last attempt failed (and said what it lost): what the file held before the group stays as it
        // was.
        rollbackQuietly();
        forgetJournal();
    }
}

void WriteGroup::commit() {
    if (schedule_ && schedule_->heldUntil.valid()) {
        schedule_->heldUntil.wait();
        schedule_->heldUntil = {};
    }
    const auto started = now();
    bool broughtBack = true;
    try {
        if (open_ && !inTransaction()) {
            open_ = false;
        }
        // A group that keeps failing for a reason other than a full disk (a write refused now and then)
        // fails the more surely the larger it is: it goes in smaller pieces, halved at each failure.
        if (failing_ && !diskIsFull() && journal_.size() > 1) {
            const std::size_t piece =
                std::max<std::size_t>(journal_.size() >> std::min(failuresInARow_, 20), 1);
            broughtBack = false;
            commitInPieces(piece);
            open_ = false;
        } else if (!commitOpen(broughtBack)) {
            return;
        }
    } catch (const std::exception& error) {
        if (!lacksRoom(error) || !commitAfterMakingRoom()) {
            commitFailed(error, started, broughtBack);
            return;
        }
    }
    open_ = false;
    const bool burst = journal_.size() > keptJournalCapacity;
    forgetJournal();
    failing_ = false;
    failureLogged_ = false;
    failuresInARow_ = 0;
    ioErrorsInARow_ = 0;
    apartFailureLogged_ = false;
    committedApart_ = 0;
    // The pages SQLite cached for a burst's writes were taken from the writing thread's heap between the
    // short-lived blocks of those writes: kept, each would hold its part of that heap once the burst is
    // stored. Let go once such a group is committed (this connection's alone); the next group reads the few
    // it needs again. The usual small groups keep them: reading them again at every commit slowed delivery.
    if (burst) {
        sqlite3_db_release_memory(connection_.handle());
    }
}

bool WriteGroup::commitOpen(bool& broughtBack) {
    if (open_ && !inTransaction()) {
        open_ = false;
    }
    if (!open_ && !journal_.empty()) {
        broughtBack = false;
        restore();
        broughtBack = true;
    }
    if (!open_) {
        return false;
    }
    if (schedule_ && schedule_->beforeCommit && schedule_->onWriterQueue()) {
        schedule_->beforeCommit();
    }
    room_.reserveForCommit();
    connection_.execute("COMMIT");
    return true;
}

bool WriteGroup::commitAfterMakingRoom() {
    // Neither a checkpoint nor the writes apart can run inside the group's transaction: it is brought back
    // from the journal afterwards.
    rollbackQuietly();
    room_.restartLog();
    committedApart_ = commitApart();
    try {
        bool broughtBack = true;
        return commitOpen(broughtBack) || journal_.empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::size_t WriteGroup::commitApart() noexcept {
    std::size_t count = 0;
    try {
        for (std::size_t index = 0; index < journal_.size(); ++index) {
            if (journal_.standsApart(index)) {
                if (count++ == 0) {
                    connection_.execute("BEGIN");
                }
                replayer_(journal_.at(index));
            }
        }
        if (count > 0) {
            room_.reserveForCommit();
            connection_.execute("COMMIT");
            apartFailureLogged_ = false;
        }
        return count;
    } catch (const std::exception& error) {
        rollbackQuietly();
        if (!apartFailureLogged_) {
            apartFailureLogged_ = true;
            logDatabaseError(kDeleteFailure, error);
        }
    } catch (...) {
        rollbackQuietly();
    }
    return 0;
}

void WriteGroup::commitAlone(const std::function<void()>& work, const std::size_t* writtenBytes) {
    for (int attempt = 0;; ++attempt) {
        connection_.execute("BEGIN");
        try {
            work();
            room_.reserveForCommit(writtenBytes != nullptr ? std::optional(*writtenBytes) : std::nullopt);
            connection_.execute("COMMIT");
            return;
        } catch (const std::exception& error) {
            rollbackQuietly();
            if (attempt > 0 || !lacksRoom(error)) {
                throw;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        room_.restartLog();
    }
}

void WriteGroup::commitFailed(const std::exception& error, std::chrono::steady_clock::time_point started,
                              bool broughtBack) {
    // A COMMIT refused while the transaction stays open (the file busy) leaves the group as it is.
    open_ = inTransaction();
    failing_ = true;
    const auto* sqliteError = dynamic_cast<const SQLiteError*>(&error);
    const int code = sqliteError != nullptr ? sqliteError->code() : SQLITE_NOMEM;
    const char* prefix = journal_.empty() ? kInsertFailure : journal_.failurePrefix(0);
    if (closed_) {
        // No later attempt: the writes are lost, said once, also when the failure was said before. Those
        // committed apart are not.
        if (journal_.size() > committedApart_) {
            logLoss(prefix, error, journal_.size() - committedApart_);
        }
        return;
    }
    if (!failureLogged_) {
        failureLogged_ = true;
        logDatabaseError(prefix, error);
    }
    noteFailure(code);
    // The group comes back at once, so that reads keep seeing what was reported stored; not when bringing
    // it back is what failed, nor on a connection that cannot write.
    if (!open_ && broughtBack && !reconnectWanted_) {
        try {
            restore();
        } catch (const std::exception&) {
        }
    }
    scheduleRetry(code, started);
}

void WriteGroup::noteFailure(int code) {
    lastFailure_ = code;
    ++failuresInARow_;
    const int primary = code & 0xff;
    ioErrorsInARow_ = primary == SQLITE_IOERR ? ioErrorsInARow_ + 1 : 0;
    // SQLite opens a file read-only, without a word, when opening it for writing fails once: such a
    // connection never writes again, nor, often, one whose file handles keep failing.
    if (primary == SQLITE_READONLY || ioErrorsInARow_ >= reconnectAfterIoErrors) {
        reconnectWanted_ = reconnector_ != nullptr;
    }
}

void WriteGroup::scheduleRetry(int code, std::chrono::steady_clock::time_point started) {
    const int primary = code & 0xff;
    // Each attempt repeats the whole group: the pause grows with what that costs.
    const int64_t cost = 4 * millisecondsBetween(started, now());
    int64_t pause = 0;
    if (primary == SQLITE_FULL && diskIsFull()) {
        pause = std::clamp<int64_t>(cost, minimumRetryMilliseconds, maximumRetryMilliseconds);
    } else {
        const int doublings = std::min(failuresInARow_ - 1, 10);
        pause = std::clamp<int64_t>(std::max(cost, firstShortRetryMilliseconds << doublings),
                                    firstShortRetryMilliseconds, maximumRetryMilliseconds);
    }
    nextAttempt_ = now() + std::chrono::milliseconds(pause);
    // A timer set for a later attempt (a full disk's) does not hold back a sooner one.
    if ((!retryArmed_ || nextAttempt_ < retryArmedFor_) && schedule_ && schedule_->runAfter) {
        retryArmed_ = true;
        retryArmedFor_ = nextAttempt_;
        schedule_->runAfter(pause, Event::retryDue);
    }
}

void WriteGroup::reconnectIfWanted() {
    if (reconnectWanted_) {
        // What is prepared on the connection goes with it.
        room_.release();
        // Throws while the file still cannot be written: the group stays held back.
        reconnector_();
        reconnectWanted_ = false;
        ioErrorsInARow_ = 0;
    }
}

void WriteGroup::restore() {
    reconnectIfWanted();
    connection_.execute("BEGIN");
    open_ = true;
    openedAt_ = now();
    replayJournal(journal_.size());
}

void WriteGroup::replayJournal(std::size_t count) {
    std::vector<std::size_t> refused;
    for (std::size_t index = 0; index < count; ++index) {
        try {
            replayer_(journal_.at(index));
        } catch (const SQLiteError& error) {
            if (SQLiteError::mayPass(error.code()) || !inTransaction()) {
                rollbackQuietly();
                throw;
            }
            // The file changed under the group (another connection wrote to it): this statement cannot be
            // repeated, the others still can.
            logDatabaseError(journal_.failurePrefix(index), error);
            refused.push_back(index);
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }
    for (auto index = refused.rbegin(); index != refused.rend(); ++index) {
        journal_.erase(*index);
    }
}

void WriteGroup::commitInPieces(std::size_t piece) {
    // The group's transaction goes: the journal repeats it, piece by piece.
    rollbackQuietly();
    reconnectIfWanted();
    // A small piece that fails is tried again at once: its failure is most likely the only one.
    constexpr int kTriesOfAPiece = 3;
    for (int tries = 1; !journal_.empty();) {
        std::size_t count = std::min(piece, journal_.size());
        // An operation's writes go together: a piece ends where one does.
        while (count < journal_.size() && journal_.unit(count) == journal_.unit(count - 1)) {
            ++count;
        }
        const std::size_t before = journal_.size();
        try {
            connection_.execute("BEGIN");
            replayJournal(count);
            room_.reserveForCommit();
            connection_.execute("COMMIT");
        } catch (const SQLiteError& error) {
            rollbackQuietly();
            if (!error.mayPass() || ++tries > kTriesOfAPiece) {
                throw;
            }
            continue;
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        tries = 1;
        // The writes refused in this piece are gone from the journal already.
        journal_.dropFront(count - (before - journal_.size()));
    }
}

void WriteGroup::forgetJournal() {
    journal_.clear(keptJournalCapacity);
}

void WriteGroup::rollbackQuietly() {
    if (inTransaction()) {
        try {
            connection_.execute("ROLLBACK");
        } catch (const std::exception&) {
        }
    }
    open_ = false;
}

}  // namespace zqb
