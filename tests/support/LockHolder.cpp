#include "support/LockHolder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace zqb::test {

LockHolder::LockHolder(const std::filesystem::path& lockFile) {
    int held[2];
    int release[2];
    if (::pipe2(held, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(held[0]);
        ::close(held[1]);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        // Only calls that are safe after a fork of a threaded process. Its copy of the release's end is
        // closed, or it would never see the parent close its own.
        ::close(release[1]);
        ::close(held[0]);
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        [[maybe_unused]] const auto written = ::write(held[1], &taken, 1);
        char byte = 0;
        // Until the parent closes its end, or ends.
        [[maybe_unused]] const auto read = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    release_ = release[1];
    char taken = 0;
    holds_ = child_ > 0 && ::read(held[0], &taken, 1) == 1 && taken == 1;
    ::close(held[0]);
}

LockHolder::~LockHolder() {
    if (release_ >= 0) {
        ::close(release_);
    }
    if (child_ > 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
}

}  // namespace zqb::test
