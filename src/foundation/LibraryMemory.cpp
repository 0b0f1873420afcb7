/*
 * Chooses where each block lives by its size: a pooled size class from BlockPool, anything larger
 * from RecordArena, and the general heap when a slab is refused. The recorded Origin sends each
 * release back to where its block came from.
 */
#include "foundation/LibraryMemory.hpp"

#include "foundation/BlockPool.hpp"
#include "foundation/RecordArena.hpp"

#include <new>

namespace zqb {

LibraryMemory::Block LibraryMemory::allocate(std::size_t bytes) {
    const uint8_t sizeClass = BlockPool::sizeClass(bytes);
    try {
        if (sizeClass != BlockPool::unpooled) {
            return {static_cast<char*>(BlockPool::allocate(sizeClass, bytes)), Origin::pool};
        }
        return {static_cast<char*>(RecordArena::allocate(bytes)), Origin::arena};
    } catch (const std::bad_alloc&) {
        // The system refused a slab: the general heap may still have room.
        return {static_cast<char*>(::operator new(bytes)), Origin::heap};
    }
}

void LibraryMemory::release(Block block, std::size_t bytes) noexcept {
    if (block.data == nullptr) {
        return;
    }
    switch (block.origin) {
        case Origin::pool:
            // The class is worked out again from bytes, so a release given a different count than
            // its allocation would return the block to the wrong class.
            BlockPool::release(block.data, BlockPool::sizeClass(bytes));
            return;
        case Origin::arena:
            RecordArena::release(block.data);
            return;
        case Origin::heap:
            ::operator delete(block.data);
            return;
    }
}

std::size_t LibraryMemory::takenBy(std::size_t bytes) noexcept {
    const uint8_t sizeClass = BlockPool::sizeClass(bytes);
    if (sizeClass != BlockPool::unpooled) {
        return BlockPool::classBytes(sizeClass);
    }
    // Rounded up to a multiple of the arena's alignment: were it 16, 100 bytes would count as 112.
    return (bytes + RecordArena::alignment - 1) / RecordArena::alignment * RecordArena::alignment;
}

}  // namespace zqb
