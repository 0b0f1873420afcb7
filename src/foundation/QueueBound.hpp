#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace zqb {

// The most that the calls waiting in a queue may hold in memory. A host that calls faster than the library
// stores, for as long as it likes, must not take the memory of its own process: beyond `limitBytes` new calls
// are refused (and counted) until what waits has come down to half of it, so that the queue does not take
// calls again and again at the edge. Nobody waits for room.
//
// Taking a call costs its caller an atomic addition on a line the queue's callers write anyway, and the read
// of a line the worker writes once every `publishEvery` operations: what the worker has given back is
// published in batches, so the figure read is at most a batch's bytes above the truth, never below it.
//
// The refusals are reported by the worker, at most once every `reportEvery` with the count since the last
// report.
class QueueBound {
public:
    // How a host's call meets the bound: refused beyond it, or taken whatever it holds (and counted all the
    // same) because refusing it would do the host harm that a few bytes more cannot, as a lost opt-out.
    enum class Admission { bounded, always };

    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    static constexpr std::size_t publishEvery = 32;
    static constexpr auto reportEvery = std::chrono::seconds(5);

    explicit QueueBound(std::size_t limitBytes, Clock now = &std::chrono::steady_clock::now)
        : limit_(limitBytes), now_(std::move(now)) {}
    QueueBound(const QueueBound&) = delete;
    QueueBound& operator=(const QueueBound&) = delete;

    // Any thread, for a call of `bytes`: true when it is taken, and then counted until `release`d; false when
    // it is refused.
    bool admit(std::size_t bytes) noexcept {
        if (refusing_.load(std::memory_order_relaxed)) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        take(bytes);
        return true;
    }
    // Any thread: `bytes` that are taken whatever the bound (the library's own operations, a stopping call).
    void take(std::size_t bytes) noexcept {
        const uint64_t added = added_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (added - released_.load(std::memory_order_relaxed) > limit_ &&
            !refusing_.load(std::memory_order_relaxed)) {
            refusing_.store(true);
            // The worker may have published its last batch between the read above and the store, and seen
            // the flag down: looked at again, so that a queue run down to half never stays refusing.
            if (added_.load() - released_.load() < limit_ / 2) {
                refusing_.store(false);
            }
        }
    }

    // The worker, for an operation it ran: counted in its own batch, published with the batch. True when the
    // batch was published.
    bool releaseByWorker(std::size_t bytes) noexcept {
        unpublished_ += bytes;
        if (++unpublishedOperations_ < publishEvery) {
            return false;
        }
        publish();
        return true;
    }
    // The worker: publishes its batch now (before it sleeps).
    void publish() noexcept {
        const uint64_t bytes = unpublished_;
        unpublished_ = 0;
        unpublishedOperations_ = 0;
        if (bytes != 0) {
            released(bytes);
        }
    }
    // Any other thread, for operations it dropped.
    void release(std::size_t bytes) noexcept { released(bytes); }

    // The worker: the calls refused since the last report, when there are some and a report is due now.
    std::optional<uint64_t> dueReport() {
        const uint64_t refused = refused_.load(std::memory_order_relaxed);
        if (refused == reported_) {
            return std::nullopt;
        }
        const TimePoint now = now_();
        if (lastReport_ && now - *lastReport_ < reportEvery) {
            return std::nullopt;
        }
        const uint64_t count = refused - reported_;
        reported_ = refused;
        lastReport_ = now;
        return count;
    }
    // The worker: how long until the next report is due, if refusals wait for one.
    std::optional<std::chrono::steady_clock::duration> untilNextReport() const {
        if (refused_.load(std::memory_order_relaxed) == reported_) {
            return std::nullopt;
        }
        if (!lastReport_) {
            return std::chrono::steady_clock::duration::zero();
        }
        const auto left = *lastReport_ + reportEvery - now_();
        return left > std::chrono::steady_clock::duration::zero()
                   ? left
                   : std::chrono::steady_clock::duration::zero();
    }

    std::size_t limitBytes() const noexcept { return limit_; }
    // What the calls taken and not released hold, as published.
    std::size_t heldBytes() const noexcept {
        return static_cast<std::size_t>(added_.load() - released_.load());
    }
    bool isRefusing() const noexcept { return refusing_.load(std::memory_order_relaxed); }
    // Every call refused so far.
    uint64_t refusedCount() const noexcept { return refused_.load(std::memory_order_relaxed); }

private:
    void released(uint64_t bytes) noexcept {
        const uint64_t released = released_.fetch_add(bytes) + bytes;
        if (refusing_.load() && added_.load() - released < limit_ / 2) {
            refusing_.store(false);
        }
    }

    const uint64_t limit_;
    const Clock now_;
    // Written by every caller.
    alignas(64) std::atomic<uint64_t> added_{0};
    // Read by every caller, written rarely.
    alignas(64) std::atomic<bool> refusing_{false};
    // Written by the worker, a batch at a time.
    alignas(64) std::atomic<uint64_t> released_{0};
    // Written by refused callers only.
    alignas(64) std::atomic<uint64_t> refused_{0};
    // The worker's own.
    alignas(64) uint64_t unpublished_ = 0;
    std::size_t unpublishedOperations_ = 0;
    uint64_t reported_ = 0;
    std::optional<TimePoint> lastReport_;
};

}  // namespace zqb
