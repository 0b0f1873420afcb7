#pragma once

#include "foundation/BlockPool.hpp"
#include "foundation/HeapBytes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace zqb {

// An operation waiting in a `QueueManager`, linked into the queue's list through `next`. Its memory comes
// from `BlockPool`, so that the worker's frees do not contend with the callers' allocations; when the pool
// can have no slab from the system, from the general heap instead.
struct QueueNode {
    virtual ~QueueNode() = default;
    virtual void run() {}
    std::atomic<QueueNode*> next{nullptr};
    uint8_t sizeClass = BlockPool::unpooled;
    // What the operation holds, as the queue's bound counts it.
    uint32_t heldBytes = 0;
};

template <typename Held>
struct HeldOperation final : QueueNode {
    template <typename Callable>
    explicit HeldOperation(Callable&& callable) : held(std::forward<Callable>(callable)) {}
    void run() override { held(); }
    Held held;
};

namespace queue_nodes {

template <typename Held>
constexpr uint8_t sizeClassOf() {
    using Made = HeldOperation<Held>;
    return alignof(Made) <= BlockPool::alignment ? BlockPool::sizeClass(sizeof(Made)) : BlockPool::unpooled;
}

// What an operation of type `Held` holds: its block (the general allocator's chunk when it has none from the
// pool) and the heap bytes its captures hold.
template <typename Held>
std::size_t heldBytes(std::size_t heapBytes) {
    constexpr uint8_t sizeClass = sizeClassOf<Held>();
    const std::size_t block = sizeClass == BlockPool::unpooled
                                  ? heap_bytes::block(sizeof(HeldOperation<Held>))
                                  : BlockPool::classBytes(sizeClass);
    // A call's bytes are counted in the node's 32 bits: one larger counts as that much.
    constexpr std::size_t kLargest = UINT32_MAX;
    return heapBytes >= kLargest - block ? kLargest : block + heapBytes;
}

template <typename Held, typename Callable>
QueueNode* make(Callable&& callable) {
    using Made = HeldOperation<Held>;
    constexpr uint8_t sizeClass = sizeClassOf<Held>();
    if constexpr (sizeClass == BlockPool::unpooled) {
        return new Made(std::forward<Callable>(callable));
    } else {
        void* memory = nullptr;
        try {
            memory = BlockPool::allocate(sizeClass, sizeof(Made));
        } catch (const std::bad_alloc&) {
            // The system refused the pool a slab: the general heap may still have room.
            return new Made(std::forward<Callable>(callable));
        }
        QueueNode* node;
        try {
            node = new (memory) Made(std::forward<Callable>(callable));
        } catch (...) {
            BlockPool::release(memory, sizeClass);
            throw;
        }
        node->sizeClass = sizeClass;
        return node;
    }
}

// Destroys the node and gives its block back.
void destroy(QueueNode* node) noexcept;
// Destroys every node of the chain linked through `next`.
void destroyChain(QueueNode* node) noexcept;

}  // namespace queue_nodes
}  // namespace zqb
