/*
 * Paces the retries of a failing start-up. The constructor fixes the deadline once, so every
 * failure of the same start-up shares one bound. Each `waitBeforeNext` waits the current pause and
 * then doubles it, up to `longestPause`. When the next wait would end past the deadline, it
 * switches for good to `slowPause` and runs `turningSlow` once. The wait polls in 20 ms steps on
 * the shared `Nudge`, so a process exit, an unwanted start-up or a nudge ends it early.
 */
#include "core/StartUpRetry.hpp"

#include "foundation/ProcessExit.hpp"

#include <algorithm>

namespace zqb {

StartUpRetry::StartUpRetry(Timing timing)
    : timing_(timing),
      deadline_(std::chrono::steady_clock::now() + timing.bound),
      pause_(timing.firstPause),
      nudge_(std::make_shared<Nudge>()) {}

std::function<void()> StartUpRetry::nudge() const {
    // The callable holds only a weak pointer, so a nudge the host keeps after this object is gone
    // does nothing.
    return [weak = std::weak_ptr<Nudge>(nudge_)] {
        if (const auto nudge = weak.lock()) {
            {
                std::lock_guard lock(nudge->mutex);
                nudge->nudged = true;
            }
            nudge->changed.notify_all();
        }
    };
}

bool StartUpRetry::waitBeforeNext(const std::function<bool()>& wanted,
                                  const std::function<void()>& turningSlow) {
    using std::chrono::steady_clock;
    if (!failing_) {
        failing_.emplace();
    }
    auto until = steady_clock::now() + pause_;
    if (!slow_ && until > deadline_) {
        slow_ = true;
        if (turningSlow) {
            turningSlow();
        }
        until = steady_clock::now() + timing_.slowPause;
    } else if (slow_) {
        until = steady_clock::now() + timing_.slowPause;
    } else {
        // This wait already uses the old pause, so the pauses run 10, 20, 40 … ms and then stay at
        // 1000.
        pause_ = std::min(pause_ * 2, timing_.longestPause);
    }
    const auto stillWanted = [&] { return !ProcessExit::hasBegun() && (!wanted || wanted()); };
    // In short steps: an exit or a destroy that comes meanwhile ends the wait.
    constexpr auto step = std::chrono::milliseconds(20);
    std::unique_lock lock(nudge_->mutex);
    // At the slow pace the flag is kept, so a nudge that came between two pauses ends the next one
    // at once.
    if (!slow_) {
        // A nudge before the slow pace has nothing to shorten.
        nudge_->nudged = false;
    }
    for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
        if (!stillWanted()) {
            return false;
        }
        if (slow_ && nudge_->nudged) {
            break;
        }
        nudge_->changed.wait_for(lock, std::min<steady_clock::duration>(step, until - now));
    }
    // Cleared here so that one nudge ends only one pause.
    nudge_->nudged = false;
    return stillWanted();
}

}  // namespace zqb
