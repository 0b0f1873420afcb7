#pragma once

#include "database/SQLiteValue.hpp"
#include "foundation/MappedBlocks.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zqb {

// The writes an open group has made, kept until its commit to be repeated if SQLite rolls it back. A burst's
// group keeps thousands, each with its row's texts: held as the statements' own values, they would fill the
// writing thread's heap between the short-lived blocks of each write, and that heap would keep the pages
// once the group is committed. They are copied instead, one after the other, into chunks of memory mapped
// for the journal, kept for the next group as far as it uses them; a write's own values are freed as it
// returns.
class WriteJournal {
public:
    // A statement that changed the file, in the form that repeats its effect.
    struct Write {
        std::shared_ptr<const std::string> sql;
        std::vector<OptionalSQLiteValue> values;
        // How the database module names a failure of such a write ("Error in inserting: ", ...).
        const char* failurePrefix = "";
        // Repeated through the provider's cached statement of the same text (inserts and short deletions,
        // which repeat by the thousand), not a statement prepared afresh.
        bool cachedStatement = false;
        // A deletion whose effect holds whatever the writes before it in the group did: it may reach the
        // file before them, alone (see `WriteGroup`).
        bool standsApart = false;
        // The table it changes, by a name that outlives the journal (the provider's own copy), or none.
        const std::string* table = nullptr;
        // It adds a row.
        bool inserts = false;
    };
    // Told of the memory the journal takes (positive) and gives back (negative), in bytes, as it happens.
    using Account = std::function<void(std::ptrdiff_t)>;

    WriteJournal() = default;
    explicit WriteJournal(Account account) : account_(std::move(account)) {}
    // Tells `account` from now on, the memory taken so far included.
    void setAccount(Account account);
    ~WriteJournal();
    WriteJournal(const WriteJournal&) = delete;
    WriteJournal& operator=(const WriteJournal&) = delete;

    void add(const Write& write);
    // The same, from the values a statement binds, without a copy of them: `rowId`, when given, follows
    // them (the row id an insert is repeated with).
    // `unit`: the writes of one unit (one operation of the writer queue) are committed together when the
    // journal is committed in pieces.
    // `shape` gives the other fields of the write (its values and text aside).
    void add(std::shared_ptr<const std::string> sql, std::span<const OptionalSQLiteValue> values,
             std::optional<int64_t> rowId, const Write& shape, uint64_t unit = 0);
    uint64_t unit(std::size_t index) const { return kept(index).unit; }
    // Sets the last value of the write at `index`, an integer when added: the row id of an insert journaled
    // before it ran, which SQLite gives only then.
    void setLastInteger(std::size_t index, int64_t value);
    // The write at `index`, as it was added.
    Write at(std::size_t index) const;
    const char* failurePrefix(std::size_t index) const { return kept(index).failurePrefix; }
    bool standsApart(std::size_t index) const { return kept(index).standsApart; }

    // What the writes kept here do to one table: counted as they come and go, so that asking costs nothing
    // however many wait.
    struct TableWrites {
        const std::string* table = nullptr;
        // Writes that add a row.
        std::size_t inserts = 0;
        // Writes that change or delete rows.
        std::size_t others = 0;
    };
    // Each table a write kept here changes, once or more (a table named by two copies of its name), among
    // others that none changes now.
    std::span<const TableWrites> tables() const { return tables_; }
    // Whether a write kept here stands apart.
    bool hasWritesApart() const { return apart_ > 0; }
    // Whether a write kept here changes `table`.
    bool touches(const std::string& table) const;
    // The writes kept here that add a row to `table`.
    std::size_t insertsInto(const std::string& table) const;
    // The writes kept here that change or delete rows of `table`.
    std::size_t otherWritesTo(const std::string& table) const;

    std::size_t size() const { return writes_.size() - front_; }
    bool empty() const { return size() == 0; }
    // The writes the journal has room for without growing.
    std::size_t capacity() const { return writes_.capacity(); }

    // Keeps the first `count` writes.
    void truncate(std::size_t count);
    // Drops the first `count` writes, without moving those that follow each time: a journal that is
    // committed piece by piece is consumed in time linear in its writes, and gives back the memory of
    // those committed as it goes.
    void dropFront(std::size_t count) noexcept;
    // Drops the writes at `indices`, in increasing order, moving the fewer of those before and after them.
    void erase(std::span<const std::size_t> indices) noexcept;
    // Forgets every write, and the room beyond `keptCapacity` writes.
    void clear(std::size_t keptCapacity);

private:
    // The values are written in chunks of this size, or in one of their own when larger.
    static constexpr std::size_t kChunkBytes = 128 * 1024;
    // The writes dropped from the front are moved out of the list once they are as many as those left,
    // and at least this many.
    static constexpr std::size_t kDroppedBeforeMoving = 1024;

    struct Kept {
        std::shared_ptr<const std::string> sql;
        char* values = nullptr;  // in a chunk: each a kind byte and its bytes (a number's eight, a
                                 // text's length and text)
        std::size_t count = 0;
        const char* failurePrefix = "";
        uint64_t unit = 0;
        uint32_t chunk = 0;  // the chunk of its values
        int32_t table = -1;  // in `tables_`, or none
        bool cachedStatement = false;
        bool standsApart = false;
        bool inserts = false;
    };
    struct Chunk {
        char* bytes = nullptr;
        std::size_t size = 0;
    };

    const Kept& kept(std::size_t index) const { return writes_[front_ + index]; }
    // The entry of `tables_` that counts `table`'s writes, made when missing; -1 for none.
    int32_t tableEntry(const std::string* table);
    // Counts the write in (1) or out (-1) of its table's, and of those apart.
    void count(const Kept& kept, int change) noexcept;
    // Room for `bytes` bytes in a row.
    char* room(std::size_t bytes);
    void releaseChunks(std::size_t kept) noexcept;
    // Gives back the chunks that only writes dropped from the front used.
    void releaseDroppedChunks() noexcept;
    // Forgets the chunks given back while writes were dropped from the front.
    void forgetReleasedChunks() noexcept;
    // Moves the writes left to the start of a list of their own size, once as many were dropped.
    void moveOutDropped() noexcept;
    // Tells the account what the list of writes takes now, when that changed.
    void accountWrites() noexcept;
    void tell(std::ptrdiff_t bytes) noexcept;

    Account account_;
    // What the list of writes took when the account was last told.
    std::size_t accountedWrites_ = 0;
    MappedVector<Kept> writes_;
    // The writes before it are dropped.
    std::size_t front_ = 0;
    std::vector<TableWrites> tables_;
    // The writes kept here that stand apart.
    std::size_t apart_ = 0;
    std::vector<Chunk> chunks_;
    // The chunks before it were given back (and are empty).
    std::size_t firstChunk_ = 0;
    std::size_t current_ = 0;  // the chunk written now, and its bytes used
    std::size_t used_ = 0;
};

}  // namespace zqb
