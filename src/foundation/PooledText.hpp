#pragma once

#include "foundation/LibraryMemory.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zqb {

// A text that a host's call hands to the income queue, held in memory the library owns (`LibraryMemory`)
// rather than in the heap of the host's thread: a short one in the object itself, as a string would. It is
// made a string again where the call runs.
class PooledText {
public:
    PooledText() noexcept = default;
    // Throws `std::bad_alloc` when no memory can be had, `std::length_error` for a text of 4 GiB or more.
    explicit PooledText(std::string_view text);
    PooledText(const PooledText& other) : PooledText(other.view()) {}
    PooledText& operator=(const PooledText& other);
    PooledText(PooledText&& other) noexcept;
    PooledText& operator=(PooledText&& other) noexcept;
    ~PooledText() { LibraryMemory::release({data_, origin_}, size_); }

    std::string_view view() const noexcept { return {data_ != nullptr ? data_ : inline_, size_}; }
    std::string str() const { return std::string(view()); }

    // What the text holds beyond the object, as the queue's bound counts it.
    std::size_t heapBytes() const noexcept { return data_ != nullptr ? LibraryMemory::takenBy(size_) : 0; }

private:
    static constexpr std::size_t inlineCapacity = 19;

    void take(PooledText& other) noexcept;

    // Null for a text held in `inline_`.
    char* data_ = nullptr;
    uint32_t size_ = 0;
    LibraryMemory::Origin origin_ = LibraryMemory::Origin::heap;
    char inline_[inlineCapacity];
};

}  // namespace zqb
