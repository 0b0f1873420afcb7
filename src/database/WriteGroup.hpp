#pragma once

#include "database/FileRoom.hpp"
#include "database/JournalReplay.hpp"
#include "database/SQLiteValue.hpp"
#include "database/WriteJournal.hpp"
#include "database/WriteRetry.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zqb {

class Connection;

// The transaction that the writes of a burst share, so that a burst costs one commit instead of one per
// row, and what keeps that sharing from losing anything.
//
// Every statement that changed the file inside the group is journaled, in a form that repeats it exactly (an
// insert with the row id it was given), until the group is committed. SQLite rolls a whole transaction back
// when its COMMIT fails (a full disk, an I/O error) and when a statement fails for such a reason; the
// journaled writes then run again in a new transaction (`JournalReplay`). A failure therefore loses at most
// the statement that failed, and what the callers hold is what the file will hold. The transaction stays in
// memory until its commit (the connection does not spill it into the file), so the statements inside it
// never fail for lack of space.
//
// A group opens with the first write made on the writer queue and is committed by the first of:
// - an operation posted on the writer queue when the group opened, which runs once that queue has caught up
//   with what was waiting then;
// - the next write once the group is `windowMilliseconds` old, or a timer at that age when nothing writes;
// - `mostWritesPerGroup` writes;
// - the provider closing.
// A commit that fails is logged once (until one succeeds again), and tried again by the first of those after
// a pause (`WriteRetry`), or by the first write once the pause is over, the group going in smaller pieces at
// each failure that is not a full disk's (and in larger ones again as they pass: a journal held back for long
// is made again in time linear in its writes). At the close the attempt is final.
//
// A commit refused for want of room (a full disk, see `FileRoom`) is tried once more at once, after the log
// was begun afresh where it could be; and before that the group's writes that stand apart (deletions whose
// effect holds whatever the writes before them did, such as a report the gateway accepted) are committed
// alone, ahead of the inserts that need the room: deleting needs none, so they leave the file even while the
// disk stays full.
//
// A statement that fails for a passing reason is not lost either: the group is rolled back and the write
// joins the journal as one still to be made. Until the next attempt the group's writes wait in the journal,
// not in the connection ("held back"), and every new write joins them there: the caller has its answer at
// once, as for any write. While they wait, a read of a table they change cannot show them, and is refused
// at once rather than made on a file that lacks them (`readable`); reads never bring the group back, which
// would need the file's write lock. What the journal takes is told to its account, so that memory held for
// a failure that lasts counts where the library bounds what it keeps.
//
// Writes made off the writer queue join an open group; with none open they commit on their own, in a
// transaction of their own that gets the same care as a group and the same second attempt.
//
// Every member runs under the connection's serialisation.
class WriteGroup {
public:
    // A statement that changed the file, in the form that repeats its effect: one entry of the journal.
    using JournaledWrite = WriteJournal::Write;
    // Repeats a journaled write on the connection; throws as the statement does.
    using Replayer = JournalReplay::Replayer;
    // Opens the connection again; throws when it still cannot write.
    using Reconnector = std::function<void()>;

    enum class Event {
        caughtUp,     // on the writer queue, behind what was waiting when the group opened
        windowCheck,  // on a timer thread, at the group's age limit
        retryDue,     // on a timer thread, when a failed commit may be tried again
        retry,        // on the writer queue, posted by `retryDue`
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Schedule {
        std::function<bool()> onWriterQueue;
        // Delivers `event` to `handle` on the writer queue, behind the operations waiting there.
        std::function<void(Event)> post;
        // Delivers `event` to `handle` after `delayMs`, on a thread that is not the writer queue.
        std::function<void(int64_t delayMs, Event)> runAfter;
        Clock now = [] { return std::chrono::steady_clock::now(); };
        int64_t windowMilliseconds = defaultWindowMilliseconds;
        // When valid, the first commit waits until it is ready, on whichever thread makes it: the group
        // reaches the file only then. Let go once ready.
        std::shared_future<void> heldUntil;
        // Runs on the writer queue right before a group is committed there.
        std::function<void()> beforeCommit;
        // On the writer queue: a number of the operation under way, the same for all its writes. A group
        // committed in pieces keeps each operation's writes in one piece.
        std::function<uint64_t()> operation;
    };

