#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zqb {

// What a call's arguments hold in the general heap, besides the operation that carries them: what a queue's
// bound counts for a call while it waits. It is what the host's process gives for them, so every block is
// counted as the general allocator hands it out (`block`), not as asked for. Texts held in the string itself,
// and numbers, hold none; a type of the library's own that holds more says so through a `heapBytes()` member;
// any other counts none.
namespace heap_bytes {

// The general allocator's chunk for a block of `requested` bytes: the request and the chunk's size word,
// rounded up to the allocator's granule, never less than its smallest chunk. Small blocks cost the most over
// what they hold, and a queued call is mostly small blocks.
constexpr std::size_t kSizeWord = sizeof(std::size_t);
constexpr std::size_t kGranule = 2 * sizeof(std::size_t);
constexpr std::size_t kSmallestChunk = 4 * sizeof(std::size_t);
constexpr std::size_t block(std::size_t requested) {
    const std::size_t chunk = (requested + kSizeWord + kGranule - 1) & ~(kGranule - 1);
    return chunk < kSmallestChunk ? kSmallestChunk : chunk;
}

template <typename T>
std::size_t of(const T& value);
template <typename A, typename B>
std::size_t of(const std::pair<A, B>& value);
template <typename T>
std::size_t of(const std::optional<T>& value);
template <typename T>
std::size_t of(const std::shared_ptr<T>& value);
template <typename T, typename A>
std::size_t of(const std::vector<T, A>& values);
template <typename K, typename V, typename C, typename A>
std::size_t of(const std::map<K, V, C, A>& entries);
template <typename K, typename V, typename H, typename E, typename A>
std::size_t of(const std::unordered_map<K, V, H, E, A>& entries);

inline std::size_t ofText(const std::string& text) {
    // Not constexpr: a default string is not a constant expression under every compiler and library.
    const std::size_t inPlace = std::string().capacity();
    return text.capacity() > inPlace ? block(text.capacity() + 1) : 0;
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

template <typename A, typename B>
std::size_t of(const std::pair<A, B>& value) {
    return of(value.first) + of(value.second);
}

template <typename T>
std::size_t of(const std::optional<T>& value) {
    return value ? of(*value) : 0;
}

// The object with its counts, as one block; an object shared with others is counted all the same.
template <typename T>
std::size_t of(const std::shared_ptr<T>& value) {
    return value ? block(sizeof(T) + 2 * sizeof(long) + sizeof(void*)) + of(*value) : 0;
}

template <typename T, typename A>
std::size_t of(const std::vector<T, A>& values) {
    std::size_t bytes = values.capacity() == 0 ? 0 : block(values.capacity() * sizeof(T));
    for (const T& value : values) {
        bytes += of(value);
    }
    return bytes;
}

// A tree's node holds three links and a colour besides its entry.
template <typename K, typename V, typename C, typename A>
std::size_t of(const std::map<K, V, C, A>& entries) {
    constexpr std::size_t kNode = block(4 * sizeof(void*) + sizeof(std::pair<const K, V>));
    std::size_t bytes = entries.size() * kNode;
    for (const auto& [key, value] : entries) {
        bytes += of(key) + of(value);
    }
    return bytes;
}

// A hash table's node holds a link and the hash besides its entry; its buckets are one more block, but for a
// table of one bucket, which the table holds in itself.
template <typename K, typename V, typename H, typename E, typename A>
std::size_t of(const std::unordered_map<K, V, H, E, A>& entries) {
    constexpr std::size_t kNode = block(2 * sizeof(void*) + sizeof(std::pair<const K, V>));
    std::size_t bytes = entries.size() * kNode;
    if (entries.bucket_count() > 1) {
        bytes += block(entries.bucket_count() * sizeof(void*));
    }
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
