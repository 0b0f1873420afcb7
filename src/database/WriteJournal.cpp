/*
 * Stores each journaled write as a `Kept` record in `writes_`, counting from `front_`, and puts
 * its values into chunks that `room` hands out. Each value is a kind byte followed by its bytes.
 * `add` sizes a write, records it, places it and encodes it; `at` and `setLastInteger` walk that
 * encoding back. `count` keeps the per-table and apart counts in step as writes come and go.
 * Dropping from the front only moves `front_` and gives back chunks that lie before the first
 * write's chunk. `clear` ends a group and keeps the chunks it used. Every change in the list's
 * capacity or in the chunks mapped is told to the account.
 */
#include "database/WriteJournal.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <variant>

namespace zqb {
namespace {

enum Kind : char { kNull, kInteger, kReal, kText };

// One kind byte, plus eight for a number, or the length and the characters for a text: on a 64-bit
// build "abc" takes 1 + 8 + 3 = 12 bytes.
std::size_t sizeOf(const OptionalSQLiteValue& value) {
    if (value && std::holds_alternative<std::string>(*value)) {
        return 1 + sizeof(std::size_t) + std::get<std::string>(*value).size();
    }
    return value ? 1 + sizeof(int64_t) : 1;
}

char* put(char* at, const void* bytes, std::size_t size) {
    std::memcpy(at, bytes, size);
    return at + size;
}

template <typename T>
T take(const char*& at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

}  // namespace

// The list's memory goes back first, then the chunks. Chunks already released are forgotten before
// `releaseChunks(0)`, so they are not released or told of a second time.
WriteJournal::~WriteJournal() {
    writes_.clear();
    writes_.shrink_to_fit();
    accountWrites();
    forgetReleasedChunks();
    releaseChunks(0);
}

// The list's last accounted size and the chunks' sizes are withdrawn from the old account and told
// to the new one, so each counts only what the journal held while it had it. Released chunks count
// zero.
void WriteJournal::setAccount(Account account) {
    std::ptrdiff_t taken = static_cast<std::ptrdiff_t>(accountedWrites_);
    for (const Chunk& chunk : chunks_) {
        taken += static_cast<std::ptrdiff_t>(chunk.size);
    }
    tell(-taken);
    account_ = std::move(account);
    tell(taken);
}

void WriteJournal::tell(std::ptrdiff_t bytes) noexcept {
    if (account_ && bytes != 0) {
        try {
            account_(bytes);
        } catch (...) {
        }
    }
}

// Tells only the change since the last report: growing from 0 to 64 entries tells 64 ×
// sizeof(Kept).
void WriteJournal::accountWrites() noexcept {
    const std::size_t now = writes_.capacity() * sizeof(Kept);
    if (now != accountedWrites_) {
        tell(static_cast<std::ptrdiff_t>(now) - static_cast<std::ptrdiff_t>(accountedWrites_));
        accountedWrites_ = now;
    }
}

// Entries match by the name's address, not its text, so two copies of one name get two entries;
// the index goes into the int32 `Kept::table`.
int32_t WriteJournal::tableEntry(const std::string* table) {
    if (table == nullptr) {
        return -1;
    }
    for (std::size_t entry = 0; entry < tables_.size(); ++entry) {
        if (tables_[entry].table == table) {
            return static_cast<int32_t>(entry);
        }
    }
    tables_.push_back(TableWrites{table});
    return static_cast<int32_t>(tables_.size() - 1);
}

void WriteJournal::count(const Kept& kept, int change) noexcept {
    if (kept.standsApart) {
        apart_ += static_cast<std::size_t>(change);
    }
    if (kept.table >= 0) {
        auto& writes = tables_[static_cast<std::size_t>(kept.table)];
        (kept.inserts ? writes.inserts : writes.others) += static_cast<std::size_t>(change);
    }
}

bool WriteJournal::touches(const std::string& table) const {
    return insertsInto(table) + otherWritesTo(table) > 0;
}

std::size_t WriteJournal::insertsInto(const std::string& table) const {
    std::size_t inserts = 0;
    for (const TableWrites& writes : tables_) {
        inserts += *writes.table == table ? writes.inserts : 0;
    }
    return inserts;
}

std::size_t WriteJournal::otherWritesTo(const std::string& table) const {
    std::size_t others = 0;
    for (const TableWrites& writes : tables_) {
        others += *writes.table == table ? writes.others : 0;
    }
    return others;
}

// Tries the chunk written now, then any kept from earlier groups, in order, each from its first
// byte, so a write's values never span two chunks. A new chunk is mapped only when none has room.
char* WriteJournal::room(std::size_t bytes) {
    for (; current_ < chunks_.size(); ++current_, used_ = 0) {
        if (chunks_[current_].size - used_ >= bytes) {
            char* at = chunks_[current_].bytes + used_;
            used_ += bytes;
            return at;
        }
    }
    const std::size_t size = std::max(bytes, kChunkBytes);
    // Reserving first means the push_back after mapping cannot throw, so a mapped block is never
    // lost.
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back(Chunk{static_cast<char*>(MappedBlocks::allocate(size)), size});
    tell(static_cast<std::ptrdiff_t>(size));
    current_ = chunks_.size() - 1;
    used_ = bytes;
    return chunks_.back().bytes;
}

void WriteJournal::add(const Write& write) {
    add(write.sql, write.values, std::nullopt, write);
}

void WriteJournal::add(std::shared_ptr<const std::string> sql, std::span<const OptionalSQLiteValue> values,
                       std::optional<int64_t> rowId, const Write& shape, uint64_t unit) {
    std::size_t bytes = rowId ? 1 + sizeof(int64_t) : 0;
    for (const auto& value : values) {
        bytes += sizeOf(value);
    }
    const int32_t table = tableEntry(shape.table);
    // The record goes in before any chunk room is taken; if `room` throws, it comes out again.
    // Counts are made only after both steps succeed, so every kept write has its values.
    writes_.push_back(Kept{std::move(sql), nullptr, values.size() + (rowId ? 1 : 0), shape.failurePrefix,
                           unit, 0, table, shape.cachedStatement, shape.standsApart, shape.inserts});
    accountWrites();
    char* at = nullptr;
    try {
        at = room(bytes);
    } catch (...) {
        writes_.pop_back();
        throw;
    }
    Kept& kept = writes_.back();
    kept.values = at;
    kept.chunk = static_cast<uint32_t>(current_);
    count(kept, 1);
    for (const auto& value : values) {
        if (!value) {
            *at++ = kNull;
        } else if (const auto* integer = std::get_if<int64_t>(&*value)) {
            *at++ = kInteger;
            at = put(at, integer, sizeof *integer);
        } else if (const auto* real = std::get_if<double>(&*value)) {
            *at++ = kReal;
            at = put(at, real, sizeof *real);
        } else {
            const auto& text = std::get<std::string>(*value);
            const std::size_t size = text.size();
            *at++ = kText;
            at = put(at, &size, sizeof size);
            at = put(at, text.data(), size);
        }
    }
    if (rowId) {
        *at++ = kInteger;
        put(at, &*rowId, sizeof *rowId);
    }
}

// Walks the kind bytes to the start of the last value and replaces its eight bytes only if it is
// an integer. With values ("ab", 7), the integer's kind byte is at offset 11, so the new value
// goes at offset 12. A write with no values is left alone.
void WriteJournal::setLastInteger(std::size_t index, int64_t value) {
    const Kept& kept = this->kept(index);
    char* at = kept.values;
    char* last = nullptr;
    for (std::size_t count = 0; count < kept.count; ++count) {
        last = at;
        switch (*at++) {
            case kInteger:
            case kReal:
                at += sizeof(int64_t);
                break;
            case kText: {
                const char* size = at;
                at += sizeof(std::size_t) + take<std::size_t>(size);
                break;
            }
            default:
                break;
        }
    }
    if (last != nullptr && *last == kInteger) {
        std::memcpy(last + 1, &value, sizeof value);
    }
}

WriteJournal::Write WriteJournal::at(std::size_t index) const {
    const Kept& kept = this->kept(index);
    const std::string* table =
        kept.table >= 0 ? tables_[static_cast<std::size_t>(kept.table)].table : nullptr;
    Write write{kept.sql,         {},    kept.failurePrefix, kept.cachedStatement,
                kept.standsApart, table, kept.inserts};
    write.values.reserve(kept.count);
    const char* at = kept.values;
    for (std::size_t value = 0; value < kept.count; ++value) {
        switch (*at++) {
            case kInteger:
                write.values.emplace_back(std::in_place, std::in_place_type<int64_t>, take<int64_t>(at));
                break;
            case kReal:
                write.values.emplace_back(std::in_place, std::in_place_type<double>, take<double>(at));
                break;
            case kText: {
                const auto size = take<std::size_t>(at);
                write.values.emplace_back(std::in_place, std::in_place_type<std::string>, at, size);
                at += size;
                break;
            }
            default:
                write.values.emplace_back(std::nullopt);
                break;
        }
    }
    return write;
}

void WriteJournal::truncate(std::size_t count) {
    // The values of the writes dropped stay in their chunk until the journal is cleared: only a failed
    // write drops any.
    if (count < size()) {
        const auto first = writes_.begin() + static_cast<std::ptrdiff_t>(front_ + count);
        for (auto kept = first; kept != writes_.end(); ++kept) {
            this->count(*kept, -1);
        }
        writes_.erase(first, writes_.end());
    }
}

void WriteJournal::dropFront(std::size_t count) noexcept {
    count = std::min(count, size());
    for (std::size_t index = front_; index < front_ + count; ++index) {
        this->count(writes_[index], -1);
    }
    front_ += count;
    if (empty()) {
        writes_.clear();
        front_ = 0;
    } else if (front_ >= kDroppedBeforeMoving && front_ >= size()) {
        moveOutDropped();
    }
    // Runs on every drop, even when nothing moved, because the first remaining write may now lie
    // in a later chunk.
    releaseDroppedChunks();
}

void WriteJournal::moveOutDropped() noexcept {
    // Into a list of their own size, so that the memory of the dropped ones goes back as the journal is
    // consumed; where none can be had, in place. Either moves fewer writes than were dropped since the last
    // move.
    try {
        MappedVector<Kept> left;
        left.reserve(size());
        std::move(writes_.begin() + static_cast<std::ptrdiff_t>(front_), writes_.end(),
                  std::back_inserter(left));
        writes_.swap(left);
    } catch (...) {
        writes_.erase(writes_.begin(), writes_.begin() + static_cast<std::ptrdiff_t>(front_));
    }
    front_ = 0;
    accountWrites();
}

// Indices count from `front_`, are in increasing order and are each below size(). The test
// compares the writes up to the last one dropped (last + 1) with those from the first one dropped
// on (size() - first) and moves the shorter run. With 10 writes and indices {1, 2}, 3 ≤ 9: write 0
// moves to slot 2 and `front_` advances by two.
void WriteJournal::erase(std::span<const std::size_t> indices) noexcept {
    if (indices.empty()) {
        return;
    }
    for (const std::size_t index : indices) {
        count(kept(index), -1);
    }
    const std::size_t first = indices.front();
    const std::size_t last = indices.back();
    if (last + 1 <= size() - first) {
        // The writes before the last one dropped move back over those dropped, and the front after them.
        std::size_t to = front_ + last;
        auto dropped = indices.rbegin();
        for (std::size_t from = front_ + last + 1; from-- > front_;) {
            if (dropped != indices.rend() && from == front_ + *dropped) {
                ++dropped;
                continue;
            }
            writes_[to--] = std::move(writes_[from]);
        }
        front_ += indices.size();
    } else {
        // Those after the first one dropped move forward.
        std::size_t to = front_ + first;
        auto dropped = indices.begin();
        for (std::size_t from = front_ + first; from < writes_.size(); ++from) {
            if (dropped != indices.end() && from == front_ + *dropped) {
                ++dropped;
                continue;
            }
            writes_[to++] = std::move(writes_[from]);
        }
        writes_.erase(writes_.begin() + static_cast<std::ptrdiff_t>(to), writes_.end());
    }
}

// Only a list grown beyond `keptCapacity` is freed, by swapping in an empty one; a smaller one
// keeps its room. Table entries stay, with zero counts.
void WriteJournal::clear(std::size_t keptCapacity) {
    if (writes_.capacity() > keptCapacity) {
        decltype(writes_)().swap(writes_);
        accountWrites();
    } else {
        writes_.clear();
    }
    front_ = 0;
    apart_ = 0;
    for (TableWrites& writes : tables_) {
        writes.inserts = 0;
        writes.others = 0;
    }
    // Chunks released from the front are erased first, so `current_` indexes what remains; no
    // write holds a chunk index by then. With five chunks and this group's last values in chunk 2,
    // three stay and two go.
    forgetReleasedChunks();
    // The chunks this group wrote are kept for the next, which in a burst writes as many: unmapped at every
    // commit, they cost the burst a third of its storing rate. Those it left unused go back, so that once
    // the burst is over the first group after it returns them.
    releaseChunks(std::max<std::size_t>(current_ + 1, 1));
}

void WriteJournal::releaseDroppedChunks() noexcept {
    // The values follow each other in the chunks as the writes do: those before the first write's chunk
    // hold dropped writes' values alone. The chunk written now stays.
    const std::size_t firstUsed = empty() ? current_ : kept(0).chunk;
    // Chunks are zeroed rather than erased so that each remaining write's `chunk` index stays
    // valid; `forgetReleasedChunks` erases them only once no writes are left.
    for (; firstChunk_ < firstUsed; ++firstChunk_) {
        Chunk& chunk = chunks_[firstChunk_];
        MappedBlocks::release(chunk.bytes, chunk.size);
        tell(-static_cast<std::ptrdiff_t>(chunk.size));
        chunk = Chunk{};
    }
}

void WriteJournal::forgetReleasedChunks() noexcept {
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(firstChunk_));
    current_ -= std::min(current_, firstChunk_);
    firstChunk_ = 0;
}

// Pops from the back while more than `kept` remain, and goes on while the last chunk is an
// oversized one of its own. Writing then starts over at chunk 0.
void WriteJournal::releaseChunks(std::size_t kept) noexcept {
    while (chunks_.size() > kept || (!chunks_.empty() && chunks_.back().size != kChunkBytes)) {
        MappedBlocks::release(chunks_.back().bytes, chunks_.back().size);
        tell(-static_cast<std::ptrdiff_t>(chunks_.back().size));
        chunks_.pop_back();
    }
    current_ = 0;
    used_ = 0;
}

}  // namespace zqb
