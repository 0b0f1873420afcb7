#include "host/ProcessPlace.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace zqb::host {

namespace {

// Read once: neither changes while the process runs (a process never moves to another pid namespace, and
// a fork's child stays in its parent's).
std::string readBootId() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!std::getline(file, id) || id.find_first_of(": \t") != std::string::npos) {
        return {};
    }
    return id;
}

std::string readPidNamespace() {
    struct stat found {};
    if (::stat("/proc/self/ns/pid", &found) != 0) {
        return {};
    }
    return std::to_string(found.st_ino);
}

}  // namespace

int64_t ProcessPlace::processId() const {
    return ::getpid();
}

std::string ProcessPlace::bootId() const {
    static const std::string id = readBootId();
    return id;
}

std::string ProcessPlace::pidNamespace() const {
    static const std::string id = readPidNamespace();
    return id;
}

std::optional<int64_t> ProcessPlace::millisecondsSinceBoot() const {
    // Asked of the kernel itself: a library the host preloads to shift the process's clocks (to test it
    // at another date) shifts the C library's boot clock as well, and would make every other process's
    // claims look old at once.
    timespec now{};
    if (::syscall(SYS_clock_gettime, CLOCK_BOOTTIME, &now) != 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool ProcessPlace::hasEnded(int64_t processId) const {
    if (processId <= 0 || processId != static_cast<pid_t>(processId)) {
        return false;
    }
    return ::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
}

}  // namespace zqb::host
