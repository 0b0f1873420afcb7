#include "unit/memory/RefusedMemory.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace zqb::test {
namespace {

// Constant-initialised: read by allocations made before any static of the program is built.
thread_local bool refusing = false;
std::atomic<int> mappingsRefused{0};
std::atomic<uint64_t> allocationsRefusedCount{0};
std::atomic<uint64_t> mappingsRefusedCount{0};

// The allocations left before the one to refuse on this thread; negative: none is to be refused.
thread_local int64_t refuseAfter = -1;
// The allocations left before those refused from then on on this thread; negative: none is to be refused.
thread_local int64_t refuseAllAfter = -1;
thread_local bool refusedAll = false;

bool refuses() {
    if (refuseAfter >= 0 && refuseAfter-- == 0) {
        allocationsRefusedCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (refuseAllAfter == 0) {
        refusedAll = true;
        allocationsRefusedCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (refuseAllAfter > 0) {
        --refuseAllAfter;
    }
    if (!refusing) {
        return false;
    }
    allocationsRefusedCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size) {
    if (refuses()) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (refuses()) {
        throw std::bad_alloc();
    }
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// Out of line: the compiler would otherwise see, through an inlined `delete`, a block of `new` handed to
// `free`, which these replacements do on purpose.
[[gnu::noinline]] void release(void* block) noexcept {
    std::free(block);
}

}  // namespace

void RefusedMemory::refuseOnThisThread(bool refused) {
    refusing = refused;
}

RefusedMemory::OnThisThread::OnThisThread() : previous_(refusing) {
    refusing = true;
}
RefusedMemory::OnThisThread::~OnThisThread() {
    refusing = previous_;
}

RefusedMemory::OneOnThisThread::OneOnThisThread(uint64_t nth) : previous_(refuseAfter) {
    refuseAfter = static_cast<int64_t>(nth) - 1;
}
RefusedMemory::OneOnThisThread::~OneOnThisThread() {
    refuseAfter = previous_;
}
bool RefusedMemory::OneOnThisThread::refused() const {
    // Counted down past zero by the refused allocation.
    return refuseAfter < 0;
}

RefusedMemory::FromNthOnThisThread::FromNthOnThisThread(uint64_t nth) : previous_(refuseAllAfter) {
    refuseAllAfter = static_cast<int64_t>(nth) - 1;
    refusedAll = false;
}
RefusedMemory::FromNthOnThisThread::~FromNthOnThisThread() {
    refuseAllAfter = previous_;
}
bool RefusedMemory::FromNthOnThisThread::refused() const {
    return refusedAll;
}

RefusedMemory::Allowed::Allowed() : previous_(refusing) {
    refusing = false;
}
RefusedMemory::Allowed::~Allowed() {
    refusing = previous_;
}

RefusedMemory::Mappings::Mappings() {
    mappingsRefused.fetch_add(1);
}
RefusedMemory::Mappings::~Mappings() {
    mappingsRefused.fetch_sub(1);
}

uint64_t RefusedMemory::refusedAllocations() {
    return allocationsRefusedCount.load();
}

uint64_t RefusedMemory::refusedMappings() {
    return mappingsRefusedCount.load();
}

}  // namespace zqb::test

// The program's own `mmap`: the library's calls (linked into this program) reach it before the C library's.
// A mapping let through is made by the system call itself: looking the next definition up would allocate,
// and a sanitizer's runtime maps memory through here before its allocator is ready, also before it could
// run instrumented code.
extern "C" __attribute__((no_sanitize("thread", "address", "undefined"))) void* mmap(
    void* address, std::size_t length, int protection, int flags, int descriptor, off_t offset) {
    if (zqb::test::mappingsRefused.load() > 0) {
        zqb::test::mappingsRefusedCount.fetch_add(1);
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(
        ::syscall(SYS_mmap, address, length, protection, flags, descriptor, offset));
}

void* operator new(std::size_t size) {
    return zqb::test::allocate(size);
}
void* operator new[](std::size_t size) {
    return zqb::test::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zqb::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zqb::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return zqb::test::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return zqb::test::allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    zqb::test::release(block);
}
void operator delete[](void* block) noexcept {
    zqb::test::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    zqb::test::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    zqb::test::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    zqb::test::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    zqb::test::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    zqb::test::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    zqb::test::release(block);
}
