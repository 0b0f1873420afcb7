#pragma once

#include <cstddef>

namespace zqb::test {

// Makes the system calls through which SQLite writes files (write, pwrite, ftruncate, fallocate) fail with
// EIO while it is on, as a shim preloaded into the process would for a failing card: the write-ahead log,
// the database and the index the connections share alike. A connection opened meanwhile cannot set up that
// index, so that its reads fail too. Reads and everything outside SQLite go on. Installed in SQLite's own
// file system for its lifetime; make it before the connections it is to reach are in use. One at a time.
class FailingFileWrites {
public:
    FailingFileWrites();
    ~FailingFileWrites();
    FailingFileWrites(const FailingFileWrites&) = delete;
    FailingFileWrites& operator=(const FailingFileWrites&) = delete;

    void setFailing(bool failing);
    // The calls refused since construction.
    std::size_t refused() const;
};

}  // namespace zqb::test
