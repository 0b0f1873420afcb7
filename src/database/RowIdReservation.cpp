/*
 * Hands out row ids to new rows from per-table blocks that the file's sqlite_sequence has been
 * raised past. Each table keeps a current block and a spare; take draws from current and moves the
 * spare in once current is used up. A block comes one of two ways. reserveWithin builds statements
 * for the caller's own transaction, and setAside records that block as unconfirmed until confirm
 * checks the counter after the commit. refill reserves blocks for tables running short in a BEGIN
 * IMMEDIATE transaction of its own, and installs them only after COMMIT. sequenceOf and nextFree
 * read the counter, or the highest rowid, to find the first free id.
 */
#include "database/RowIdReservation.hpp"

#include "database/Connection.hpp"
#include "database/Statement.hpp"

#include <algorithm>

namespace zqb {
namespace {

// Steps through every row and keeps the last first-column value that is an int64; a NULL or other
// type leaves `found` alone. For example, max(rowid) on an empty table yields one NULL row, which
// gives nullopt.
std::optional<int64_t> firstInteger(Statement& statement) {
    std::optional<int64_t> found;
    while (statement.step()) {
        const auto value = statement.cursor().value(0);
        if (const auto* number = value ? std::get_if<int64_t>(&*value) : nullptr) {
            found = *number;
        }
    }
    return found;
}

}  // namespace

// try_emplace leaves an existing entry untouched, so naming a table again resets nothing. A new
// entry starts with empty blocks and both flags false.
void RowIdReservation::reserveFor(const std::vector<std::string>& tables) {
    for (const auto& table : tables) {
        tables_.try_emplace(table);
    }
}

// Table{} also clears unconfirmed and everReserved. The table stays known but is ignored by
// wantsRefill and refill until setAside runs again.
void RowIdReservation::forget() {
    for (auto& [name, ids] : tables_) {
        ids = Table{};
    }
}

// With current {5,5} and spare {100,200}, the spare becomes current, 100 is returned and next
// becomes 101. An unknown table, or one with both blocks empty, gives nullopt.
std::optional<int64_t> RowIdReservation::take(const std::string& table) {
    const auto found = tables_.find(table);
    if (found == tables_.end()) {
        return std::nullopt;
    }
    Table& ids = found->second;
    if (ids.current.left() <= 0) {
        ids.current = ids.spare;
        ids.spare = {};
    }
    if (ids.current.left() <= 0) {
        return std::nullopt;
    }
    return ids.current.next++;
}

// A block still unconfirmed belongs to a transaction that has not committed, so a held-back write
// gets nothing from it.
std::optional<int64_t> RowIdReservation::takeHeldBack(const std::string& table) {
    const auto found = tables_.find(table);
    if (found == tables_.end() || found->second.unconfirmed) {
        return std::nullopt;
    }
    return take(table);
}

// An unknown table gives false; only a known table with no ids in either block lacks.
bool RowIdReservation::lacks(const std::string& table) const {
    const auto found = tables_.find(table);
    return found != tables_.end() && found->second.left() <= 0;
}

// Returns nullopt when sqlite_sequence has no row for the table. The Reset guard also runs when
// bind or step throws.
std::optional<int64_t> RowIdReservation::sequenceOf(const std::string& table) {
    Statement& seq = prepared_("SELECT seq FROM sqlite_sequence WHERE name = ?");
    // Back before its first row however the read ends, so that the kept statement holds no read of the file.
    struct Reset {
        Statement& statement;
        ~Reset() { statement.reset(); }
    } reset{seq};
    seq.bind({SQLiteValue(table)});
    return firstInteger(seq);
}

// `sequence` tells the caller whether a counter row exists, which decides between UPDATE and
// INSERT. For example, seq 41 gives 42; with no counter, max(rowid) 9 gives 10, and an empty table
// gives 1.
int64_t RowIdReservation::nextFree(const std::string& table, std::optional<int64_t>& sequence) {
    sequence = sequenceOf(table);
    // SQLite raises an AUTOINCREMENT table's counter past every id the table is given, its own or one
    // named: only a table without a counter (never written, or its counter removed) is read.
    if (sequence) {
        return *sequence + 1;
    }
    Statement last(connection_, "SELECT max(rowid) FROM \"" + table + "\"");
    return firstInteger(last).value_or(0) + 1;
}

// Runs no writes itself. For first 42, last is 42 + 1048576 - 1 = 1048617, which is the value the
// counter is raised to.
RowIdReservation::Reservation RowIdReservation::reserveWithin(const std::string& table) {
    std::optional<int64_t> sequence;
    Reservation reservation;
    reservation.first = nextFree(table, sequence);
    const int64_t last = reservation.first + blockSize - 1;
    // Made again over a file that changed meanwhile, it never lowers what another process set aside, nor
    // adds a second counter.
    if (sequence) {
        reservation.statements.push_back({"UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?",
                                          {SQLiteValue(last), SQLiteValue(table)}});
    } else {
        reservation.statements.push_back(
            {"INSERT INTO sqlite_sequence (name, seq) SELECT ?, ? WHERE NOT EXISTS "
             "(SELECT 1 FROM sqlite_sequence WHERE name = ?)",
             {SQLiteValue(table), SQLiteValue(last), SQLiteValue(table)}});
    }
    return reservation;
}

// tables_[table] also creates an entry that reserveFor never named. The block is [first, first +
// blockSize) and any spare is dropped.
void RowIdReservation::setAside(const std::string& table, const Reservation& reservation) {
    Table& ids = tables_[table];
    ids.current = Block{reservation.first, reservation.first + blockSize};
    ids.spare = {};
    ids.unconfirmed = true;
    ids.everReserved = true;
}

// The unconfirmed flag is cleared before the counter is read. For the block [42, 1048618), a
// counter at 1048617 keeps it; a counter of 41, or no counter (read as 0), drops both blocks.
void RowIdReservation::confirm() {
    for (auto& [name, ids] : tables_) {
        if (!ids.unconfirmed) {
            continue;
        }
        ids.unconfirmed = false;
        // A transaction rolled back and made again from its journal did not set the block aside: it is set
        // aside anew by the next row.
        if (sequenceOf(name).value_or(0) < ids.current.end - 1) {
            ids.current = {};
            ids.spare = {};
        }
    }
}

// blockSize/2 is 524288. A table with no spare and 500000 ids left in current wants a refill; any
// spare ids mean it does not.
bool RowIdReservation::wantsRefill() const {
    return std::any_of(tables_.begin(), tables_.end(), [](const auto& entry) {
        const Table& ids = entry.second;
        return ids.everReserved && ids.spare.left() <= 0 && ids.left() < blockSize / 2;
    });
}

// BEGIN IMMEDIATE takes the write lock before the counter is read, so no other writer can move the
// counter between that read and its raise. Blocks go into `reserved` and reach tables_ only after
// COMMIT, so a rollback and rethrow leave the ids in hand unchanged.
void RowIdReservation::refill() {
    std::vector<std::pair<Table*, Block>> reserved;
    connection_.execute("BEGIN IMMEDIATE");
    try {
        for (auto& [name, ids] : tables_) {
            // Same test as wantsRefill, so only the tables it counts are refilled.
            if (!ids.everReserved || ids.spare.left() > 0 || ids.left() >= blockSize / 2) {
                continue;
            }
            std::optional<int64_t> sequence;
            const int64_t first = nextFree(name, sequence);
            const int64_t end = first + blockSize;
            // Under the write lock the counter is set directly, without reserveWithin's max()
            // guard.
            if (sequence) {
                Statement(connection_, "UPDATE sqlite_sequence SET seq = ? WHERE name = ?",
                          {SQLiteValue(end - 1), SQLiteValue(name)})
                    .run();
            } else {
                Statement(connection_, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)",
                          {SQLiteValue(name), SQLiteValue(end - 1)})
                    .run();
            }
            reserved.emplace_back(&ids, Block{first, end});
        }
        connection_.execute("COMMIT");
    } catch (...) {
        connection_.rollBackQuietly();
        throw;
    }
    // A table with ids left gets the block as its spare; one with none gets it as current.
    for (auto& [ids, block] : reserved) {
        (ids->current.left() > 0 ? ids->spare : ids->current) = block;
    }
}

}  // namespace zqb
