#pragma once

#include "foundation/LibraryMemory.hpp"
#include "model/AnyCodable.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zqb {

// Custom-event parameters as a call carries them through the income queue: every key and value laid out flat
// in one run of bytes, a fraction of the room the dictionary takes. A few short parameters fit in the object
// itself, so the queued call stays one allocation, freed by the queue's worker; more take a block of memory
// the library owns (`LibraryMemory`), not of the host thread's heap, where a block freed by the worker would
// stay once a flood is over. The dictionary is expanded when the call runs.
class FlatParameters {
public:
    FlatParameters() = default;
    FlatParameters(const FlatParameters& other);
    FlatParameters& operator=(const FlatParameters& other);
    FlatParameters(FlatParameters&& other) noexcept;
    FlatParameters& operator=(FlatParameters&& other) noexcept;
    ~FlatParameters() { LibraryMemory::release({heap_, origin_}, capacity_); }

    void add(std::string_view key, bool value);
    void add(std::string_view key, int64_t value);
    void add(std::string_view key, double value);
    void add(std::string_view key, std::string_view value);

    // The parameters in the order added, each as the dynamic value of its own kind (Bool, Int, Double,
    // String); of keys added twice, the later value stays.
    AnyCodableMap expand() const;

    // A dictionary of numbers (balances, resources) carried the same way, and made again.
    static FlatParameters ofIntegers(const std::map<std::string, int64_t>& integers);
    std::map<std::string, int64_t> integers() const;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // What the parameters hold beyond the object itself.
    std::size_t heapBytes() const { return heap_ != nullptr ? LibraryMemory::takenBy(capacity_) : 0; }

private:
    enum class Tag : char { boolean, integer, real, text };

    static constexpr std::size_t inlineCapacity = 64;

    // `length` bytes more at the end, the first of them returned.
    char* room(std::size_t length);
    void putBytes(const void* bytes, std::size_t length);
    // The tag and key of a parameter whose value takes `valueBytes`, counted; returns where the value goes.
    char* putParameter(Tag tag, std::string_view key, std::size_t valueBytes);
    std::string_view bytes() const { return {heap_ != nullptr ? heap_ : inline_, size_}; }
    // Takes what `other` holds, leaving it empty.
    void take(FlatParameters& other) noexcept;

    char inline_[inlineCapacity];
    // Null while the parameters fit in `inline_`.
    char* heap_ = nullptr;
    LibraryMemory::Origin origin_ = LibraryMemory::Origin::heap;
    std::size_t size_ = 0;
    std::size_t capacity_ = inlineCapacity;
    std::size_t count_ = 0;
};

}  // namespace zqb
