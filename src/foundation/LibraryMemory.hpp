#pragma once

#include <cstddef>
#include <cstdint>

namespace zqb {

// Memory the library owns, for what a host's thread hands over to the library's threads: the texts and
// parameters of a call that waits in the income queue. Taken from the general allocator on the host's thread
// and freed on the queue's worker, such blocks stay in the heap of the host's thread once freed, between the
// blocks still in use there: that heap goes back to the system only when it is trimmed, which is the host's
// to do, and a four-thread flood left tens of megabytes in them. These come from the library's pools instead
// (`BlockPool` up to its largest class, `RecordArena` beyond), which return their slabs to the system once a
// backlog has been stored; from the general heap only when the system refuses the pools a slab.
class LibraryMemory {
public:
    // Where a block came from, which its release needs.
    enum class Origin : uint8_t { pool, arena, heap };

    struct Block {
        char* data = nullptr;
        Origin origin = Origin::heap;
    };

    // A block of `bytes` (not 0); its release is given the same number. Throws `std::bad_alloc` when no
    // memory can be had.
    static Block allocate(std::size_t bytes);
    static void release(Block block, std::size_t bytes) noexcept;

    // What a block of `bytes` takes from the process, as the queue's bound counts it.
    static std::size_t takenBy(std::size_t bytes) noexcept;
};

}  // namespace zqb
