#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

struct sqlite3_stmt;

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
// - The log stays within a working size that the disk can afford: it is checkpointed once it holds a
//   sixteenth of the room the disk had when the file was opened (`checkpointPagesFor`: at least 256 KiB, and
//   at most SQLite's usual 4 MB, where every checkpoint's syncs cost least), trimmed back to twice that when
//   one large commit took it beyond, and otherwise kept at its size from one launch to the next, its room
//   written over rather than given back and taken again. On a full disk, `restartLog` checkpoints it so
//   that the next commit writes over its beginning instead of growing it.
//
// Each member runs under the connection's serialisation.
class FileRoom {
public:
    explicit FileRoom(Connection& connection) : connection_(connection) {}
    ~FileRoom() { release(); }
    FileRoom(const FileRoom&) = delete;
    FileRoom& operator=(const FileRoom&) = delete;

    static constexpr int chunkBytes = 64 * 1024;
    static constexpr int64_t fewestCheckpointPages = 64;
    static constexpr int64_t mostCheckpointPages = 1000;

    // Sets the connection's file and log up as said above.
    static void configure(Connection& connection);
    // The pages the log gathers before a checkpoint, on a disk with `freeBytes` of room, in pages of
    // `pageSize` bytes.
    static int64_t checkpointPagesFor(uint64_t freeBytes, int64_t pageSize);

    // Inside a write transaction, before its COMMIT: grows the file to hold the transaction's pages. Throws
    // `SQLiteError` with SQLITE_FULL when the disk refuses.
    // `writtenBytes`, when known, is what the transaction's statements bound at most: while the pages it can
    // have added at most still fit the room made sure of, the file's page count is not asked for (a pragma
    // that cost a write on its own as much as its statement).
    void reserveForCommit(std::optional<std::size_t> writtenBytes = std::nullopt);
    // Finalizes what it keeps prepared on the connection, before the connection closes.
    void release() noexcept;

    // Whether the file's disk has at least `bytes` free for this user.
    bool hasRoomFor(int64_t bytes) const noexcept;
    // Free room beyond which a write refused for want of room was refused once, not by a full disk.
    static constexpr int64_t roomyBytes = 16 * chunkBytes;

    // Outside a transaction: copies the log into the file, so that the next commit begins it afresh and
    // writes over room it already has. Whether all of it was copied.
    bool restartLog() noexcept;
    // Runs `work` (one write) in a transaction of its own and commits it, once more after the log was begun
    // afresh when the commit lacked room. Throws as the last attempt failed; nothing of `work` is in the file
    // then. `writtenBytes`, when given, is what the work's statements bound, read once it has run.
    void commitAlone(const std::function<void()>& work, const std::size_t* writtenBytes);
    // Whether a commit failed for want of room in the file or its log: the disk is full. SQLite names some
    // of these failures I/O errors.
    static bool lacksRoom(const std::exception& error);

private:
    // Commits that trust the size last made sure of, before the file's size is looked at again (a rebuild of
    // the file, by this connection or another process's, may have made it shorter).
    static constexpr int trustedCommits = 64;

    int64_t pageSize();
    int64_t pageCount();
    // Whether the file still has the size last made sure of: a checkpoint cuts it to its pages once they were
    // given back (`FileShrink`), by this process or another. Asks the system, not SQLite.
    bool stillEnsured() const noexcept;

    Connection& connection_;
    int64_t pageSize_ = 0;
    // "PRAGMA page_count", prepared once: it runs before every commit.
    sqlite3_stmt* pageCount_ = nullptr;
    // The file holds at least this many bytes, as made sure of `trusted_` commits ago.
    int64_t ensuredBytes_ = 0;
    int trusted_ = 0;
    // The page count last read, and the pages the commits since may have added at most.
    int64_t knownPages_ = 0;
    int64_t pagesSinceKnown_ = 0;
};

}  // namespace zqb
