#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zqb::host {

// Where this process runs, as the other processes of the machine that share a folder with it can tell: the
// boot it runs in, its process-id namespace, and a clock of that boot.
class ProcessPlaceProtocol {
public:
    virtual ~ProcessPlaceProtocol() = default;
    // The process's id, as its own namespace numbers it.
    virtual int64_t processId() const = 0;
    // Which boot of the machine this is, or empty when the system does not tell.
    virtual std::string bootId() const = 0;
    // Which process-id namespace this process is in, or empty when the system does not tell: processes of
    // one namespace see each other's ids, and only they.
    virtual std::string pidNamespace() const = 0;
    // Milliseconds since the boot began, on a clock every process of the boot reads alike and that setting
    // the date does not move; nothing when it cannot be read.
    virtual std::optional<int64_t> millisecondsSinceBoot() const = 0;
    // Whether the process with this id in this process's namespace has ended. A process id used again since
    // is taken for the one that ended.
    virtual bool hasEnded(int64_t processId) const = 0;
};

// Linux: /proc/sys/kernel/random/boot_id, the inode of /proc/self/ns/pid, CLOCK_BOOTTIME and `kill(pid, 0)`.
class ProcessPlace final : public ProcessPlaceProtocol {
public:
    int64_t processId() const override;
    std::string bootId() const override;
    std::string pidNamespace() const override;
    std::optional<int64_t> millisecondsSinceBoot() const override;
    bool hasEnded(int64_t processId) const override;
};

}  // namespace zqb::host
