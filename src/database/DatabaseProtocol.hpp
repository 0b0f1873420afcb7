#pragma once

#include "database/SQLiteValue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zqb {

// The optional parts of a SELECT. Every caller of the library reads whole tables and leaves them all absent.
struct QueryOptions {
    std::optional<std::vector<std::string>> projection;
    std::optional<std::string> join;
    std::optional<std::string> selection;
    std::optional<std::vector<SQLiteValue>> selectionArgs;
    std::optional<std::string> groupBy;
    std::optional<std::string> sortOrder;
    std::optional<int64_t> limit;
};

namespace detail {

// What a record's `fromRow` gives: a shared object (class records) or an optional value (value records).
template <typename Result>
struct RowReading;

template <typename Record>
struct RowReading<std::shared_ptr<Record>> {
    using Element = std::shared_ptr<Record>;
    static bool present(const std::shared_ptr<Record>& result) { return result != nullptr; }
    static Element take(std::shared_ptr<Record>&& result) { return std::move(result); }
};

template <typename Record>
struct RowReading<std::optional<Record>> {
    using Element = Record;
    static bool present(const std::optional<Record>& result) { return result.has_value(); }
    static Element take(std::optional<Record>&& result) { return std::move(*result); }
};

template <typename T>
using RowReadingOf = RowReading<std::remove_cvref_t<decltype(T::fromRow(std::declval<const SQLiteRow&>()))>>;

}  // namespace detail

// The one database of the library, as the repositories, services and migration see it. Operations never
// throw, and are declared so: failures, an allocation's included, are logged by the implementation and
// reported through the result.
class DatabaseProtocol {
public:
    virtual ~DatabaseProtocol() = default;

    // What `insert` answers for a row that will be stored, but whose id is not known yet: the file refuses
    // writes for now, and the ids set aside for this process are spent. No row ever has it.
    static constexpr int64_t idGivenLater = 0;

    // The new row's id (`idGivenLater` when it is not known yet), or nothing on failure.
    virtual std::optional<int64_t> insert(const std::string& tableName,
                                          const ColumnMap& content) noexcept = 0;

    // The number of rows changed, or nothing on failure.
    virtual std::optional<int64_t> update(const std::string& tableName, const ColumnMap& values,
                                          const std::string& selection,
                                          const std::vector<SQLiteValue>& selectionArgs) noexcept = 0;

    // The number of rows deleted; 0 on failure.
    virtual int64_t deleteRows(const std::string& tableName, const std::string& selection,
                               const std::vector<SQLiteValue>& selectionArgs) noexcept = 0;

    // Deletes the rows whose `column` holds one of `values`, all or none of them however many there are.
    // The number of rows deleted, or nothing on failure.
    virtual std::optional<int64_t> deleteWhereIn(const std::string& tableName, const std::string& column,
                                                 std::span<const int64_t> values) noexcept = 0;

    // Deletes as `deleteWhereIn` rows whose removal stands on its own, whatever the writes made before it
    // did (a report the gateway accepted): where writes are committed in groups, it reaches the file even
    // while the group that holds it cannot, for want of room that a deletion does not need.
    virtual std::optional<int64_t> deleteWhereInApart(const std::string& tableName, const std::string& column,
                                                      std::span<const int64_t> values) noexcept {
        return deleteWhereIn(tableName, column, values);
    }

    // Deletes every row of the table. Whether it did.
    virtual bool clear(const std::string& tableName) noexcept = 0;

    // How many writes the calling thread had reported done so far, and how many failed for a reason that may
    // pass (want of memory), for a caller that must tell whether a step of its own stored anything before it
    // failed, and whether to try it again.
    struct WriteTally {
        uint64_t done = 0;
        uint64_t refusedForNow = 0;
    };
    virtual WriteTally writeTally() const noexcept { return {}; }

    // Marks of the writes reported done, across threads: `made` counts them so far, `committed` is what
    // `made` was when the file last held every write reported done. A write made at mark `made` is in the
    // file once `committed` has reached it. A store that commits each write on its own has both equal.
    struct WriteMarks {
        uint64_t made = 0;
        uint64_t committed = 0;
    };
    virtual WriteMarks writeMarks() const noexcept { return {}; }

    // Makes every write reported done so far durable now, where writes are committed in groups; a store
    // that commits each write on its own has nothing to do.
    virtual void commitWrites() noexcept {}
    // Commits as `commitWrites`, and says whether every write reported done so far is in the file now: not
    // while a full disk keeps them in memory.
    virtual bool commitWritesNow() noexcept {
        commitWrites();
        return true;
    }

    // The writes reported done that are not in the file (they wait in memory while the file refuses
    // writes), and are lost if the process ends now, by the table they change: the rows added, and the
    // writes that delete or change rows (each may stand for several rows, which stay in the file as they
    // were if the process ends now). Tables without any are left out.
    struct WritesNotInFile {
        std::string table;
        std::size_t inserts = 0;
        std::size_t others = 0;
    };
    virtual std::vector<WritesNotInFile> writesNotInFile() noexcept { return {}; }

