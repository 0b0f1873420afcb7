#include "unit/memory/RefusedMemory.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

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

bool refuses() {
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

using Map = void* (*)(void*, std::size_t, int, int, int, off_t);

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
// A mapping let through goes to the next definition, a sanitizer's when there is one, then the C library's.
extern "C" void* mmap(void* address, std::size_t length, int protection, int flags, int descriptor,
                      off_t offset) {
    if (zqb::test::mappingsRefused.load() > 0) {
        zqb::test::mappingsRefusedCount.fetch_add(1);
        errno = ENOMEM;
        return MAP_FAILED;
    }
    static const auto next = reinterpret_cast<zqb::test::Map>(::dlsym(RTLD_NEXT, "mmap"));
    return next(address, length, protection, flags, descriptor, offset);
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
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
