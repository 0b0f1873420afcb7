/*
 * While a FailingFileWrites object exists, the write-like system calls of SQLite's unix file
 * system are replaced with wrappers, and setFailing decides whether they fail with EIO or pass
 * through to the saved real calls. refused counts the calls that were refused. Only one object may
 * exist at a time, and its destructor puts every call back to its default.
 */
#include "support/FailingFileWrites.hpp"

#include <sqlite3.h>
#include <sys/types.h>

#include <cerrno>
#include <stdexcept>

namespace zqb::test {
namespace {

// These are atomic because the wrappers run on whatever thread SQLite writes from.
std::atomic<bool> installed{false};
std::atomic<bool> failing{false};
std::atomic<std::size_t> refusedCalls{0};

// Filled in by the constructor; a null one belongs to a call that was not replaced, so its wrapper
// is never reached.
sqlite3_syscall_ptr realWrite = nullptr;
sqlite3_syscall_ptr realPwrite = nullptr;
sqlite3_syscall_ptr realPwrite64 = nullptr;
sqlite3_syscall_ptr realFtruncate = nullptr;
sqlite3_syscall_ptr realFallocate = nullptr;

bool refuse() {
    if (!failing.load()) {
        return false;
    }
    refusedCalls.fetch_add(1);
    // Setting errno as a real failed call would lets SQLite take it for an I/O error.
    errno = EIO;
    return true;
}

ssize_t failingWrite(int fd, const void* bytes, size_t count) {
    return refuse() ? -1
                    : reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(realWrite)(fd, bytes, count);
}
ssize_t failingPwrite(int fd, const void* bytes, size_t count, off_t offset) {
    return refuse() ? -1
                    : reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(realPwrite)(
                          fd, bytes, count, offset);
}
ssize_t failingPwrite64(int fd, const void* bytes, size_t count, off_t offset) {
    return refuse() ? -1
                    : reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(realPwrite64)(
                          fd, bytes, count, offset);
}
int failingFtruncate(int fd, off_t length) {
    return refuse() ? -1 : reinterpret_cast<int (*)(int, off_t)>(realFtruncate)(fd, length);
}
// posix_fallocate answers its error instead of setting errno.
int failingFallocate(int fd, off_t offset, off_t length) {
    return refuse() ? EIO : reinterpret_cast<int (*)(int, off_t, off_t)>(realFallocate)(fd, offset, length);
}

struct Replacement {
    const char* name;
    sqlite3_syscall_ptr* real;
    sqlite3_syscall_ptr failing;
};

// The names must match the system call names SQLite's unix file system knows.
const Replacement replacements[] = {
    {"write", &realWrite, reinterpret_cast<sqlite3_syscall_ptr>(&failingWrite)},
    {"pwrite", &realPwrite, reinterpret_cast<sqlite3_syscall_ptr>(&failingPwrite)},
    {"pwrite64", &realPwrite64, reinterpret_cast<sqlite3_syscall_ptr>(&failingPwrite64)},
    {"ftruncate", &realFtruncate, reinterpret_cast<sqlite3_syscall_ptr>(&failingFtruncate)},
    {"fallocate", &realFallocate, reinterpret_cast<sqlite3_syscall_ptr>(&failingFallocate)},
};

sqlite3_vfs& unixFiles() {
    sqlite3_vfs* files = sqlite3_vfs_find("unix");
    // Version 3 is the first sqlite3_vfs version with xGetSystemCall and xSetSystemCall.
    if (files == nullptr || files->iVersion < 3) {
        throw std::logic_error("SQLite has no unix file system whose system calls can be replaced");
    }
    return *files;
}

}  // namespace

FailingFileWrites::FailingFileWrites() {
    // exchange sets the flag and returns the old value, so a second object throws before it
    // touches SQLite.
    if (installed.exchange(true)) {
        throw std::logic_error("one FailingFileWrites at a time");
    }
    failing = false;
    refusedCalls = 0;
    sqlite3_vfs& files = unixFiles();
    for (const Replacement& replacement : replacements) {
        // A call this build of SQLite does not make is left alone.
        *replacement.real = files.xGetSystemCall(&files, replacement.name);
        if (*replacement.real != nullptr) {
            files.xSetSystemCall(&files, replacement.name, replacement.failing);
        }
    }
}

FailingFileWrites::~FailingFileWrites() {
    failing = false;
    sqlite3_vfs& files = unixFiles();
    // Every call back to its default.
    files.xSetSystemCall(&files, nullptr, nullptr);
    installed = false;
}

void FailingFileWrites::setFailing(bool value) {
    // Each wrapper reads the flag on every call, so a change applies from the next write on.
    failing = value;
}

std::size_t FailingFileWrites::refused() const {
    return refusedCalls.load();
}

}  // namespace zqb::test
