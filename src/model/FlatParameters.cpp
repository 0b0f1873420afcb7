/*
 * Lays custom-event parameters out in one run of bytes and reads them back. Each parameter is a
 * one-byte tag, the key as a length-prefixed text, then the value: one byte for a Bool, eight raw
 * bytes for an integer or a double, or a length-prefixed text. Bytes stay in the inline array
 * until they outgrow it; `room` then moves them into a `LibraryMemory` block that at least
 * doubles. `expand` and `integers` walk the bytes with `Reader` in the order they were written.
 */
#include "model/FlatParameters.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zqb {
namespace {

// Reads back what the writer below put in, in the same order; the text is only ever written here.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }
    char tag() { return bytes_[position_++]; }
    // Undoes `writeLength`: the bytes 0xAC 0x02 give 0x2C | (0x02 << 7) = 44 + 256 = 300, stopping
    // at 0x02 because its high bit is clear.
    std::size_t length() {
        std::size_t value = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes_[position_++]);
            value |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
    }
    std::string_view text() {
        const std::size_t size = length();
        const std::string_view value = bytes_.substr(position_, size);
        position_ += size;
        return value;
    }
    // `memcpy` is used because a value may begin at any offset in the run, so a pointer cast could
    // read unaligned memory.
    template <typename T>
    T number() {
        T value;
        std::memcpy(&value, bytes_.data() + position_, sizeof value);
        position_ += sizeof value;
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

}  // namespace

// Only the used bytes are copied through `putBytes`, so the copy's capacity fits its size rather
// than `other`'s capacity.
FlatParameters::FlatParameters(const FlatParameters& other) : count_(other.count_) {
    const std::string_view bytes = other.bytes();
    putBytes(bytes.data(), bytes.size());
}

// Copying first and then moving leaves this object untouched if the copy's allocation throws.
FlatParameters& FlatParameters::operator=(const FlatParameters& other) {
    if (this != &other) {
        FlatParameters copy(other);
        *this = std::move(copy);
    }
    return *this;
}

FlatParameters::FlatParameters(FlatParameters&& other) noexcept {
    take(other);
}

FlatParameters& FlatParameters::operator=(FlatParameters&& other) noexcept {
    if (this != &other) {
        // The old block is released before `take` overwrites `heap_`, `origin_` and `capacity_`.
        LibraryMemory::release({heap_, origin_}, capacity_);
        take(other);
    }
    return *this;
}

void FlatParameters::take(FlatParameters& other) noexcept {
    heap_ = std::exchange(other.heap_, nullptr);
    origin_ = other.origin_;
    size_ = std::exchange(other.size_, 0);
    // Resetting `other` to inline capacity lets its destructor and any later `add` work as on a
    // new, empty object.
    capacity_ = std::exchange(other.capacity_, inlineCapacity);
    count_ = std::exchange(other.count_, 0);
    // Inline bytes live inside the object and must be copied; a heap block only changes owner.
    if (heap_ == nullptr) {
        std::memcpy(inline_, other.inline_, size_);
    }
}

