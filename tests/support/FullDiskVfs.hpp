#pragma once

#include <cstddef>
#include <functional>

namespace zqb::test {

// SQLite's default file system with a switch that fills the disk: while it is on, every write to a file
// (the database, its write-ahead log) fails as on a full disk, with SQLITE_FULL; reads go on. It also counts
// the syncs SQLite asks for, and has switches for other failures that pass: writes that fail with another
// code, locks of the shared index that fail (every transaction then fails), and databases that open
// read-only as SQLite opens them when opening for writing fails. It is the default file system for its
// lifetime, so every connection opened meanwhile goes through it. One at a time.
class FullDiskVfs {
public:
    FullDiskVfs();
    ~FullDiskVfs();
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

    void setFull(bool full);
    // The next `count` writes fail with `code` (an SQLite result code such as SQLITE_IOERR_WRITE).
    void failNextWrites(std::size_t count, int code);
    // From now on every `nth` write fails with `code`; 0 stops it.
    void failEveryNthWrite(std::size_t nth, int code);
    // While not 0, every lock of the shared index fails with `code`.
    void setLockFailure(int code);
    // The next `count` locks of the shared index fail with `code`.
    void failNextLocks(std::size_t count, int code);
    // While on, a database file is opened read-only.
    void setOpenReadOnly(bool readOnly);
    // Databases opened read-only since construction.
    std::size_t readOnlyOpens() const;
    // Writes refused since construction.
    std::size_t refusedWrites() const;
    // Syncs of a file (with the folder's, when SQLite adds it) since construction.
    std::size_t syncs() const;
    // Runs `hook` with the file's path before each write to a file, on the writing thread; set it before
    // any connection is opened.
    void setBeforeWrite(std::function<void(const char* path)> hook);
};

}  // namespace zqb::test
