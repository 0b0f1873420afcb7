#pragma once

#include <cstdint>

namespace zqb {

class Connection;

// What keeps a transaction able to reach the file once the disk is full, so that what needs no room (a
// deletion) is never refused for want of it.
//
// In WAL mode a commit only appends to the write-ahead log; the pages it adds to the database reach the file
// at the next checkpoint, and a log is begun afresh only once a checkpoint has copied all of it. On a disk
// that filled meanwhile that checkpoint cannot grow the file, so the log can neither restart nor grow, and
// every later commit fails, deletions included. Two rules prevent it:
// - Before each commit the file is grown, through SQLite, to hold every page the transaction leaves (in
//   steps of `chunkBytes`, so that most commits find the room already there). A commit that would need room
//   the disk no longer has fails before it reaches the log, as on a full disk; every page a committed log
//   holds has its place in the file, so a checkpoint never needs room.
// - The log stays within a working size: it is checkpointed every `checkpointPages` pages, trimmed back to
//   `logLimitBytes` when one large commit took it beyond, and otherwise kept at its size from one launch to
//   the next, its room written over rather than given back and taken again. On a full disk, `restartLog`
//   checkpoints it so that the next commit writes over its beginning instead of growing it.
//
// Each member runs under the connection's serialisation.
class FileRoom {
public:
    explicit FileRoom(Connection& connection) : connection_(connection) {}

    static constexpr int chunkBytes = 64 * 1024;
    static constexpr int checkpointPages = 256;
    static constexpr int64_t logLimitBytes = 2 * 1024 * 1024;

    // Sets the connection's file and log up as said above.
    static void configure(Connection& connection);

    // Inside a write transaction, before its COMMIT: grows the file to hold the transaction's pages. Throws
    // `SQLiteError` with SQLITE_FULL when the disk refuses.
    void reserveForCommit();

    // Outside a transaction: copies the log into the file, so that the next commit begins it afresh and
    // writes over room it already has. Whether all of it was copied.
    bool restartLog() noexcept;

private:
    int64_t pageSize();

    Connection& connection_;
    int64_t pageSize_ = 0;
};

}  // namespace zqb
