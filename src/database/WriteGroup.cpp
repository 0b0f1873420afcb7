#include "database/WriteGroup.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace zqb {
namespace {

int64_t millisecondsBetween(std::chrono::steady_clock::time_point from,
                            std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

WriteGroup::WriteGroup(Connection& connection, Replayer replayer, Reconnector reconnector,
                       WriteJournal::Account account)
    : connection_(connection),
      room_(connection),
      reconnector_(std::move(reconnector)),
      journal_(std::move(account)),
      replay_(connection, room_, journal_, std::move(replayer)) {}

void WriteGroup::setSchedule(Schedule schedule) {
    schedule_ = std::move(schedule);
}

bool WriteGroup::onWriterQueue() const {
    return schedule_ && !closed_ && schedule_->onWriterQueue();
}

std::chrono::steady_clock::time_point WriteGroup::now() const {
    return schedule_ ? schedule_->now() : std::chrono::steady_clock::now();
}

void WriteGroup::noticeRollback() {
    if (open_ && !connection_.inTransaction()) {
        open_ = false;
    }
}

bool WriteGroup::waitsForAttempt() const {
    return isHeldBack() && !retry_.due(now());
}

bool WriteGroup::goesInPieces() const {
    return retry_.failing() && !diskIsFull() && !retry_.lockedOut() && journal_.size() > 1;
}

bool WriteGroup::beforeWrite() {
    noticeRollback();
    if (waitsForAttempt()) {
        return false;
    }
    if (!open_ && !journal_.empty()) {
        if (!goesInPieces()) {
            restore();
        } else if (commit(); !open_ && !journal_.empty()) {
            // The attempt that was due goes in pieces, as the retry would make it: brought back whole first,
            // the journal would be made twice, and every attempt of a failure that lasts would cost that. It
            // failed again: the write waits with the others.
            return false;
        }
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
                                               std::optional<int64_t> rowId, const JournaledWrite& shape) {
    if (!open_) {
        return std::nullopt;
    }
    journal_.add(std::move(sql), values, rowId, shape, unit());
    return journal_.size() - 1;
}

void WriteGroup::holdBack(int code, const std::exception& error, const char* prefix) {
    const auto started = now();
    // Whatever SQLite kept of the group goes too: every write is made again, in order, at the next attempt.
    rollbackQuietly();
    if (!failureLogged_) {
        failureLogged_ = true;
        logDatabaseError(prefix, error);
    }
    scheduleRetry(code, started);
}

void WriteGroup::afterWrite() {
    if (open_ && !retry_.failing() && schedule_ &&
        (journal_.size() >= mostWritesPerGroup ||
         millisecondsBetween(openedAt_, now()) >= schedule_->windowMilliseconds)) {
        commit();
    }
}

void WriteGroup::failedWrite(std::size_t journaledBefore) {
    journal_.truncate(journaledBefore);
    // What SQLite rolled back is run again by the next statement or by the commit already posted.
    noticeRollback();
}

bool WriteGroup::diskIsFull() const {
    // SQLite names a write refused with ENOSPC a full disk, also one refused once on a disk with room.
    return (retry_.lastFailure() & 0xff) == SQLITE_FULL && !room_.hasRoomFor(FileRoom::roomyBytes);
}

uint64_t WriteGroup::unit() {
    constexpr uint64_t offQueue = uint64_t{1} << 63;
    if (onWriterQueue() && schedule_->operation) {
        return schedule_->operation() & ~offQueue;
    }
    return offQueue | ++offQueueUnits_;
}

bool WriteGroup::readable(const std::string& table) {
    noticeRollback();
    return open_ || journal_.empty() || (!table.empty() && !journal_.touches(table));
}

void WriteGroup::handle(Event event) {
    switch (event) {
        case Event::caughtUp:
            commitPosted_ = false;
            if (!retry_.failing() || retry_.due(now())) {
                commit();
            }
            break;
        case Event::windowCheck: {
            windowArmed_ = false;
            if (!open_ || retry_.failing()) {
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
            if (retry_.failing() && schedule_) {
                schedule_->post(Event::retry);
            }
            break;
        case Event::retry:
            if (retry_.failing()) {
                commit();
            }
            break;
    }
}

void WriteGroup::flush(int64_t patience) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
    for (int attempt = 1; open_ || !journal_.empty(); ++attempt) {
        commit();
        // A full disk stays full for longer than a caller may wait; other failures mostly pass at once.
        if (!retry_.failing() || diskIsFull()) {
            return;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds::zero()) {
            return;
        }
        const auto pause =
            std::chrono::milliseconds(WriteRetry::firstShortRetryMilliseconds << std::min(attempt - 1, 4));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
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
    noticeRollback();
    const bool inPieces = goesInPieces();
    // Committed in pieces, the journal is empty once it is in.
    const std::size_t writes = journal_.size();
    try {
        if (inPieces) {
            commitInPieces();
        } else if (!commitOpen()) {
            return;
        }
    } catch (const std::exception& error) {
        if (!FileRoom::lacksRoom(error) || !commitAfterMakingRoom(inPieces)) {
            commitFailed(error, started);
            return;
        }
    }
    succeeded(writes);
}

void WriteGroup::commitInPieces() {
    // The group's transaction goes: the journal repeats it, piece by piece.
    rollbackQuietly();
    reconnectIfWanted();
    replay_.commitInPieces(retry_.piece(journal_.size()), mostWritesPerGroup);
    open_ = false;
}

void WriteGroup::succeeded(std::size_t writes) {
    open_ = false;
    const bool burst = writes > keptJournalCapacity;
    forgetJournal();
    retry_.succeeded();
    failureLogged_ = false;
    readRefusalLogged_ = false;
    committedApart_ = 0;
    // The pages SQLite cached for a burst's writes were taken from the writing thread's heap between the
    // short-lived blocks of those writes: kept, each would hold its part of that heap once the burst is
    // stored. Let go once such a group is committed (this connection's alone); the next group reads the few
    // it needs again. The usual small groups keep them: reading them again at every commit slowed delivery.
    if (burst) {
        sqlite3_db_release_memory(connection_.handle());
    }
    if (committed_) {
        committed_();
    }
}

bool WriteGroup::commitOpen() {
    noticeRollback();
    if (!open_ && !journal_.empty()) {
        restore();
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

bool WriteGroup::commitAfterMakingRoom(bool inPieces) {
    // Neither a checkpoint nor the writes apart can run inside the group's transaction: it is brought back
    // from the journal afterwards, in pieces again when it went so.
    rollbackQuietly();
    room_.restartLog();
    committedApart_ = replay_.commitApart();
    try {
        if (inPieces) {
            commitInPieces();
            return true;
        }
        return commitOpen() || journal_.empty();
    } catch (const std::exception&) {
        return false;
    }
}

void WriteGroup::commitAlone(const std::function<void()>& work, const std::size_t* writtenBytes) {
    room_.commitAlone(work, writtenBytes);
}

void WriteGroup::commitFailed(const std::exception& error, std::chrono::steady_clock::time_point started) {
    open_ = connection_.inTransaction();
    const auto* sqliteError = dynamic_cast<const SQLiteError*>(&error);
    const int code = sqliteError != nullptr ? sqliteError->code() : SQLITE_NOMEM;
    const char* prefix = journal_.empty() ? kInsertFailure : journal_.failurePrefix(0);
    if (closed_) {
        // No later attempt: the writes are lost, said once, also when the failure was said before. Those
        // committed apart are not.
        replay_.sayLost(prefix, error, committedApart_);
        return;
    }
    if (!failureLogged_) {
        failureLogged_ = true;
        logDatabaseError(prefix, error);
    }
    // The writes wait in the journal, not in an open transaction, which would hold the file's write lock
    // against every other connection until the next attempt; reads of what they change are refused
    // meanwhile (`readable`).
    rollbackQuietly();
    // But for a full disk: no connection writes to it meanwhile, and the library goes on sending (a report
    // the gateway accepts leaves the file even then, see `commitApart`), which reads the tables the group
    // changes. The group comes back into a transaction at once, all in memory, for the reads to see it.
    const bool wantsReconnect = retry_.reconnectWanted();
    scheduleRetry(code, started, [&] {
        if ((code & 0xff) != SQLITE_FULL || wantsReconnect || retry_.reconnectWanted()) {
            return;
        }
        try {
            restore();
        } catch (const std::exception&) {
            rollbackQuietly();
        }
    });
}

void WriteGroup::scheduleRetry(int code, std::chrono::steady_clock::time_point started,
                               const std::function<void()>& meanwhile) {
    const int64_t pause = retry_.failed(
        code, (code & 0xff) == SQLITE_FULL && !room_.hasRoomFor(FileRoom::roomyBytes), started, now());
    if (meanwhile) {
        meanwhile();
    }
    const auto nextAttempt = now() + std::chrono::milliseconds(pause);
    // A timer set for a later attempt (a full disk's) does not hold back a sooner one.
    if ((!retryArmed_ || nextAttempt < retryArmedFor_) && schedule_ && schedule_->runAfter) {
        retryArmed_ = true;
        retryArmedFor_ = nextAttempt;
        schedule_->runAfter(pause, Event::retryDue);
    }
}

void WriteGroup::reconnectIfWanted() {
    if (!retry_.reconnectWanted()) {
        return;
    }
    if (reconnector_) {
        // What is prepared on the connection goes with it.
        room_.release();
        // Throws while the file still cannot be written: the group stays held back.
        reconnector_();
    }
    retry_.reconnected();
}

void WriteGroup::restore() {
    reconnectIfWanted();
    connection_.execute("BEGIN");
    open_ = true;
    openedAt_ = now();
    replay_.replay(journal_.size());
}

void WriteGroup::forgetJournal() {
    journal_.clear(keptJournalCapacity);
}

void WriteGroup::rollbackQuietly() {
    connection_.rollBackQuietly();
    open_ = false;
}

}  // namespace zqb