    static constexpr int64_t defaultWindowMilliseconds = 100;
    // How long `flush` goes on trying a group that keeps failing for a passing reason other than a full disk,
    // with short pauses in between, before it leaves the group to its next attempt: the caller (a stopping
    // call) wants the group in the file before the process may end, but must not wait on a failure.
    static constexpr int64_t flushMilliseconds = 1000;
    // The journal's room kept from one group to the next, in writes. A backlog's group journals thousands,
    // and the room they took goes back once it is committed.
    static constexpr std::size_t keptJournalCapacity = 256;
    // A group is committed once it holds this many writes, however young. SQLite keeps every page a group
    // dirties until its commit (nothing spills to the file before it), in the writing thread's heap: a group
    // of a whole burst grew that heap by megabytes, which stayed held there once freed, between blocks still
    // in use. A commit in the write-ahead log costs little (no sync), and the file holds a burst sooner.
    static constexpr std::size_t mostWritesPerGroup = 1000;

    WriteGroup(Connection& connection, Replayer replayer, Reconnector reconnector = {},
               WriteJournal::Account account = {});

    // Without a schedule every write commits on its own.
    void setSchedule(Schedule schedule);
    // Runs after each commit that brought every write made so far to the file, outside any transaction.
    void setAfterCommit(std::function<void()> afterCommit) { committed_ = std::move(afterCommit); }
    // Where the memory the journal takes is told (see `WriteJournal::Account`).
    void setAccount(WriteJournal::Account account) { journal_.setAccount(std::move(account)); }

    // Before a write: brings back a group that SQLite rolled back, opens one on the writer queue, and makes
    // sure its commit is posted there. False when the group's writes are held back: the write is then not
    // run but held back with them (`addHeldBack`). Throws when a lost group cannot be brought back; the
    // write must then not run.
    bool beforeWrite();
    // A statement of the current write is about to run; journaled while a group is open, so that no room
    // has to be found once it has run. `shape` gives what the journal keeps besides the text, the values and
    // the row id. The index of the entry, for an insert to set its row id.
    std::optional<std::size_t> journal(std::shared_ptr<const std::string> sql,
                                       std::span<const OptionalSQLiteValue> values,
                                       std::optional<int64_t> rowId, const JournaledWrite& shape);
    std::optional<std::size_t> journal(const JournaledWrite& entry) {
        return journal(entry.sql, entry.values, std::nullopt, entry);
    }
    void setJournaledRowId(std::size_t index, int64_t rowId) { journal_.setLastInteger(index, rowId); }
    // Whether a write that failed for a passing reason, or found the group held back, may wait in the
    // journal instead of failing: only where a schedule brings the group back later.
    bool canHoldBack() const { return schedule_.has_value() && !closed_; }
    // The group is rolled back, as SQLite may have done already, after a failure that may pass (`error`, its
    // result code `code`), and held back: its writes are made again at the next attempt. Logged once.
    void holdBack(int code, const std::exception& error, const char* prefix);
    // Adds a write that has not run to a held-back group.
    void addHeldBack(std::shared_ptr<const std::string> sql, std::span<const OptionalSQLiteValue> values,
                     std::optional<int64_t> rowId, const JournaledWrite& shape) {
        journal_.add(std::move(sql), values, rowId, shape, unit());
    }
    bool isHeldBack() const { return !open_ && !journal_.empty() && retry_.failing(); }
    // The write is complete: commits the group when it has reached its age limit.
    void afterWrite();
    // The write failed: forgets what it journaled (its own statements were undone with it), and notices when
    // SQLite rolled the whole group back.
    void failedWrite(std::size_t journaledBefore);
    std::size_t journaled() const { return journal_.size(); }
    std::size_t journalCapacity() const { return journal_.capacity(); }

