#pragma once

#include "foundation/MemoryStreak.hpp"
#include "foundation/ProcessExit.hpp"
#include "foundation/QueueBound.hpp"
#include "foundation/QueueNode.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zqb {

// What a `QueueManager` shares with its worker thread, so that a queue released from one of its own
// operations stays valid until that operation has returned: the list of waiting operations, the flags the
// producers, the worker, the waiters and the exit read, and the counts they judge progress by.
struct QueueState {
    QueueState();
    ~QueueState();
    QueueState(const QueueState&) = delete;
    QueueState& operator=(const QueueState&) = delete;

    // A node whose successor the producer has not linked yet, or an empty list: the consumer's view when
    // `pop` finds nothing.
    QueueNode* pop();
    // Every waiting operation, linked through `next`, counted as finished.
    QueueNode* takeAll();
    // Links `node` in as the last one added. Any thread.
    void link(QueueNode* node);

    std::string name;
    // A child that `fork()` made has no worker: it stayed in this process.
    pid_t workerProcess = 0;

    // Fields are grouped by who writes them, each group on its own cache line, so that producers and the
    // worker do not invalidate each other's lines more than the hand-over itself needs.

    // Written by every producer. The list runs from `tail` (the next to run, behind a placeholder node) to
    // `head` (the last added); producers exchange `head`. `added` counts the operations ever added.
    alignas(64) std::atomic<QueueNode*> head;
    std::atomic<uint64_t> added{0};

    // Read by every producer, written rarely.
    alignas(64) std::atomic<bool> suspended{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> uncancellable{false};
    // Raised by the worker once the process exits: it runs nothing more, but for the finish the exit asks for
    // (`finishStartBy`, written before `finishRequested` is raised). `finishDone` is raised once the finish
    // has ended. The exit reaches the worker through these atomics and `wake` alone.
    std::atomic<bool> exited{false};
    std::atomic<bool> finishRequested{false};
    ProcessExit::TimePoint finishStartBy{};
    std::atomic<uint32_t> finishDone{0};
    std::mutex lastAtExitMutex;
    std::function<void()> lastAtExit;
    // The worker's sleep: it raises `sleeping`, looks once more, and sleeps until `wake` changes. Its waker
    // takes no lock (see `QueueWorker::wake`).
    std::atomic<bool> sleeping{false};
    std::atomic<uint32_t> wake{0};

    // Written by the worker. Only the holder of `popMutex` reads from `tail`. `finished` counts the
    // operations run or cancelled: the queue is strictly ordered, so everything added before the n-th
    // operation has gone once `finished` reaches n, and it is empty with nothing running when it equals
    // `added`. `executing` is true from before the worker looks for an operation until that operation has
    // run (or none was taken): a waiter that sees it false with the queue suspended knows nothing more runs.
    alignas(64) QueueNode* tail;
    QueueNode stub;
    std::mutex popMutex;
    std::atomic<uint64_t> finished{0};
    std::atomic<bool> executing{false};

    // Waiters block on `changed` under `mutex`; the worker takes the lock to tell them only while some are
    // registered.
    alignas(64) std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> waiters{0};

    // Time the worker's operations spent waiting on failures (`QueueManager::FailureWait`): the ended waits
    // in `failedNanos`, and the start of the one under way, if any, in `failingSince` (steady clock; 0 for
    // none). Written by the worker only.
    std::atomic<int64_t> failedNanos{0};
    std::atomic<int64_t> failingSince{0};
    int failureDepth = 0;
    // Nanoseconds spent on failures up to `now`.
    int64_t failedUpTo(std::chrono::steady_clock::time_point now) const;

    // Set at construction, if the queue has a bound.
    std::unique_ptr<QueueBound> bound;
    // Set at construction. The worker's.
    std::unique_ptr<MemoryStreak> streak;
};

}  // namespace zqb
