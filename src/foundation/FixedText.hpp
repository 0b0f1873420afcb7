#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zqb {

// A log line composed on the stack, for the places that must not allocate: a handler of a refused
// allocation, a destructor, a catch at a thread's or a public call's edge. What does not fit is cut.
template <std::size_t Capacity>
class FixedText {
public:
    FixedText() noexcept = default;
    FixedText(const FixedText&) = delete;
    FixedText& operator=(const FixedText&) = delete;

    FixedText& operator<<(std::string_view text) noexcept {
        const std::size_t taken = text.size() < Capacity - size_ ? text.size() : Capacity - size_;
        std::memcpy(bytes_ + size_, text.data(), taken);
        size_ += taken;
        return *this;
    }
    FixedText& operator<<(const char* text) noexcept { return *this << std::string_view(text ? text : ""); }
    FixedText& operator<<(uint64_t number) noexcept {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, number);
        return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
    }

    std::string_view view() const noexcept { return {bytes_, size_}; }

private:
    char bytes_[Capacity];
    std::size_t size_ = 0;
};

}  // namespace zqb
