#include "foundation/QueueWorker.hpp"

#include "foundation/BlockPool.hpp"
#include "foundation/FixedText.hpp"
#include "foundation/Logger.hpp"
#include "foundation/ThreadEdge.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <thread>

namespace zqb {
namespace {
constexpr auto kBusyWait = std::chrono::microseconds(50);
constexpr int kUnlinkedSpinRounds = 64;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Not `std::atomic::wait`, whose spinning phase yields the processor: on a busy machine each yield may keep
// the worker away for a whole time slice after work has arrived.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

uint32_t* futexWord(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

// Returns once `word` may no longer hold `seen` (also spuriously), or at `until` when one is given.
void futexWait(std::atomic<uint32_t>& word, uint32_t seen, const timespec* until = nullptr) {
    // An absolute time on the monotonic clock, which `steady_clock` reads.
    ::syscall(SYS_futex, futexWord(word), until != nullptr ? FUTEX_WAIT_BITSET_PRIVATE : FUTEX_WAIT_PRIVATE,
              seen, until, nullptr, until != nullptr ? FUTEX_BITSET_MATCH_ANY : 0);
}

void futexWake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

timespec monotonicTime(ProcessExit::TimePoint time) {
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    return timespec{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

// The queue whose worker this thread is; none on other threads.
thread_local QueueState* tCurrentQueueState = nullptr;
}  // namespace

QueueState* QueueWorker::current() noexcept {
    return tCurrentQueueState;
}

void QueueWorker::wake(QueueState& state) {
    // The worker between its last look and its sleep cannot miss the change: the futex sleeps only while the
    // word still holds what the worker saw.
    state.wake.fetch_add(1);
    futexWake(state.wake);
}

void QueueWorker::notifyWaiters(QueueState& state) {
    if (state.waiters.load() == 0) {
        return;
    }
    // Taken so that a waiter between its test and its sleep cannot miss the news.
    { std::lock_guard lock(state.mutex); }
    state.changed.notify_all();
}

void QueueWorker::work(const std::shared_ptr<QueueState>& state) noexcept {
    // Nothing the worker does outside its operations throws; should something, the worker goes on.
    tCurrentQueueState = state.get();
    runAtThreadEdge("The worker of the queue ", state->name, [&] { run(state); });
}
void QueueWorker::run(const std::shared_ptr<QueueState>& state) {
    // Held while the worker takes and runs operations, let go before it sleeps: the exit of the process
    // waits for the operation under way, and no other one starts.
    ProcessExit::Activity activity;
    int unlinkedRounds = 0;
    for (;;) {
        // Raised before `suspended` is read: a waiter that finds the queue suspended and this flag down
        // knows that no operation is taken any more.
        state->executing.store(true);
        if (!activity.hold()) {
            standStill(*state);
            return;
        }
        QueueNode* node = nullptr;
        if (!state->suspended.load()) {
            std::lock_guard lock(state->popMutex);
            if (state->stopping.load()) {
                return;
            }
            node = state->pop();
        }
        if (node != nullptr) {
            unlinkedRounds = 0;
            runTaken(*state, node);
            continue;
        }
        state->executing.store(false);
        notifyWaiters(*state);
        if (awaitWork(*state)) {
            continue;
        }
        // The queue has run empty: the blocks of the operations it ran go back to the pool, and a drained
        // backlog's slabs to the system. The general heap is the host's: it is never trimmed from here.
        BlockPool::settle();
        settleBound(*state);
        // A streak that lasted to the end of the backlog is told now, not at the next call.
        state->streak->ended();
        const uint32_t seen = state->wake.load();
        state->sleeping.store(true);
        const bool stopping = state->stopping.load();
        const bool pending = !state->suspended.load() && state->finished.load() < state->added.load();
        if (stopping) {
            return;
        }
        if (pending) {
            // Either taken by a producer that has not linked it yet, or a cancellation under way: it takes
            // a moment, not a sleep. A yield on a busy machine gives the processor away for a whole time
            // slice (milliseconds), so the worker spins first and yields only when the producer seems to
            // have been preempted in between.
            state->sleeping.store(false);
            if (++unlinkedRounds < kUnlinkedSpinRounds) {
                for (int spin = 0; spin < 32; ++spin) {
                    cpuRelax();
                }
            } else {
                unlinkedRounds = 0;
                std::this_thread::yield();
            }
            continue;
        }
        activity.release();
        // Refusals not reported yet are reported when their report is due, also if nothing comes meanwhile.
        std::optional<ProcessExit::TimePoint> report;
        if (state->bound) {
            if (const auto left = state->bound->untilNextReport()) {
                report = std::chrono::steady_clock::now() + *left;
            }
        }
        const timespec until = report ? monotonicTime(*report) : timespec{};
        while (state->wake.load() == seen) {
            if (report && std::chrono::steady_clock::now() >= *report) {
                break;
            }
            futexWait(state->wake, seen, report ? &until : nullptr);
        }
        state->sleeping.store(false);
    }
}

void QueueWorker::settleBound(QueueState& state) {
    if (state.bound) {
        state.bound->publish();
        reportRefusals(state);
    }
}

void QueueWorker::reportRefusals(QueueState& state) {
    QueueBound* const bound = state.bound.get();
    if (const std::optional<uint64_t> refused = bound->dueReport()) {
        const std::size_t limit = bound->limitBytes();
        const bool mebibytes = limit % (1024 * 1024) == 0;
        FixedText<Logger::setAsideLength> line;
        line << "The queue " << state.name << " has refused " << *refused
             << " calls since the last report: the calls not stored yet hold "
             << (mebibytes ? limit / (1024 * 1024) : limit / 1024) << (mebibytes ? " MiB" : " KiB")
             << ", the most the library keeps in memory; it takes calls again once half of that is stored";
        Logger::writeLog(ZQBLogLevel::error, line.view());
    }
}

void QueueWorker::runTaken(QueueState& state, QueueNode* node) {
    // The lines are composed on the stack: the failure may be a refused allocation, and so may the next one.
    MemoryStreak& streak = *state.streak;
    const uint64_t dropped = streak.droppedCount();
    try {
        node->run();
        if (streak.droppedCount() == dropped) {
            streak.ended();
        }
    } catch (const std::bad_alloc&) {
        streak.dropped(MemoryStreak::Drop::operation);
    } catch (const std::exception& error) {
        streak.ended();
        FixedText<Logger::setAsideLength> line;
        line << "An operation of the queue " << state.name << " has failed: " << error.what();
        Logger::writeLog(ZQBLogLevel::error, line.view());
    } catch (...) {
        streak.ended();
        FixedText<256> line;
        line << "An operation of the queue " << state.name << " has failed";
        Logger::writeLog(ZQBLogLevel::error, line.view());
    }
    const uint32_t bytes = node->heldBytes;
    // Captures are released before the operation counts as finished, so a waiter sees their effects.
    queue_nodes::destroy(node);
    // Published in batches: the refusals of a flood are reported while it lasts.
    if (bytes != 0 && state.bound->releaseByWorker(bytes)) {
        reportRefusals(state);
    }
    state.finished.fetch_add(1);
    notifyWaiters(state);
}

void QueueWorker::standStill(QueueState& state) {
    state.exited.store(true);
    state.executing.store(false);
    notifyWaiters(state);
    const auto sleepUntil = [&](auto condition) {
        for (;;) {
            const uint32_t seen = state.wake.load();
            if (condition()) {
                return;
            }
            futexWait(state.wake, seen);
        }
    };
    sleepUntil([&] { return state.stopping.load() || state.finishRequested.load(); });
    if (!state.stopping.load()) {
        finishQueued(state, state.finishStartBy);
        sleepUntil([&] { return state.stopping.load(); });
    }
}

void QueueWorker::finishQueued(QueueState& state, ProcessExit::TimePoint startBy) {
    // Without a lock of the host's, a log line or a handler: no activity starts any more, so none of the
    // host's code runs, and the queues that reach the network stand still.
    while (!state.stopping.load() && !state.suspended.load() && std::chrono::steady_clock::now() < startBy) {
        QueueNode* node = nullptr;
        {
            std::lock_guard lock(state.popMutex);
            node = state.pop();
        }
        if (node != nullptr) {
            runTaken(state, node);
            continue;
        }
        if (state.finished.load() >= state.added.load()) {
            break;
        }
        // A producer on another thread between taking its place and linking it.
        std::this_thread::yield();
    }
    std::function<void()> last;
    {
        std::lock_guard lock(state.lastAtExitMutex);
        last = state.lastAtExit;
    }
    if (last) {
        try {
            last();
        } catch (...) {
        }
    }
    state.finishDone.store(1);
    futexWake(state.finishDone);
}

void QueueWorker::finishAtExit(QueueState& state, ProcessExit::TimePoint startBy,
                               ProcessExit::TimePoint returnBy) {
    // Asked once: the exit handler runs its finish once.
    state.finishStartBy = startBy;
    state.finishRequested.store(true);
    // A sleeping worker looks again, finds the exit begun and stands still, where it sees the request.
    wake(state);
    const timespec until = monotonicTime(returnBy);
    while (state.finishDone.load() == 0 && std::chrono::steady_clock::now() < returnBy) {
        futexWait(state.finishDone, 0, &until);
    }
}

bool QueueWorker::awaitWork(const QueueState& state) {
    // Waking a sleeping worker costs the adding thread a system call; under steady work from the host's
    // threads the next operation is usually a few microseconds away, so the worker looks for it a while
    // before it sleeps.
    // An operation counted but not linked yet is the producer's moment, not new work: left to the caller.
    if (state.finished.load(std::memory_order_relaxed) < state.added.load(std::memory_order_relaxed)) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kBusyWait;
    for (;;) {
        for (int spin = 0; spin < 64; ++spin) {
            if (state.stopping.load(std::memory_order_relaxed) ||
                state.suspended.load(std::memory_order_relaxed)) {
                return false;
            }
            if (state.finished.load(std::memory_order_relaxed) <
                state.added.load(std::memory_order_relaxed)) {
                return true;
            }
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

}  // namespace zqb
