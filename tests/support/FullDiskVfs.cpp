/*
 * Registers a wrapper VFS as SQLite's default. Its open places a File header in front of the real
 * default VFS's file object, and every method forwards to the real one unless a file-scope atomic
 * switch intervenes. Each write passes the optional beforeWrite hook, then the full switch, the
 * failing-write countdown and the every-nth counter, in that order. Shared-memory lock requests
 * check a standing code, then a countdown. The setters only store into those atomics, so they take
 * effect on any thread at once; the constructor resets them, and a non-null `real` marks a live
 * instance.
 */
#include "support/FullDiskVfs.hpp"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <utility>

namespace zqb::test {
namespace {

std::atomic<bool> full{false};
// Countdown of writes still to refuse; each refused write takes one, and 0 means off.
std::atomic<std::size_t> failingWrites{0};
std::atomic<std::size_t> everyNthWrite{0};
// Counts only the writes that reach the every-nth check; writes refused earlier are not counted.
std::atomic<std::size_t> writesCounted{0};
std::atomic<int> failingWriteCode{0};
std::atomic<int> lockFailure{0};
std::atomic<std::size_t> failingLocks{0};
std::atomic<int> failingLockCode{0};
std::atomic<bool> openReadOnly{false};
std::atomic<std::size_t> readOnlyOpened{0};
// Writes refused by any of the three write switches; lock failures are not counted here.
std::atomic<std::size_t> refused{0};
std::atomic<std::size_t> synced{0};
sqlite3_vfs* real = nullptr;
// A plain std::function that writer threads read without a lock, which is why it must be set
// before connections open.
std::function<void(const char*)> beforeWrite;

// Our file object, followed in the same allocation by the real file system's own.
struct File {
    // First member, so the sqlite3_file* that SQLite passes in can be cast back to File*.
    sqlite3_file base;
    // Points just past this struct in the same block, where the real VFS's file object lives.
    sqlite3_file* inner;
    // Lives as long as the file is open (SQLite's names do, and so must the caller's).
    const char* name;
};

sqlite3_file* inner(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->inner;
}

const sqlite3_io_methods& methods(sqlite3_file* file) {
    return *inner(file)->pMethods;
}

// Version 3 table; its last two entries are xFetch and xUnfetch.
const sqlite3_io_methods ioMethods = {
    3,
    [](sqlite3_file* file) { return methods(file).xClose(inner(file)); },
    [](sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
        return methods(file).xRead(inner(file), buffer, amount, offset);
    },
    [](sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
        if (beforeWrite) {
            const char* const name = reinterpret_cast<File*>(file)->name;
            // Runs before any refusal, so the hook also sees writes that go on to fail; a null
            // name reaches it as "".
            beforeWrite(name == nullptr ? "" : name);
        }
        if (full.load()) {
            ++refused;
            return SQLITE_FULL;
        }
        for (std::size_t left = failingWrites.load(); left > 0;) {
            // On failure compare_exchange_weak reloads `left`, so concurrent writers each take a
            // distinct unit and exactly the set count of writes fail.
            if (failingWrites.compare_exchange_weak(left, left - 1)) {
                ++refused;
                return failingWriteCode.load();
            }
        }
        // With nth 3, writesCounted reaches 3 on the third counted write, so that one fails, then
        // the sixth, and so on.
        if (const std::size_t nth = everyNthWrite.load(); nth != 0 && ++writesCounted % nth == 0) {
            ++refused;
            return failingWriteCode.load();
        }
        return methods(file).xWrite(inner(file), buffer, amount, offset);
    },
    [](sqlite3_file* file, sqlite3_int64 size) { return methods(file).xTruncate(inner(file), size); },
    [](sqlite3_file* file, int flags) {
        // Counted before forwarding, so a sync that fails in the real VFS is still counted.
        ++synced;
        return methods(file).xSync(inner(file), flags);
    },
    [](sqlite3_file* file, sqlite3_int64* size) { return methods(file).xFileSize(inner(file), size); },
    [](sqlite3_file* file, int lock) { return methods(file).xLock(inner(file), lock); },
    [](sqlite3_file* file, int lock) { return methods(file).xUnlock(inner(file), lock); },
    [](sqlite3_file* file, int* result) { return methods(file).xCheckReservedLock(inner(file), result); },
    [](sqlite3_file* file, int op, void* argument) {
        return methods(file).xFileControl(inner(file), op, argument);
    },
    [](sqlite3_file* file) { return methods(file).xSectorSize(inner(file)); },
    [](sqlite3_file* file) { return methods(file).xDeviceCharacteristics(inner(file)); },
    [](sqlite3_file* file, int page, int size, int extend, void volatile** memory) {
        return methods(file).xShmMap(inner(file), page, size, extend, memory);
    },
    [](sqlite3_file* file, int offset, int count, int flags) {
        // Letting go of a lock never fails: SQLite would keep it.
        if ((flags & SQLITE_SHM_LOCK) != 0) {
            // The standing code is checked first, so while it is set the countdown is not
            // consumed.
            if (const int code = lockFailure.load(); code != 0) {
                return code;
            }
            for (std::size_t left = failingLocks.load(); left > 0;) {
                if (failingLocks.compare_exchange_weak(left, left - 1)) {
                    return failingLockCode.load();
                }
            }
        }
        return methods(file).xShmLock(inner(file), offset, count, flags);
    },
    [](sqlite3_file* file) { methods(file).xShmBarrier(inner(file)); },
    [](sqlite3_file* file, int deleteFlag) { return methods(file).xShmUnmap(inner(file), deleteFlag); },
    // No memory-mapped reads: every page goes through xRead.
    [](sqlite3_file*, sqlite3_int64, int, void** page) {
        *page = nullptr;
        return SQLITE_OK;
    },
    [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* ours = reinterpret_cast<File*>(file);
    ours->inner = reinterpret_cast<sqlite3_file*>(ours + 1);
    // Left null until the real open sets up its object, so after a failed open SQLite has nothing
    // to close.
    ours->base.pMethods = nullptr;
    ours->name = name;
    // Only main database files are affected. For example, READWRITE|CREATE|MAIN_DB becomes
    // READONLY|MAIN_DB; journal and WAL files open as asked.
    if (openReadOnly.load() && (flags & SQLITE_OPEN_MAIN_DB) != 0 && (flags & SQLITE_OPEN_READWRITE) != 0) {
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        ++readOnlyOpened;
    }
    const int result = real->xOpen(real, name, ours->inner, flags, outFlags);
    if (ours->inner->pMethods != nullptr) {
        ours->base.pMethods = &ioMethods;
    }
    return result;
}

// szOsFile and mxPathname are filled in by the constructor from the real VFS; the three trailing
// nulls offer no system-call overrides.
sqlite3_vfs vfs = {
    3,
    0,
    0,
    nullptr,
    "zqb-full-disk",
    nullptr,
    &open,
    [](sqlite3_vfs*, const char* name, int syncDir) { return real->xDelete(real, name, syncDir); },
    [](sqlite3_vfs*, const char* name, int flags, int* result) {
        return real->xAccess(real, name, flags, result);
    },
    [](sqlite3_vfs*, const char* name, int size, char* out) {
        return real->xFullPathname(real, name, size, out);
    },
    [](sqlite3_vfs*, const char* name) { return real->xDlOpen(real, name); },
    [](sqlite3_vfs*, int size, char* message) { real->xDlError(real, size, message); },
    [](sqlite3_vfs*, void* handle, const char* symbol) { return real->xDlSym(real, handle, symbol); },
    [](sqlite3_vfs*, void* handle) { real->xDlClose(real, handle); },
    [](sqlite3_vfs*, int size, char* out) { return real->xRandomness(real, size, out); },
    [](sqlite3_vfs*, int microseconds) { return real->xSleep(real, microseconds); },
    [](sqlite3_vfs*, double* now) { return real->xCurrentTime(real, now); },
    [](sqlite3_vfs*, int size, char* message) { return real->xGetLastError(real, size, message); },
    [](sqlite3_vfs*, sqlite3_int64* now) { return real->xCurrentTimeInt64(real, now); },
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

FullDiskVfs::FullDiskVfs() {
    if (real != nullptr) {
        throw std::logic_error("one FullDiskVfs at a time");
    }
    real = sqlite3_vfs_find(nullptr);
    // Room for our header plus the real VFS's file object, which open places right after it.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    // Resets switches and counters so each instance starts clean. writesCounted is zeroed by
    // failEveryNthWrite instead.
    full = false;
    refused = 0;
    synced = 0;
    failingWrites = 0;
    everyNthWrite = 0;
    lockFailure = 0;
    failingLocks = 0;
    openReadOnly = false;
    readOnlyOpened = 0;
    // The 1 makes this the default VFS, so connections opened without naming a VFS use it.
    sqlite3_vfs_register(&vfs, 1);
}

FullDiskVfs::~FullDiskVfs() {
    // Switches go off first, so writes still under way pass through to the real VFS.
    full = false;
    failingWrites = 0;
    everyNthWrite = 0;
    lockFailure = 0;
    failingLocks = 0;
    openReadOnly = false;
    sqlite3_vfs_unregister(&vfs);
    beforeWrite = nullptr;
    // Cleared last, which lets the next instance be constructed.
    real = nullptr;
}

void FullDiskVfs::setFull(bool value) {
    full = value;
}

void FullDiskVfs::failNextWrites(std::size_t count, int code) {
    // The code is stored before the count, so a writer that sees the new count reads the new code.
    failingWriteCode = code;
    failingWrites = count;
}

void FullDiskVfs::failEveryNthWrite(std::size_t nth, int code) {
    failingWriteCode = code;
    // Zeroed before nth is set, so the first failure comes exactly at the nth write after this
    // call.
    writesCounted = 0;
    everyNthWrite = nth;
}

void FullDiskVfs::setLockFailure(int code) {
    lockFailure = code;
}

void FullDiskVfs::failNextLocks(std::size_t count, int code) {
    // Same order as failNextWrites: code first, then count.
    failingLockCode = code;
    failingLocks = count;
}

void FullDiskVfs::setOpenReadOnly(bool readOnly) {
    openReadOnly = readOnly;
}

std::size_t FullDiskVfs::readOnlyOpens() const {
    return readOnlyOpened.load();
}

std::size_t FullDiskVfs::refusedWrites() const {
    return refused.load();
}

std::size_t FullDiskVfs::syncs() const {
    return synced.load();
}

void FullDiskVfs::setBeforeWrite(std::function<void(const char* path)> hook) {
    beforeWrite = std::move(hook);
}

}  // namespace zqb::test
