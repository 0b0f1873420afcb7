#pragma once

#include "foundation/QueueManager.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zqb {

// How a start-up whose failure may pass (an I/O error, a full disk, a busy file, refused memory) is tried
// again: after a short pause that doubles, for a bounded time, then at a slow pace for as long as the
// library is wanted. It waits on the income queue itself, so that the calls the host makes meanwhile wait
// behind the start-up, in order, in memory within the queue's bound, as they wait for any start-up. The
// time it waits counts as the queue's failure (`QueueManager::FailureWait`): a stopping call made meanwhile
// waits for it only within its own bound.
//
// One per start-up, every failure of it (an open, a write, an allocation) sharing the one bound.
class StartUpRetry {
public:
    struct Timing {
        // No quick attempt starts later than this after the first one.
        std::chrono::milliseconds bound{10000};
        std::chrono::milliseconds firstPause{10};
        std::chrono::milliseconds longestPause{1000};
        // Past the bound, the pause between attempts, unless `nudge` ends it earlier.
        std::chrono::milliseconds slowPause{30000};
    };

    explicit StartUpRetry(Timing timing);

    // Waits the pause before the next attempt; runs `turningSlow` first when this is the first pause at the
    // slow pace. False, without waiting it out, when no attempt is to be made: the process has begun to
    // exit, or `wanted` says the start-up is no longer wanted (its library was destroyed meanwhile).
    bool waitBeforeNext(const std::function<bool()>& wanted, const std::function<void()>& turningSlow = {});

    // Whether the attempts have gone past the quick ones.
    bool isSlow() const { return slow_; }
    const Timing& timing() const { return timing_; }

    // Any thread, as long as the caller likes: ends a slow pause under way, or the next one, at once (the
    // application came back to the foreground, where what stopped the start-up may have passed).
    std::function<void()> nudge() const;

private:
    struct Nudge {
        std::mutex mutex;
        std::condition_variable changed;
        bool nudged = false;
    };

    Timing timing_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds pause_;
    bool slow_ = false;
    std::shared_ptr<Nudge> nudge_;
    // From the first failure on: the start-up holds the income queue on a failure, not on work.
    std::optional<QueueManager::FailureWait> failing_;
};

}  // namespace zqb
