#include "core/MemoryRetry.hpp"

#include <chrono>
#include <new>
#include <thread>

namespace zqb {

bool MemoryRetry::run(const std::function<void()>& step) const {
    const auto database = database_.lock();
    const auto tally = [&] { return database ? database->writeTally() : DatabaseProtocol::WriteTally{}; };
    // Memory that the calls before found short is not waited for again call after call.
    const int allowed = streak_->active() ? 1 : attempts;
    for (int attempt = 1;; ++attempt) {
        const auto before = tally();
        try {
            step();
            const auto after = tally();
            if (after.refusedForNow == before.refusedForNow || after.done != before.done) {
                return true;
            }
        } catch (const std::bad_alloc&) {
            // What it stored stays, and is not stored twice: the rest of the step is given up.
            if (!database || tally().done != before.done) {
                throw;
            }
        } catch (...) {
            // A step that stops at a write refused for want of memory (rather than write what depends on
            // it) is memory's failure too.
            const auto after = tally();
            if (!database || after.done != before.done || after.refusedForNow == before.refusedForNow) {
                throw;
            }
        }
        if (attempt >= allowed) {
            streak_->dropped(MemoryStreak::Drop::call);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(firstPauseMilliseconds << (attempt - 1)));
    }
}

}  // namespace zqb
