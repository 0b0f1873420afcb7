/*
 * Frees queue nodes, either to the heap or to their BlockPool size class, singly or along a chain.
 */
#include "foundation/QueueNode.hpp"

namespace zqb::queue_nodes {

void destroy(QueueNode* node) noexcept {
    const uint8_t sizeClass = node->sizeClass;
    if (sizeClass == BlockPool::unpooled) {
        delete node;
        return;
    }
    node->~QueueNode();
    BlockPool::release(node, sizeClass);
}

void destroyChain(QueueNode* node) noexcept {
    while (node != nullptr) {
        // Read before destroy frees the node.
        QueueNode* next = node->next.load(std::memory_order_relaxed);
        destroy(node);
        node = next;
    }
}

}  // namespace zqb::queue_nodes
