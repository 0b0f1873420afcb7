/*
 * Runs a grouping provider's writer queue by hand. Posted operations wait in a deque until the
 * test runs them. Delayed ones wait in a multimap keyed by their due time. The provider's clock is
 * `nowMs`. `advance` fires timers with `onQueue` false, so the provider sees them as running off
 * the queue.
 */
#include "support/ManualWriter.hpp"

#include "support/SharedDatabase.hpp"

#include <chrono>
#include <utility>

namespace zqb::test {

std::shared_ptr<SQLiteProvider> ManualWriter::groupedProvider() {
    auto provider = sharedDatabase();
    provider->groupWritesOn(queue());
    return provider;
}

SQLiteProvider::WriterQueue ManualWriter::queue() {
    SQLiteProvider::WriterQueue writer;
    // The lambdas capture `this`, so the queue must not be used after this `ManualWriter` is gone.
    writer.isCurrent = [this] { return onQueue; };
    writer.post = [this](std::function<void()> operation) { posted_.push_back(std::move(operation)); };
    writer.runAfter = [this](int64_t delayMs, std::function<void()> operation) {
        timers_.emplace(nowMs + delayMs, std::move(operation));
    };
    writer.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs)); };
    if (givesPagesBack) {
        writer.idle = [this] { return idle; };
    }
    return writer;
}

void ManualWriter::runPosted() {
    // Operations posted while these run wait for the next call.
    auto operations = std::exchange(posted_, {});
    for (auto& operation : operations) {
        operation();
    }
}

bool ManualWriter::runNext() {
    if (posted_.empty()) {
        return false;
    }
    auto operation = std::move(posted_.front());
    posted_.pop_front();
    operation();
    return true;
}

void ManualWriter::advance(int64_t ms) {
    const int64_t until = nowMs + ms;
    // With `nowMs` 0, timers at 5 and 20, and `advance(10)`: the timer at 5 runs with `nowMs` 5,
    // then `nowMs` becomes 10 and the one at 20 waits. A timer a callback adds that is due by
    // `until` runs in this same loop.
    while (!timers_.empty() && timers_.begin()->first <= until) {
        auto due = timers_.extract(timers_.begin());
        nowMs = due.key();
        onQueue = false;
        due.mapped()();
        onQueue = true;
    }
    nowMs = until;
}

}  // namespace zqb::test
