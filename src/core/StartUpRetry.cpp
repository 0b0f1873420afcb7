#include "core/StartUpRetry.hpp"

#include "foundation/ProcessExit.hpp"

#include <algorithm>
#include <thread>

namespace zqb {

StartUpRetry::StartUpRetry(Timing timing)
    : timing_(timing),
      deadline_(std::chrono::steady_clock::now() + timing.bound),
      pause_(timing.firstPause) {}

bool StartUpRetry::waitBeforeNext(const std::function<bool()>& wanted) {
    using std::chrono::steady_clock;
    const auto until = steady_clock::now() + pause_;
    if (until > deadline_) {
        return false;
    }
    pause_ = std::min(pause_ * 2, timing_.longestPause);
    // In short steps: an exit or a destroy that comes meanwhile ends the wait.
    constexpr auto step = std::chrono::milliseconds(20);
    for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
        if (ProcessExit::hasBegun() || (wanted && !wanted())) {
            return false;
        }
        std::this_thread::sleep_for(std::min<steady_clock::duration>(step, until - now));
    }
    return !ProcessExit::hasBegun() && (!wanted || wanted());
}

}  // namespace zqb
