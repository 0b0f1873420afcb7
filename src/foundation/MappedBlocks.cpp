#include "foundation/MappedBlocks.hpp"

#include "foundation/SlabSpace.hpp"

#include <atomic>
#include <cstdint>
#include <new>

namespace zqb {
namespace {

// Never destroyed: a buffer may be freed while the process exits.
std::atomic<std::size_t>& mapped() {
    static auto* const bytes = new std::atomic<std::size_t>(0);
    return *bytes;
}

constexpr std::size_t pages(std::size_t bytes) {
    return (bytes + SlabSpace::pageBytes - 1) / SlabSpace::pageBytes * SlabSpace::pageBytes;
}

// A large block the heap holds because its mapping was refused. A mapped block starts at a multiple of
// `SlabSpace::slabBytes`; this one never does, and the heap block it lies in is named just before it, so that
// `release` tells the two apart by the address alone.
constexpr std::size_t kHeapOffset = 16;

void* fromHeap(std::size_t bytes) {
    auto* held = static_cast<char*>(::operator new(bytes + 2 * kHeapOffset));
    char* block = held + kHeapOffset;
    if (SlabSpace::slabOf(block) == reinterpret_cast<uintptr_t>(block)) {
        block += kHeapOffset;
    }
    reinterpret_cast<void**>(block)[-1] = held;
    return block;
}

bool isFromHeap(const void* block) {
    return SlabSpace::slabOf(block) != reinterpret_cast<uintptr_t>(block);
}

}  // namespace

void* MappedBlocks::allocate(std::size_t bytes) {
    if (bytes < mappedFrom) {
        return ::operator new(bytes);
    }
    // Its pages are faulted in as the buffer fills: a vector's room beyond its elements takes no memory.
    void* block = nullptr;
    try {
        block = SlabSpace::map(pages(bytes), false);
    } catch (const std::bad_alloc&) {
        return fromHeap(bytes);
    }
    mapped().fetch_add(pages(bytes), std::memory_order_relaxed);
    return block;
}

void MappedBlocks::release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (bytes < mappedFrom) {
        ::operator delete(block);
        return;
    }
    if (isFromHeap(block)) {
        ::operator delete(reinterpret_cast<void**>(block)[-1]);
        return;
    }
    SlabSpace::unmap(block, pages(bytes));
    mapped().fetch_sub(pages(bytes), std::memory_order_relaxed);
}

std::size_t MappedBlocks::mappedBytes() noexcept {
    return mapped().load(std::memory_order_relaxed);
}

}  // namespace zqb
