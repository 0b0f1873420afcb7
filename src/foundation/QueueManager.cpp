#include "foundation/QueueManager.hpp"

#include "foundation/BlockPool.hpp"
#include "foundation/FixedText.hpp"
#include "foundation/Logger.hpp"
#include "foundation/ProcessExit.hpp"
#include "foundation/QueueWorker.hpp"

#include <unistd.h>

#include <chrono>

namespace zqb {

QueueManager::QueueManager(std::string name) : QueueManager(std::move(name), 0) {}

QueueManager::QueueManager(std::string name, std::size_t limitBytes, QueueBound::Clock now)
    : state_(std::make_shared<QueueState>()) {
    state_->name = std::move(name);
    state_->streak = std::make_unique<MemoryStreak>(state_->name, now);
    if (limitBytes != 0) {
        state_->bound = std::make_unique<QueueBound>(limitBytes, std::move(now));
    }
    // A child forked from here on has no worker, and may find a lock of this queue held for good.
    ProcessExit::noteThreadsStarted();
    worker_ = LibraryThread([state = state_] { QueueWorker::work(state); });
    state_->workerProcess = ::getpid();
}

QueueManager::~QueueManager() {
    QueueState& state = *state_;
    state.stopping.store(true);
    QueueNode* dropped = state.takeAll();
    QueueWorker::wake(state);
    { std::lock_guard lock(state.mutex); }
    state.changed.notify_all();
    if (worker_.isCurrent()) {
        worker_.detach();
        if (dropped != nullptr && state.uncancellable.load()) {
            // The operation under way is the caller: what the dropped ones would delete may be in its use.
            FixedText<256> line;
            line << "The queue " << state.name
                 << " was released by its own operation: the operations still waiting are left undestroyed";
            Logger::writeLog(ZQBLogLevel::error, line.view());
            return;
        }
    } else if (worker_.joinable()) {
        worker_.join();
    }
    // Dropped outside every lock, once the running operation has returned: captured owners may run
    // destructors.
    queue_nodes::destroyChain(dropped);
}

void QueueManager::push(QueueNode* node) {
    QueueState& state = *state_;
    if (state.stopping.load(std::memory_order_relaxed)) {
        if (state.bound) {
            state.bound->release(node->heldBytes);
        }
        queue_nodes::destroy(node);
        return;
    }
    state.link(node);
    // Pairs with the worker raising `sleeping` before it looks at `added` one last time.
    if (state.sleeping.load()) {
        QueueWorker::wake(state);
    }
}

namespace {
template <typename Predicate>
void waitFor(QueueState& state, Predicate predicate) {
    std::unique_lock lock(state.mutex);
    state.waiters.fetch_add(1);
    state.changed.wait(lock, predicate);
    state.waiters.fetch_sub(1);
}
}  // namespace

std::size_t QueueManager::operationCount() const {
    const uint64_t finished = state_->finished.load();
    const uint64_t added = state_->added.load();
    return added > finished ? static_cast<std::size_t>(added - finished) : 0;
}

void QueueManager::settleNearlyDrained() const {
    // The running operation and the commit posted behind a burst's last writes, with room for a few calls
    // the host made meanwhile; in the middle of a burst the slabs would be mapped again at once.
    constexpr std::size_t kNearlyDrained = 8;
    if (isCurrent() && operationCount() <= kNearlyDrained) {
        BlockPool::settle();
    }
}

bool QueueManager::isExecuting() const {
    return state_->executing.load() && operationCount() > 0;
}

void QueueManager::cancelAll() {
    if (state_->uncancellable.load()) {
        FixedText<256> line;
        line << "The queue " << state_->name
             << " runs every operation it is given: cancelling them is refused";
        Logger::writeLog(ZQBLogLevel::error, line.view());
        return;
    }
    queue_nodes::destroyChain(state_->takeAll());
    QueueWorker::notifyWaiters(*state_);
}

void QueueManager::refuseCancellation() {
    state_->uncancellable.store(true);
}

void QueueManager::pause() {
    state_->suspended.store(true);
    // Waiters that give up on a suspended queue look again; the worker notices at its next operation.
    { std::lock_guard lock(state_->mutex); }
    state_->changed.notify_all();
}

void QueueManager::resume() {
    state_->suspended.store(false);
    QueueWorker::wake(*state_);
}

bool QueueManager::isSuspended() const {
    return state_->suspended.load();
}

bool QueueManager::waitUntilAllOperationsAreFinished() {
    if (waitCannotEnd()) {
        return false;
    }
    // The waiter keeps the state alive: the queue may be destroyed (and wake it) while it waits.
    const std::shared_ptr<QueueState> state = state_;
    bool empty = false;
    waitFor(*state, [&] {
        empty = state->finished.load() >= state->added.load();
        return state->stopping.load() || empty || state->exited.load();
    });
    return empty || state->stopping.load();
}

bool QueueManager::waitUntilAllOperationsAreFinishedOrSuspended() {
    if (waitCannotEnd()) {
        return false;
    }
    const std::shared_ptr<QueueState> state = state_;
    bool empty = false;
    waitFor(*state, [&] {
        empty = state->finished.load() >= state->added.load();
        return state->stopping.load() || empty || state->exited.load() ||
               (state->suspended.load() && !state->executing.load());
    });
    return empty && !state->stopping.load();
}

bool QueueManager::waitUntilGoneOrSuspended(const std::atomic<bool>& gone) {
    if (waitCannotEnd()) {
        return false;
    }
    const std::shared_ptr<QueueState> state = state_;
    // `gone` is raised before the operation counts as finished and the waiters are told, and read after
    // this waiter has registered: one of the two sees the other.
    waitFor(*state, [&] {
        return gone.load() || state->stopping.load() || state->exited.load() ||
               (state->suspended.load() && !state->executing.load());
    });
    return gone.load() && !state->stopping.load();
}

QueueManager::BoundedWait QueueManager::waitUntilGoneUnlessFailing(const std::atomic<bool>& gone,
                                                                   uint64_t mark,
                                                                   std::chrono::milliseconds failureBound) {
    using std::chrono::steady_clock;
    if (waitCannotEnd()) {
        return {};
    }
    const std::shared_ptr<QueueState> state = state_;
    const int64_t boundNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(failureBound).count();
    const int64_t failedBefore = state->failedUpTo(steady_clock::now());
    bool failing = false;
    const auto ended = [&] {
        failing = state->failedUpTo(steady_clock::now()) - failedBefore >= boundNanos;
        return failing || gone.load() || state->stopping.load() || state->exited.load() ||
               (state->suspended.load() && !state->executing.load());
    };
    {
        std::unique_lock lock(state->mutex);
        state->waiters.fetch_add(1);
        // Woken by every operation that ends; the failure time grows without one, so it is looked at often.
        while (!ended()) {
            state->changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        state->waiters.fetch_sub(1);
    }
    if (gone.load() && !state->stopping.load()) {
        return {BoundedWait::End::gone, 0};
    }
    if (!failing) {
        return {};
    }
    const uint64_t finished = state->finished.load();
    return {BoundedWait::End::gaveUp, mark > finished ? static_cast<std::size_t>(mark - finished) : 1};
}

QueueManager::FailureWait::FailureWait()
    : state_(QueueWorker::current()), start_(std::chrono::steady_clock::now()) {
    if (state_ != nullptr && state_->failureDepth++ == 0) {
        const int64_t since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count();
        state_->failingSince.store(since == 0 ? 1 : since);
    }
}

QueueManager::FailureWait::~FailureWait() {
    if (state_ != nullptr && --state_->failureDepth == 0) {
        const auto spent = std::chrono::steady_clock::now() - start_;
        state_->failedNanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
        state_->failingSince.store(0);
    }
}

bool QueueManager::isCurrent() const {
    return worker_.isCurrent();
}

bool QueueManager::waitCannotEnd() const {
    return isCurrent() || state_->workerProcess != ::getpid();
}

void QueueManager::finishAtExit(ProcessExit::TimePoint startBy, ProcessExit::TimePoint returnBy) {
    // Nothing queued, nothing running: the exit is not held up.
    if (isCurrent() || state_->finished.load() >= state_->added.load()) {
        return;
    }
    QueueWorker::finishAtExit(*state_, startBy, returnBy);
}

void QueueManager::setLastAtExit(Operation operation) {
    std::lock_guard lock(state_->lastAtExitMutex);
    state_->lastAtExit.swap(operation);
}

std::function<void(std::ptrdiff_t)> QueueManager::heldCounter() const {
    return [state = state_](std::ptrdiff_t bytes) {
        if (QueueBound* const bound = state->bound.get()) {
            if (bytes >= 0) {
                bound->take(static_cast<std::size_t>(bytes));
            } else {
                bound->release(static_cast<std::size_t>(-bytes));
            }
        }
    };
}

}  // namespace zqb
