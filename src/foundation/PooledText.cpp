/*
 * Holds a text of up to 19 bytes inside the object, and a longer one in a `LibraryMemory` block
 * whose origin is kept for its release. A move hands the block over, or copies the inline bytes.
 */
#include "foundation/PooledText.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zqb {

PooledText::PooledText(std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("a text of 4 GiB or more");
    }
    char* into = inline_;
    // A text of 19 bytes stays inline; one of 20 takes a block.
    if (text.size() > inlineCapacity) {
        const LibraryMemory::Block block = LibraryMemory::allocate(text.size());
        data_ = into = block.data;
        origin_ = block.origin;
    }
    if (!text.empty()) {
        std::memcpy(into, text.data(), text.size());
    }
    size_ = static_cast<uint32_t>(text.size());
}

PooledText& PooledText::operator=(const PooledText& other) {
    if (this != &other) {
        *this = PooledText(other);
    }
    return *this;
}

PooledText::PooledText(PooledText&& other) noexcept {
    take(other);
}

PooledText& PooledText::operator=(PooledText&& other) noexcept {
    if (this != &other) {
        LibraryMemory::release({data_, origin_}, size_);
        take(other);
    }
    return *this;
}

void PooledText::take(PooledText& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    origin_ = other.origin_;
    size_ = std::exchange(other.size_, 0);
    // An inline text has no block to hand over, so its bytes are copied. The source is left with
    // null data and size 0.
    if (data_ == nullptr) {
        std::memcpy(inline_, other.inline_, size_);
    }
}

}  // namespace zqb
