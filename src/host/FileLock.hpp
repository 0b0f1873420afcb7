#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace zqb::host {

// An exclusive advisory lock (flock) on a lock file, or on a folder when the path names one, held for the
// object's lifetime. It serialises the read-modify-write of a shared file between threads and between
// processes of the same user. When the lock file cannot be opened, `isLocked()` is false and the caller goes
// on unlocked.
//
// The lock is shared with every process of the user, any of which may keep it (stopped, or stuck in a
// failing system call): it is waited for within `bound` only, and a wait that outlasts it throws `Held`,
// whose text names the file. The lock is released explicitly before its descriptor is closed, so that a
// close that fails never leaves it held by this process.
class FileLock {
public:
    static constexpr std::chrono::milliseconds defaultBound{1000};

    // The lock stayed with another process for the whole bound: a failure that may pass.
    class Held : public std::system_error {
    public:
        Held(const std::filesystem::path& lockFile, std::chrono::milliseconds bound);
    };

    explicit FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds bound = defaultBound);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool isLocked() const { return locked_; }

private:
    void release() noexcept;

    int fd_ = -1;
    bool locked_ = false;
};

// The lock of a shared file that is changed time after time (the keychain's, the vendor identifiers'). Once
// another process has kept it beyond the bound, each later try looks once instead of waiting the bound again,
// until the lock is had; the first try that finds it kept hands its reason to the caller, which says so once
// while it lasts. Not for several threads at once: its owner serialises the tries.
class RepeatedFileLock {
public:
    explicit RepeatedFileLock(std::filesystem::path lockFile) : lockFile_(std::move(lockFile)) {}

    // Takes the lock into `lock`; false, leaving `lock` empty, while another process keeps it. `firstKept` is
    // called with the reason on the first try that finds it kept since the lock was last had.
    template <typename FirstKept>
    bool take(std::optional<FileLock>& lock, FirstKept&& firstKept) {
        try {
            lock.emplace(lockFile_, kept_ ? std::chrono::milliseconds(0) : FileLock::defaultBound);
            kept_ = false;
            return true;
        } catch (const FileLock::Held& held) {
            if (!kept_) {
                kept_ = true;
                firstKept(held.what());
            }
            return false;
        }
    }

private:
    const std::filesystem::path lockFile_;
    bool kept_ = false;
};

}  // namespace zqb::host
