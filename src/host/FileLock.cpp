#include "host/FileLock.hpp"

#include "foundation/QueueManager.hpp"
#include "host/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

namespace zqb::host {

FileLock::Held::Held(const std::filesystem::path& lockFile, std::chrono::milliseconds bound)
    : std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                        "the lock " + lockFile.string() + " stayed with another process for more than " +
                            std::to_string(bound.count()) + " ms") {}

FileLock::FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds bound) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd_ >= 0) {
        // Created under the umask, which may take bits the mode asks for.
        ::fchmod(fd_, kPrivateFileMode);
    } else if (errno == EISDIR) {
        // A folder is locked as it is: nothing is added to it.
        fd_ = ::open(lockFile.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        return;
    }
    // Polled: a blocking flock could never be given up.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    std::optional<QueueManager::FailureWait> waiting;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (errno != EWOULDBLOCK || now >= deadline) {
            break;
        }
        // Time the income queue spends here is a failure's, which a stopping call does not wait out.
        if (!waiting) {
            waiting.emplace();
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    const bool held = errno == EWOULDBLOCK;
    release();
    if (held) {
        throw Held(lockFile, bound);
    }
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() noexcept {
    if (fd_ < 0) {
        return;
    }
    // Unlocked first: a close that fails may leave the descriptor, and the lock with it, in place.
    if (locked_) {
        ::flock(fd_, LOCK_UN);
        locked_ = false;
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace zqb::host
