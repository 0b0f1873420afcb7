#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zqb {

// The calls a queue's worker dropped one after another for want of memory. Memory that is short for one call
// is short for the next as well: the first is given its pauses and attempts, the ones after it only their
// tries at once, without a pause, until one finds memory again, so that a backlog drains (and a stopping call
// queued behind it returns) at the pace of refused allocations rather than of sleeps. One ERROR tells the
// streak with the number of calls it dropped, when it ends or the queue runs empty, and at most every
// `reportEvery` while it lasts; its line is composed without memory.
//
// Only a call dropped after all its attempts begins a streak: that is memory short for good. An operation of
// the library that a refused allocation ended (it is not run again: its captures may be spent, and what it
// stored must not be stored twice) says only that one allocation was refused, which the next one seldom is:
// it is told on its own, or counted in the streak under way.
//
// Used by the queue's worker only.
class MemoryStreak {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr auto reportEvery = std::chrono::seconds(5);

    // What was dropped: a host's call that its retries gave up, or an operation that a refused allocation
    // left.
    enum class Drop { call, operation };

    // `queueName` names the queue in the lines.
    explicit MemoryStreak(std::string queueName, Clock now = &std::chrono::steady_clock::now)
        : queueName_(std::move(queueName)), now_(std::move(now)) {}
    MemoryStreak(const MemoryStreak&) = delete;
    MemoryStreak& operator=(const MemoryStreak&) = delete;

    // Whether the last call that needed memory found none: the next is tried once.
    bool active() const noexcept { return active_; }
    // A call or operation dropped for want of memory.
    void dropped(Drop drop) noexcept;
    // A call ran without a drop: memory is back, and the streak, if any, is told.
    void ended() noexcept;
    // Calls dropped so far, all streaks; for the worker to tell whether an operation dropped one.
    uint64_t droppedCount() const noexcept { return dropped_; }
    // The host's calls dropped whole so far (`Drop::call`): what they reported is lost. Any thread.
    uint64_t callsDropped() const noexcept { return callsDropped_.load(std::memory_order_acquire); }

private:
    void report() noexcept;

    const std::string queueName_;
    const Clock now_;
    bool active_ = false;
    uint64_t dropped_ = 0;
    std::atomic<uint64_t> callsDropped_{0};
    uint64_t reported_ = 0;
    // Of the drops not reported yet, the operations'.
    uint64_t operations_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

}  // namespace zqb
