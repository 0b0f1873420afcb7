/*
 * Turns callables into pooled queue nodes, charges the queue's bound when it has one, and pushes
 * them. The waiting adds wrap the callable with a GoneToken. The token's shared flag is raised
 * when the wrapper is destroyed, after running or on being dropped, and the waits in
 * QueueManager.cpp end on it.
 */
#pragma once

// The members of `QueueManager` that are templates or inline, included by QueueManager.hpp.
#include "foundation/QueueManager.hpp"
#include "foundation/QueueNode.hpp"
#include "foundation/QueueState.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zqb {

// Moved into the queued lambda. Only the instance still owning the flag raises it, so a moved-from
// token destroyed earlier leaves it down.
class QueueManager::GoneToken {
public:
    explicit GoneToken(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
    GoneToken(GoneToken&& other) noexcept : gone_(std::move(other.gone_)) {}
    GoneToken& operator=(GoneToken&&) = delete;
    ~GoneToken() {
        if (gone_) {
            gone_->store(true);
        }
    }

private:
    std::shared_ptr<std::atomic<bool>> gone_;
};

template <typename Callable>
void QueueManager::addOperation(Callable&& operation) {
    using Held = std::decay_t<Callable>;
    // Empty callables, such as an empty std::function or a null function pointer, return here
    // before any node is made or any byte is counted.
    if constexpr (std::is_constructible_v<bool, const Held&>) {
        if (!static_cast<bool>(operation)) {
            return;
        }
    }
    QueueNode* node = queue_nodes::make<Held>(std::forward<Callable>(operation));
    if (QueueBound* const bound = state_->bound.get()) {
        // Only the node itself is charged; push gives this same amount back if the queue is
        // already stopping.
        node->heldBytes = static_cast<uint32_t>(queue_nodes::heldBytes<Held>(0));
        bound->take(node->heldBytes);
    }
    push(node);
}

template <typename Callable>
bool QueueManager::offerOperation(Callable&& operation, std::size_t heapBytes,
                                  QueueBound::Admission admission) {
    using Held = std::decay_t<Callable>;
    QueueBound* const bound = state_->bound.get();
    if (bound == nullptr) {
        addOperation(std::forward<Callable>(operation));
        return true;
    }
    const std::size_t bytes = queue_nodes::heldBytes<Held>(heapBytes);
    // An always-admitted call is charged even past the limit. A bounded one is refused before
    // anything is built, so a refusal allocates nothing.
    if (admission == QueueBound::Admission::always) {
        bound->take(bytes);
    } else if (!bound->admit(bytes)) {
        return false;
    }
    QueueNode* node = nullptr;
    try {
        node = queue_nodes::make<Held>(std::forward<Callable>(operation));
    } catch (...) {
        // The bytes were charged before the node existed, so a throwing allocation or copy must
        // return them, or the bound stays short.
        bound->release(bytes);
        throw;
    }
    node->heldBytes = static_cast<uint32_t>(bytes);
    push(node);
    return true;
}

template <typename Callable>
constexpr std::size_t QueueManager::nodeBytes() {
    return sizeof(HeldOperation<std::decay_t<Callable>>);
}

template <typename Callable>
bool QueueManager::addOperationAndWaitOrSuspended(Callable&& operation) {
    // Shared so the flag outlives this caller, which may stop waiting on suspension or exit while
    // the worker still holds the token.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    addOperation(
        [operation = std::forward<Callable>(operation), token = GoneToken(gone)]() mutable { operation(); });
    return waitUntilGoneOrSuspended(*gone);
}

template <typename Callable>
QueueManager::BoundedWait QueueManager::addOperationAndWaitUnlessFailing(
    Callable&& operation, std::chrono::milliseconds failureBound) {
    auto gone = std::make_shared<std::atomic<bool>>(false);
    addOperation(
        [operation = std::forward<Callable>(operation), token = GoneToken(gone)]() mutable { operation(); });
    // At least this one's place: a mark taken after it was counted.
    const uint64_t mark = addedCount();
    return waitUntilGoneUnlessFailing(*gone, mark, failureBound);
}

inline const QueueBound* QueueManager::bound() const {
    return state_->bound.get();
}

inline MemoryStreak& QueueManager::memoryStreak() const {
    return *state_->streak;
}

inline uint64_t QueueManager::operationsFinished() const {
    return state_->finished.load(std::memory_order_relaxed);
}

inline uint64_t QueueManager::addedCount() const {
    return state_->added.load();
}

inline const std::string& QueueManager::name() const {
    return state_->name;
}

template <typename Object, typename Member, typename... Arguments>
void postWeakly(QueueManager& queue, std::weak_ptr<Object> object, Member member, Arguments&&... arguments) {
    queue.addOperation([object = std::move(object), member = std::move(member),
                        held = std::make_tuple(std::forward<Arguments>(arguments)...)]() mutable {
        // The object is locked only when the block runs, and the stored arguments are moved into
        // the member's call.
        if (const auto self = object.lock()) {
            std::apply([&](auto&... values) { std::invoke(member, *self, std::move(values)...); }, held);
        }
    });
}

}  // namespace zqb
