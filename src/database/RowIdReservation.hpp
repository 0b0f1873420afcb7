#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zqb {

class Connection;

// Row ids this process may give to the rows it adds, reserved in the file ahead of use.
//
// A write held back in memory (see `WriteGroup`) answers its caller at once, an insert with the row id its
// row will have. Another process on the same file may add rows meanwhile: an id read off the file would be
// its next one too. So ids are taken from blocks that the file has set aside for this process: raising a
// table's `sqlite_sequence` past a block, in a write committed while the file takes writes, makes SQLite give
// every other connection's rows ids beyond it (the tables are AUTOINCREMENT), and this process gives the
// block's ids itself, to every row it adds while it has some.
class RowIdReservation {
public:
    static constexpr int64_t blockSize = int64_t{1} << 20;

    explicit RowIdReservation(Connection& connection) : connection_(connection) {}

    // The next reserved id of `table`, taken; nothing when none is left.
    std::optional<int64_t> take(const std::string& table);
    // Whether a table is short of ids (less than half a block in reserve).
    bool wantsRefill() const;
    // Outside a transaction, in one of its own: reserves a block for every table this library adds rows to
    // that is short of ids. Throws as the write fails, having reserved nothing; the ids in hand stay valid.
    void refill();
    // Starts reserving for `tables` (the AUTOINCREMENT tables of the file) with the next refill.
    void reserveFor(const std::vector<std::string>& tables);

private:
    struct Block {
        int64_t next = 0;
        int64_t end = 0;  // past the last
        int64_t left() const { return end - next; }
    };
    struct Table {
        Block current;
        Block spare;
        int64_t left() const { return current.left() + spare.left(); }
    };

    Connection& connection_;
    std::unordered_map<std::string, Table> tables_;
};

}  // namespace zqb
