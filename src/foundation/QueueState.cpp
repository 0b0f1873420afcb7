#include "foundation/QueueState.hpp"

namespace zqb {

QueueState::QueueState() : head(&stub), tail(&stub) {}

QueueState::~QueueState() {
    // Operations added while the queue was going away.
    queue_nodes::destroyChain(takeAll());
}

void QueueState::link(QueueNode* node) {
    // Counted before it is linked: a waiter's mark may include it a moment early, never leave it out.
    added.fetch_add(1);
    QueueNode* previous = head.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
}

QueueNode* QueueState::pop() {
    QueueNode* first = tail;
    QueueNode* next = first->next.load(std::memory_order_acquire);
    if (first == &stub) {
        if (next == nullptr) {
            return nullptr;
        }
        tail = next;
        first = next;
        next = next->next.load(std::memory_order_acquire);
    }
    if (next != nullptr) {
        tail = next;
        return first;
    }
    if (first != head.load(std::memory_order_acquire)) {
        // A producer has taken its place in the list and not linked it yet.
        return nullptr;
    }
    // `first` is the last node: the placeholder goes behind it so that it can leave the list.
    stub.next.store(nullptr, std::memory_order_relaxed);
    QueueNode* previous = head.exchange(&stub, std::memory_order_acq_rel);
    previous->next.store(&stub, std::memory_order_release);
    next = first->next.load(std::memory_order_acquire);
    if (next != nullptr) {
        tail = next;
        return first;
    }
    return nullptr;
}

QueueNode* QueueState::takeAll() {
    QueueNode* taken = nullptr;
    uint64_t count = 0;
    uint64_t bytes = 0;
    {
        std::lock_guard lock(popMutex);
        while (QueueNode* node = pop()) {
            node->next.store(taken, std::memory_order_relaxed);
            taken = node;
            ++count;
            bytes += node->heldBytes;
        }
    }
    if (bound && bytes != 0) {
        bound->release(bytes);
    }
    finished.fetch_add(count);
    return taken;
}

int64_t QueueState::failedUpTo(std::chrono::steady_clock::time_point now) const {
    // The ended waits first: a wait ending meanwhile is then counted twice for a moment, never left out.
    const int64_t ended = failedNanos.load();
    const int64_t since = failingSince.load();
    const int64_t nowNanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    return ended + (since != 0 && nowNanos > since ? nowNanos - since : 0);
}

}  // namespace zqb