namespace {

// Gives the number of bytes `writeLength` will use: 127 takes 1, while 128 and 300 take 2.
std::size_t lengthBytes(std::size_t length) {
    std::size_t bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

// Seven bits a byte, low bits first, the high bit set on every byte but the last.
char* writeLength(char* out, std::size_t length) {
    while (length >= 0x80) {
        *out++ = static_cast<char>((length & 0x7F) | 0x80);
        length >>= 7;
    }
    *out++ = static_cast<char>(length);
    return out;
}

char* writeBytes(char* out, const void* bytes, std::size_t length) {
    std::memcpy(out, bytes, length);
    return out + length;
}

}  // namespace

void FlatParameters::putBytes(const void* bytes, std::size_t length) {
    writeBytes(room(length), bytes, length);
}

char* FlatParameters::room(std::size_t length) {
    if (length > capacity_ - size_) {
        // From 64 bytes of capacity holding 60, adding 10 grows to max(128, 70) = 128.
        const std::size_t capacity = std::max(capacity_ * 2, size_ + length);
        const LibraryMemory::Block grown = LibraryMemory::allocate(capacity);
        // The bytes are copied from wherever they live now, before that storage is released.
        std::memcpy(grown.data, heap_ != nullptr ? heap_ : inline_, size_);
        LibraryMemory::release({heap_, origin_}, capacity_);
        heap_ = grown.data;
        origin_ = grown.origin;
        capacity_ = capacity;
    }
    char* const at = (heap_ != nullptr ? heap_ : inline_) + size_;
    size_ += length;
    return at;
}

// A parameter is written with one look at the room left: the host's thread pays for each byte it copies,
// not for a check per field.
char* FlatParameters::putParameter(Tag tag, std::string_view key, std::size_t valueBytes) {
    ++count_;
    // One `room` call covers the tag, the key's length, the key and the value, so each `add`
    // writes its value into space already reserved.
    char* out = room(1 + lengthBytes(key.size()) + key.size() + valueBytes);
    *out++ = static_cast<char>(tag);
    out = writeLength(out, key.size());
    return writeBytes(out, key.data(), key.size());
}

// The single value byte sits right after the key; `expand` reads it back with `number<char>`.
void FlatParameters::add(std::string_view key, bool value) {
    *putParameter(Tag::boolean, key, 1) = value ? 1 : 0;
}

void FlatParameters::add(std::string_view key, int64_t value) {
    writeBytes(putParameter(Tag::integer, key, sizeof value), &value, sizeof value);
}

void FlatParameters::add(std::string_view key, double value) {
    writeBytes(putParameter(Tag::real, key, sizeof value), &value, sizeof value);
}

void FlatParameters::add(std::string_view key, std::string_view value) {
    // A text's own length prefix is counted in its value bytes.
    char* out = putParameter(Tag::text, key, lengthBytes(value.size()) + value.size());
    writeBytes(writeLength(out, value.size()), value.data(), value.size());
}

AnyCodableMap FlatParameters::expand() const {
    AnyCodableMap map;
    // `count_` also counts keys added twice, so this may reserve more entries than the map ends up
    // holding.
    map.reserve(count_);
    Reader reader(bytes());
    while (!reader.atEnd()) {
        const auto tag = static_cast<Tag>(reader.tag());
        std::string key(reader.text());
        switch (tag) {
            case Tag::boolean:
                map.insertOrAssign(std::move(key), AnyCodable(reader.number<char>() != 0));
                break;
            case Tag::integer:
                map.insertOrAssign(std::move(key), AnyCodable(reader.number<int64_t>()));
                break;
            case Tag::real:
                map.insertOrAssign(std::move(key), AnyCodable(reader.number<double>()));
                break;
            case Tag::text:
                map.insertOrAssign(std::move(key), AnyCodable(std::string(reader.text())));
                break;
        }
    }
    return map;
}

FlatParameters FlatParameters::ofIntegers(const std::map<std::string, int64_t>& integers) {
    FlatParameters flat;
    for (const auto& [key, value] : integers) {
        flat.add(key, value);
    }
    return flat;
}

// Values of other kinds are still read past, so that the next tag is read from the right offset;
// `insert_or_assign` lets a later integer under the same key win.
std::map<std::string, int64_t> FlatParameters::integers() const {
    std::map<std::string, int64_t> map;
    Reader reader(bytes());
    while (!reader.atEnd()) {
        const auto tag = static_cast<Tag>(reader.tag());
        std::string key(reader.text());
        switch (tag) {
            case Tag::integer:
                map.insert_or_assign(std::move(key), reader.number<int64_t>());
                break;
            case Tag::boolean:
                reader.number<char>();
                break;
            case Tag::real:
                reader.number<double>();
                break;
            case Tag::text:
                reader.text();
                break;
        }
    }
    return map;
}

}  // namespace zqb
