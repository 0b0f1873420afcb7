#pragma once

#include "database/SQLiteValue.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zqb {

class Connection;
class Statement;

// Row ids this process may give to the rows it adds, reserved in the file ahead of use.
//
// A write held back in memory (see `WriteGroup`) answers its caller at once, an insert with the row id its
// row will have. Another process on the same file may add rows meanwhile: an id read off the file would be
// its next one too. So ids are taken from blocks that the file has set aside for this process: raising a
// table's `sqlite_sequence` past a block makes SQLite give every other connection's rows ids beyond it (the
// tables are AUTOINCREMENT), and this process gives the block's ids itself, to every row it adds while it
// has some.
//
// A table's first block is set aside by the first write that adds a row to it, in that write's own
// transaction (`reserveWithin`): a start that adds nothing sets nothing aside, and the block costs no commit
// of its own. It is the process's once that transaction has committed (`confirm`); until then only the
// writes of that transaction take its ids, and a write held back takes none (`takeHeldBack`). A block that
// runs low is followed by one set aside in a write of its own after a commit (`refill`). A connection opened
// again onto a file put in place of the one it had forgets its blocks (`forget`).
class RowIdReservation {
public:
    static constexpr int64_t blockSize = int64_t{1} << 20;

    // A statement of the connection's, kept prepared: the same few texts are run for every table at every
    // start, and preparing them anew each time cost more than the rest of a start's writes.
    using PreparedStatement = std::function<Statement&(const std::string& sql)>;

    RowIdReservation(Connection& connection, PreparedStatement prepared)
        : connection_(connection), prepared_(std::move(prepared)) {}

    // The next reserved id of `table`, taken; nothing when none is left.
    std::optional<int64_t> take(const std::string& table);
    // The same, from blocks the file holds: for a write held back, which reaches the file after others'.
    std::optional<int64_t> takeHeldBack(const std::string& table);
    // Whether `table` is one this library reserves ids for and has none in hand.
    bool lacks(const std::string& table) const;
    // Inside the transaction under way: the statements that set a block of `table`'s ids aside in it, for
    // the caller to run (and to make again should the transaction be made again); `setAside` then gives the
    // block to take from.
    struct Reservation {
        int64_t first = 0;
        std::vector<std::pair<std::string, std::vector<OptionalSQLiteValue>>> statements;
    };
    Reservation reserveWithin(const std::string& table);
    void setAside(const std::string& table, const Reservation& reservation);
    // A transaction has committed: the blocks set aside in it are the process's, unless that transaction was
    // rolled back and made again without them. Throws as the read of the file fails.
    void confirm();
    // Whether a table is short of ids (less than half a block in reserve) since its first block.
    bool wantsRefill() const;
    // Outside a transaction, in one of its own: reserves a block for every table this library adds rows to
    // that is short of ids. Throws as the write fails, having reserved nothing; the ids in hand stay valid.
    void refill();
    // Starts reserving for `tables` (the AUTOINCREMENT tables of the file), at their first rows.
    void reserveFor(const std::vector<std::string>& tables);
    // Forgets every block: they were set aside in a file that may no longer be the connection's.
    void forget();

private:
    struct Block {
        int64_t next = 0;
        int64_t end = 0;  // past the last
        int64_t left() const { return end - next; }
    };
    struct Table {
        Block current;
        Block spare;
        // The current block was set aside in a transaction that has not committed yet.
        bool unconfirmed = false;
        bool everReserved = false;
        int64_t left() const { return current.left() + spare.left(); }
    };

    // The first id past what the file holds of `table` and what it has set aside for it.
    int64_t nextFree(const std::string& table, std::optional<int64_t>& sequence);
    // What `sqlite_sequence` holds for `table`.
    std::optional<int64_t> sequenceOf(const std::string& table);

    Connection& connection_;
    PreparedStatement prepared_;
    std::unordered_map<std::string, Table> tables_;
};

}  // namespace zqb
