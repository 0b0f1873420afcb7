#pragma once

#include <chrono>
#include <functional>

namespace zqb {

// How a start-up whose failure may pass (an I/O error, a full disk, a busy file, refused memory while the
// database is first made or opened) is tried again: after a short pause that doubles, for a bounded time,
// waiting on the income queue itself, so that the calls the host makes meanwhile wait behind the start-up,
// in order, as they wait for any start-up.
class StartUpRetry {
public:
    struct Timing {
        // No attempt starts later than this after the first one.
        std::chrono::milliseconds bound{10000};
        std::chrono::milliseconds firstPause{10};
        std::chrono::milliseconds longestPause{1000};
    };

    explicit StartUpRetry(Timing timing);

    // Waits the pause before the next attempt. False, without waiting it out, when no attempt is to be made:
    // the bound would pass first, the process has begun to exit, or `wanted` says the start-up is no longer
    // wanted (its library was destroyed meanwhile).
    bool waitBeforeNext(const std::function<bool()>& wanted);

    const Timing& timing() const { return timing_; }

private:
    Timing timing_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds pause_;
};

}  // namespace zqb
