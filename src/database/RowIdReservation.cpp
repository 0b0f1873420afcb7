#include "database/RowIdReservation.hpp"

#include "database/Connection.hpp"
#include "database/Statement.hpp"

#include <algorithm>

namespace zqb {
namespace {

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

void RowIdReservation::reserveFor(const std::vector<std::string>& tables) {
    for (const auto& table : tables) {
        tables_.try_emplace(table);
    }
}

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

bool RowIdReservation::wantsRefill() const {
    return std::any_of(tables_.begin(), tables_.end(), [](const auto& entry) {
        return entry.second.spare.left() <= 0 && entry.second.left() < blockSize / 2;
    });
}

void RowIdReservation::refill() {
    std::vector<std::pair<Table*, Block>> reserved;
    connection_.execute("BEGIN IMMEDIATE");
    try {
        for (auto& [name, ids] : tables_) {
            if (ids.spare.left() > 0 || ids.left() >= blockSize / 2) {
                continue;
            }
            Statement sequence(connection_, "SELECT seq FROM sqlite_sequence WHERE name = ?",
                               {SQLiteValue(name)});
            const auto seq = firstInteger(sequence);
            Statement last(connection_, "SELECT max(rowid) FROM \"" + name + "\"");
            const int64_t first = std::max(seq.value_or(0), firstInteger(last).value_or(0)) + 1;
            const int64_t end = first + blockSize;
            if (seq) {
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
    for (auto& [ids, block] : reserved) {
        (ids->current.left() > 0 ? ids->spare : ids->current) = block;
    }
}

}  // namespace zqb
