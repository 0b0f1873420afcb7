#pragma once

#include <atomic>
#include <cstdint>

namespace zqb {

// The calls that the host's threads made while their memory was short and that were dropped for it, across
// all of those threads. Memory short for one call is short for the calls right behind it, on every thread:
// one ERROR for each would flood the host's log with the very lines it has no memory to keep. The first drop
// of a streak is told in full (`dropped` answers true for it); the later ones are only counted, and the
// first call that finds memory again tells the count in one line (`memoryFound`).
//
// Lock-free and allocation-free: it is used where no memory can be had.
class HostMemoryStreak {
public:
    constexpr HostMemoryStreak() = default;
    HostMemoryStreak(const HostMemoryStreak&) = delete;
    HostMemoryStreak& operator=(const HostMemoryStreak&) = delete;

    // A call dropped for want of memory: true when it is the first of a streak, whose line is for the caller
    // to write.
    bool dropped() noexcept { return dropped_.fetch_add(1, std::memory_order_relaxed) == 0; }
    // A call made with the memory it needed: ends the streak, if any, telling it when it dropped more than
    // its first call. A load when there is none.
    void memoryFound() noexcept {
        if (dropped_.load(std::memory_order_relaxed) != 0) {
            end();
        }
    }

private:
    void end() noexcept;

    std::atomic<uint64_t> dropped_{0};
};

}  // namespace zqb
