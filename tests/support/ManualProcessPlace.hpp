#pragma once

#include "host/ProcessPlace.hpp"
#include "support/ManualClock.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zqb::test {

// This process's boot and pid namespace, with a boot clock that moves with a manual clock (as the manual
// run loop moves it), an hour into the boot at the clock's default start. A test may name another process,
// boot or namespace for it.
class ManualProcessPlace final : public host::ProcessPlaceProtocol {
public:
    explicit ManualProcessPlace(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    int64_t processId() const override {
        std::lock_guard lock(mutex_);
        return processId_ ? *processId_ : real_.processId();
    }
    std::string bootId() const override {
        std::lock_guard lock(mutex_);
        return bootId_ ? *bootId_ : real_.bootId();
    }
    std::string pidNamespace() const override {
        std::lock_guard lock(mutex_);
        return pidNamespace_ ? *pidNamespace_ : real_.pidNamespace();
    }
    std::optional<int64_t> millisecondsSinceBoot() const override {
        return clock_->milliseconds() - ManualClock::kDefaultStartMs + kHour - behind_.load();
    }
    bool hasEnded(int64_t processId) const override { return real_.hasEnded(processId); }

    // Moves the boot clock back against the manual clock: as if the date were set forward by `ms`.
    void setBootBehind(int64_t ms) { behind_ = ms; }
    void setProcessId(int64_t id) {
        std::lock_guard lock(mutex_);
        processId_ = id;
    }
    void setBootId(std::string id) {
        std::lock_guard lock(mutex_);
        bootId_ = std::move(id);
    }
    void setPidNamespace(std::string id) {
        std::lock_guard lock(mutex_);
        pidNamespace_ = std::move(id);
    }

private:
    static constexpr int64_t kHour = 3'600'000;
    const std::shared_ptr<ManualClock> clock_;
    host::ProcessPlace real_;
    std::atomic<int64_t> behind_{0};
    mutable std::mutex mutex_;
    std::optional<int64_t> processId_;
    std::optional<std::string> bootId_;
    std::optional<std::string> pidNamespace_;
};

}  // namespace zqb::test
