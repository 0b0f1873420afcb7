#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zqb {

// About what a call's arguments hold in the general heap, besides the operation that carries them: what a
// queue's bound counts for a call while it waits. Texts held in the string itself, and numbers, hold none;
// a type of the library's own that holds more says so through a `heapBytes()` member; any other counts none.
namespace heap_bytes {

// The general allocator's header of a block.
constexpr std::size_t kBlockHeader = 16;

template <typename T>
std::size_t of(const T& value);
template <typename T>
std::size_t of(const std::optional<T>& value);
template <typename T>
std::size_t of(const std::vector<T>& values);
template <typename K, typename V, typename C, typename A>
std::size_t of(const std::map<K, V, C, A>& entries);
template <typename K, typename V, typename H, typename E, typename A>
std::size_t of(const std::unordered_map<K, V, H, E, A>& entries);

inline std::size_t ofText(const std::string& text) {
    // Not constexpr: a default string is not a constant expression under every compiler and library.
    const std::size_t inPlace = std::string().capacity();
    return text.capacity() > inPlace ? text.capacity() + 1 + kBlockHeader : 0;
}

template <typename T>
std::size_t of(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return ofText(value);
    } else if constexpr (requires { value.heapBytes(); }) {
        return value.heapBytes();
    } else {
        return 0;
    }
}

template <typename T>
std::size_t of(const std::optional<T>& value) {
    return value ? of(*value) : 0;
}

template <typename T>
std::size_t of(const std::vector<T>& values) {
    std::size_t bytes = values.capacity() == 0 ? 0 : values.capacity() * sizeof(T) + kBlockHeader;
    for (const T& value : values) {
        bytes += of(value);
    }
    return bytes;
}

// A tree's node holds three links and a colour besides its entry.
template <typename K, typename V, typename C, typename A>
std::size_t of(const std::map<K, V, C, A>& entries) {
    constexpr std::size_t kNode = 4 * sizeof(void*) + sizeof(std::pair<const K, V>) + kBlockHeader;
    std::size_t bytes = entries.size() * kNode;
    for (const auto& [key, value] : entries) {
        bytes += of(key) + of(value);
    }
    return bytes;
}

// A hash table's node holds a link and the hash besides its entry; its buckets are one more block.
template <typename K, typename V, typename H, typename E, typename A>
std::size_t of(const std::unordered_map<K, V, H, E, A>& entries) {
    constexpr std::size_t kNode = 2 * sizeof(void*) + sizeof(std::pair<const K, V>) + kBlockHeader;
    std::size_t bytes = entries.size() * kNode + entries.bucket_count() * sizeof(void*) + kBlockHeader;
    for (const auto& [key, value] : entries) {
        bytes += of(key) + of(value);
    }
    return bytes;
}

}  // namespace heap_bytes

// The heap bytes of all of `values`.
template <typename... T>
std::size_t heapBytes(const T&... values) {
    return (std::size_t{0} + ... + heap_bytes::of(values));
}

}  // namespace zqb