    // Whether a read of `table` shows every write reported done to it: false while writes that change it
    // wait in the journal, out of the connection; `table` empty: whether every table shows them. Never waits,
    // and never brings the group back.
    bool readable(const std::string& table);
    // A read was refused: said once while the writes keep waiting. `true` when this refusal was the one said.
    bool noteRefusedRead() { return !std::exchange(readRefusalLogged_, true); }
    // The writes that are not in the file yet, by table: in the open group, or waiting in the journal.
    std::span<const WriteJournal::TableWrites> writesNotInFile() const { return journal_.tables(); }

    void handle(Event event);

    // Commits what is open now, also while a failed commit waits for its next attempt; a group that keeps
    // failing for a passing reason other than a full disk is tried again for `patience` at most.
    void flush(int64_t patience = flushMilliseconds);
    // Outside a group: runs `work` (one write) in a transaction of its own and commits it, once more after
    // the log was begun afresh when the commit lacked room. Throws as the last attempt failed; nothing of
    // `work` is in the file then.
    // `writtenBytes`, when given, is what the work's statements bound, read once it has run (see
    // `FileRoom::reserveForCommit`).
    void commitAlone(const std::function<void()>& work, const std::size_t* writtenBytes = nullptr);
    // Commits what is open, once, when the provider closes. A commit that fails is final: the group is
    // rolled back, so that the file keeps what it held before it, and one ERROR names how many writes were
    // lost.
    void close();

    bool isOpen() const { return open_; }
    // What keeps the file's room, for the writes that run beside the groups.
    FileRoom& room() { return room_; }
    bool isFailing() const { return retry_.failing(); }
    // SQLite's result code of the last failure while they keep failing.
    int lastFailure() const { return retry_.lastFailure(); }

private:
    // Whether the group's writes wait in the journal until the next attempt is due.
    bool waitsForAttempt() const;
    // Notices that SQLite rolled the group's transaction back after a failure.
    void noticeRollback();
    // The last failure was a full disk's, and the disk is still short of room: not one that passes at once.
    bool diskIsFull() const;
    // A group that keeps failing for a reason other than a full disk or a lock another process keeps (a write
    // refused now and then) is committed in pieces.
    bool goesInPieces() const;
    // The unit a write made now belongs to: the writer queue's operation, or one of its own elsewhere.
    uint64_t unit();
    // After a failure: notes it, runs `meanwhile`, and arms a timer for the next attempt (which may throw).
    void scheduleRetry(int code, std::chrono::steady_clock::time_point started,
                       const std::function<void()>& meanwhile = {});
    bool onWriterQueue() const;
    std::chrono::steady_clock::time_point now() const;
    void open();
    void commit();
    // Commits the journal in pieces (see `goesInPieces`), the group's transaction rolled back first.
    void commitInPieces();
    // Commits the open group, or the journal brought back first. Whether there was a group to commit.
    bool commitOpen();
    // After a commit that lacked room: see the class comment. `inPieces`: the commit went in pieces. Whether
    // the group reached the file.
    bool commitAfterMakingRoom(bool inPieces);
    void commitFailed(const std::exception& error, std::chrono::steady_clock::time_point started);
    // The commit of `writes` passed.
    void succeeded(std::size_t writes);
    void restore();
    // Opens the connection again when the failures said it cannot write.
    void reconnectIfWanted();
    void rollbackQuietly();
    // Empties the journal, beyond `keptJournalCapacity` with its room.
    void forgetJournal();
    void armWindow(int64_t delayMs);

    Connection& connection_;
    FileRoom room_;
    Reconnector reconnector_;
    std::optional<Schedule> schedule_;
    // What the open group wrote, in order, to be repeated if SQLite rolls the group back.
    WriteJournal journal_;
    JournalReplay replay_;
    WriteRetry retry_;
    // A transaction of ours is open on the connection.
    bool open_ = false;
    std::chrono::steady_clock::time_point openedAt_{};
    bool commitPosted_ = false;
    bool windowArmed_ = false;
    bool failureLogged_ = false;
    // A refused read was said since the writes began to wait.
    bool readRefusalLogged_ = false;
    // Writes of the journal that the last attempt committed apart.
    std::size_t committedApart_ = 0;
    bool retryArmed_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point retryArmedFor_{};
    // Units of writes made off the writer queue, each its own.
    uint64_t offQueueUnits_ = 0;
    std::function<void()> committed_;
};

}  // namespace zqb