    // How many reads so far could not be answered whole (see `queryRows`), for a caller that must tell
    // whether a step of its own read what it asked for.
    virtual uint64_t readsNotAnswered() const noexcept { return 0; }

    // Commits what is open and rewrites the file without the content of deleted and overwritten rows,
    // which a file keeps in its free space otherwise; a store that keeps no such content has nothing to do.
    // For data that must not stay on the device once removed.
    virtual void eraseDeletedContent() noexcept {}

    // Claims: which of the processes that share the file does the work that one at a time may do with a row
    // (sending a report). A claim names its owner, when it was made (milliseconds since 1970, and on the
    // owner's boot clock where it knows one), and stands until its owner gives it up or another owner finds
    // that it no longer stands.
    //
    // Another owner's claim, as the file holds it.
    struct HeldClaim {
        std::string owner;
        int64_t claimedAt = 0;
        std::optional<int64_t> bootClaimedAt;
    };
    // Who claims, when, and how it judges the claims of others: one that no longer stands is given up.
    struct Claimant {
        std::string owner;
        int64_t now = 0;
        std::optional<int64_t> bootNow;
        std::function<bool(const HeldClaim&)> stands;
        // Claims that no longer stand are looked for through the whole table and dropped at most once per
        // this many milliseconds.
        int64_t purgePeriod = 0;
        // The work the claim guards is written with the writes under way, in their transaction: while they
        // hold the file's write lock, the claim joins them and reaches the file with that work, without a
        // commit of its own (no other process writes, nor so claims, before they commit).
        bool withTheWrites = false;
    };
    struct Claimed {
        // The ids of the rows the claimant holds now, in the order asked.
        std::vector<int64_t> ids;
        // False when no claim could be written for a reason of the file's own (a full disk, an I/O error,
        // writes waiting for their next attempt): `ids` are then the rows that no standing claim of another
        // holds, for the caller to work on unclaimed.
        bool written = true;
        // Rows among those asked that the file no longer holds, and no standing claim of another held: their
        // work is done.
        std::vector<int64_t> gone;
    };
    // Claims rows of `tableName` in a write of its own committed at once, so that other processes on the
    // file see the claim before the work begins (or with the writes under way, see `withTheWrites`). None
    // while another process holds the file's lock (it is at work on it). A row gone while another owner held
    // it counts as done, and is not claimed. Never waits for a failure. A store that serves one process alone
    // claims them all.
    virtual Claimed claim(const std::string& /*tableName*/, std::span<const int64_t> ids,
                          const Claimant& /*claimant*/) noexcept {
        return {std::vector<int64_t>(ids.begin(), ids.end()), true, {}};
    }
    // Claims rows with the writes under way, which reach the file with them: rows the caller has just added
    // in those writes, which no other process can see before their claim. Whether they were claimed so:
    // nothing is kept for later while the file refuses writes, and nothing is claimed before a claim of
    // its own (`claim`) has found the table.
    virtual bool claimWithWrites(const std::string& /*tableName*/, std::span<const int64_t> /*ids*/,
                                 const Claimant& /*claimant*/) noexcept {
        return true;
    }
    // Gives up, with the writes under way, the claims of these rows whoever holds them (their work is done),
    // or, with `owner`, every claim of the table that owner holds.
    virtual void dropClaims(const std::string& /*tableName*/, std::span<const int64_t> /*ids*/) noexcept {}
    virtual void dropClaimsOf(const std::string& /*tableName*/, const std::string& /*owner*/) noexcept {}

    // Makes every write reported done durable, as far as the file takes it, and lets the file go for good,
    // also while others still hold the database: every later operation fails. The destroy of the library
    // calls it, so that what the destroyed library still holds never meets a database opened next.
    virtual void closeForGood() noexcept {}

    // The rows of the table in the order the database gives them, each with its columns in table order; or
    // nothing when they cannot be read whole now (a failure, or writes reported done that the file cannot
    // show yet): never a part of them as if it were all, so that a caller keeps what it had.
    virtual std::optional<std::vector<SQLiteRow>> queryRows(const std::string& tableName,
                                                            const QueryOptions& options) noexcept = 0;

    // The rows read as records through `T::fromRow(const SQLiteRow&)`; rows that give nothing are left out.
    // The elements are shared objects when `fromRow` gives `std::shared_ptr<T>`, values when it gives
    // `std::optional<T>`. Nothing when the rows cannot be read whole (see `queryRows`).
    template <typename T>
    std::optional<std::vector<typename detail::RowReadingOf<T>::Element>> query(
        const std::string& tableName, const QueryOptions& options = {}) {
        using Reading = detail::RowReadingOf<T>;
        auto rows = queryRows(tableName, options);
        if (!rows) {
            return std::nullopt;
        }
        std::vector<typename Reading::Element> records;
        records.reserve(rows->size());
        for (const auto& row : *rows) {
            auto record = T::fromRow(row);
            if (Reading::present(record)) {
                records.push_back(Reading::take(std::move(record)));
            }
        }
        return records;
    }
};

}  // namespace zqb
