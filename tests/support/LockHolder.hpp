#pragma once

#include <sys/types.h>

#include <filesystem>

namespace zqb::test {

// Another process (a child made with fork) that keeps an exclusive flock on a file for the object's
// lifetime, as another application of the user would keep the keychain's or a folder's lock.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& lockFile);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the child took the lock.
    bool holds() const { return holds_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool holds_ = false;
};

}  // namespace zqb::test
