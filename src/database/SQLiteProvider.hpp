#pragma once

#include "database/DatabaseProtocol.hpp"
#include "database/FileShrink.hpp"
#include "database/ReadFailures.hpp"
#include "database/RowIdReservation.hpp"
#include "database/WriteGroup.hpp"
#include "database/WriterQueue.hpp"
#include "host/Clock.hpp"
#include "host/Files.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zqb {

class Connection;
class Statement;

// The library's one SQLite database: the file "vorantel.db" in the data folder "vorantel" under the
// application-support directory, shared by every application key. Opening brings the schema to the current
// version; the row operations log their failures and report them through their results.
class SQLiteProvider final : public DatabaseProtocol, public std::enable_shared_from_this<SQLiteProvider> {
public:
    // Opens or creates the file and migrates its schema. A file that lacks a table, or columns that can be
    // added at the end of a table, is mended in place, with a WARNING for each change. A file that cannot
    // serve (not a database, damaged, a table this library cannot mend, a version newer than it knows) is
    // moved aside under a name that says why, never deleted, and a new database takes its place; the ERROR
    // line names both files. The projects, users, events and reports that can still be read from it are
    // carried into the new database first (a WARNING says how many).
    // Throws `SQLiteError` when there is no application-support directory (code 1), when the file cannot be
    // opened or written (read-only, no space, I/O), and `std::filesystem::filesystem_error` when the folder
    // cannot be created or the file cannot be moved aside. Each of these failures but the first is logged as
    // one ERROR naming the file or folder and the system's reason. What it creates is this user's alone.
    // `files` gives the application-support directory; `clock` dates the name of a file moved aside.
    // Processes that share the folder put a new file in place, or move one aside, one at a time, under the
    // folder's lock; a file another process put in place meanwhile is opened, never removed or moved.
    // `report`: whether the constructor logs that ERROR itself, or leaves it to a caller that may try again
    // (`openingFailure` gives it the line).
    enum class OpeningReport { logged, leftToCaller };
    SQLiteProvider(const host::FilesProtocol& files, const host::ClockProtocol& clock,
                   OpeningReport report = OpeningReport::logged);

    // Why an opening failed, as its ERROR line says it after "[Database Module] " (empty when the files
    // stand-in said it), and whether a later attempt may succeed: a failure that may pass (an I/O error, a
    // full disk, a busy or locked file, refused memory, a connection that came out read-only) while the
    // file and its folder may be written.
    struct OpeningFailure {
        std::string line;
        bool mayPass = false;
    };
    static OpeningFailure openingFailure(const host::FilesProtocol& files, const std::exception& error);
    ~SQLiteProvider() override;

    // The library's data folder, or nothing without an application-support directory. Creates nothing.
    static std::optional<std::filesystem::path> folderPath(const host::FilesProtocol& files);
    static constexpr const char* folderName = "vorantel";
    static constexpr const char* fileName = "vorantel.db";
    // A new database is built beside the file under the file's name, this text and the building process's
    // id, and takes the file's name only once complete: a crash leaves no database without its schema.
    static constexpr const char* creationSuffix = ".creating-";
    // SQLite's default limit of values bound to one statement; a deletion by more ids, or by more than the
    // connection lets one statement bind or its text hold, is split.
    static constexpr std::size_t maximumBoundValues = 32766;
    // A deletion by at most this many values runs through a cached statement, one per count of values.
    static constexpr std::size_t maximumExactDeleteValues = 64;
    // A larger deletion, by at most this many values, does too: its values are padded to the next power of
    // two by repeating the last (an IN list ignores repeats), so that a few statements serve every count;
    // or to the most one statement may hold, where the connection allows fewer.
    static constexpr std::size_t maximumCachedDeleteValues = 1024;
    // Nor more than this many values in one statement, whatever SQLite allows: SQLite compiles the list into
    // a program that takes about a hundred bytes a value, allocated in one block, and a block of 128 KiB or
    // more would raise the general allocator's thresholds for the whole process once freed.
    static constexpr std::size_t maximumDeleteValues = 512;

    std::optional<int64_t> insert(const std::string& tableName, const ColumnMap& content) noexcept override;
    std::optional<int64_t> update(const std::string& tableName, const ColumnMap& values,
                                  const std::string& selection,
                                  const std::vector<SQLiteValue>& selectionArgs) noexcept override;
    int64_t deleteRows(const std::string& tableName, const std::string& selection,
                       const std::vector<SQLiteValue>& selectionArgs) noexcept override;
    std::optional<int64_t> deleteWhereIn(const std::string& tableName, const std::string& column,
                                         std::span<const int64_t> values) noexcept override;
    std::optional<int64_t> deleteWhereInApart(const std::string& tableName, const std::string& column,
                                              std::span<const int64_t> values) noexcept override;
    bool clear(const std::string& tableName) noexcept override;
    WriteTally writeTally() const noexcept override;
    WriteMarks writeMarks() const noexcept override;
    void commitWrites() noexcept override;  // also while a failed commit waits for its next attempt
    bool commitWritesNow() noexcept override;
    // Commits the open group and closes the file, as the release of the provider does, at once: whoever
    // still holds the provider (a network operation of a destroyed library) finds every operation failing,
    // with its ERROR, and the file untouched. A commit that fails here is final: the group is rolled back
    // and one ERROR says how many writes were lost.
    void closeForGood() noexcept override;
    // Rebuilds the file (SQLiteProviderErasure.cpp). Nothing is rebuilt while the open group's commit
    // fails: it is logged, and the group is kept for its next attempt.
    void eraseDeletedContent() noexcept override;
    // The reads (SQLiteProviderQuery.cpp); the writes not in the file (SQLiteProviderWrites.cpp).
    std::optional<std::vector<SQLiteRow>> queryRows(const std::string& tableName,
                                                    const QueryOptions& options) noexcept override;
    std::vector<WritesNotInFile> writesNotInFile() noexcept override;
    uint64_t readsNotAnswered() const noexcept override { return readFailures_.count(); }
    // Claims are kept in the table "claims", which this library's schema does not list: a file without it
    // serves as well, and gains it at its first claim (SQLiteProviderClaims.cpp).
    Claimed claim(const std::string& tableName, std::span<const int64_t> ids,
                  const Claimant& claimant) noexcept override;
    bool claimWithWrites(const std::string& tableName, std::span<const int64_t> ids,
                         const Claimant& claimant) noexcept override;
    void dropClaims(const std::string& tableName, std::span<const int64_t> ids) noexcept override;
    void dropClaimsOf(const std::string& tableName, const std::string& owner) noexcept override;
    // The SELECT text of a query.
    static std::string rawSql(const std::string& tableName, const QueryOptions& options);

    // The serial queue that makes the library's writes, and how to reach it.
    using WriterQueue = zqb::WriterQueue;
    // Lets the writes made on `queue` share one transaction (`WriteGroup`): a burst of events costs one
    // commit instead of one each, and every event is in the file at most the window after it was stored, or
    // once that queue has nothing more to do, whichever comes first. Only for a provider owned by a
    // `std::shared_ptr`; others, and writes made elsewhere while no group is open, commit each on its own.
    // Set it before the provider is shared. The road of a write from that queue to the file, a failed commit
    // included, is told at the definition (SQLiteProviderWrites.cpp).
    void groupWritesOn(WriterQueue queue);

    // The file that could not be used at opening and was moved aside, if any.
    const std::optional<std::filesystem::path>& movedAside() const { return movedAside_; }

private:
    // The claims (SQLiteProviderClaims.cpp). The statement of `sql`, prepared at its first use; whether the
    // row was deleted from a table of the file.
    Statement& cachedStatement(const std::string& sql);
    // The reads (SQLiteProviderQuery.cpp): the statement of `sql`, kept prepared while the cache has room,
    // else prepared into `fresh`; one kept that failed is let go.
    Statement& queryStatement(const std::string& sql, std::optional<Statement>& fresh);
    void dropQueryStatement(const std::string& sql, const std::optional<Statement>& fresh) noexcept;
    static constexpr std::size_t kCachedStatementsBound = 64;
    bool isGone(const std::string& tableName, int64_t id);
    // In a transaction: makes the claims table (or adds the columns an earlier library's lacks); drops the
    // claims that no longer stand, at most once a period.
    void prepareClaimsTable();
    void purgeClaims(const Claimant& claimant);
    // Whether this connection knows the claims table, may have claims to give up, and writes; a write of
    // the claims table, with the writes under way, journaled.
    bool claimsWritable();
    void runClaimStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values,
                           WriteGroup::JournaledWrite shape);
    void forgetClaimStatements();
    // The rows among `ids` no standing claim of another holds, claimed (`take`) or only found (`unclaimed`);
    // those the file no longer holds are added to `gone`, when given.
    using Ids = std::span<const int64_t>;
    std::vector<int64_t> claimRows(const std::string& table, Ids ids, const Claimant& claimant, bool take,
                                   bool journaled = false, std::vector<int64_t>* gone = nullptr);
    // Claims in the open group, when it holds the file's write lock and the claims table is known; false
    // when the claim is to be made in a transaction of its own.
    bool claimWithTheGroup(const std::string& table, Ids ids, const Claimant& claimant, Claimed& result);
    std::vector<int64_t> unclaimedRows(const std::string& table, Ids ids, const Claimant& claimant);
    // The file's life (SQLiteProviderFile.cpp, the building of a new file in SQLiteProviderCreation.cpp).
    // Creates the data folder, and its missing parents, private to this user.
    static void createFolder(const std::filesystem::path& folder);
    // Takes from the data folder and the database's files what other users may do with them.
    static void keepPrivate(const std::filesystem::path& folder);
    // One ERROR line saying which file or folder failed the opening, and the system's reason.
    static void reportOpeningFailure(const host::FilesProtocol& files, const std::exception& error);
    void openOrCreate(const std::filesystem::path& file);
    // Under the folder's lock: creates the file unless it is there.
    static void create(const std::filesystem::path& file);
    static void removeUnfinishedCreations(const std::filesystem::path& folder);
    // Which file a path names, to tell it from one put in its place later; nothing when there is none.
    struct FileIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static std::optional<FileIdentity> identityOf(const std::filesystem::path& file);
    void open(const std::filesystem::path& file);
    void close();
    void moveAside(const std::filesystem::path& file, const std::string& reason, const std::string& label,
                   const host::ClockProtocol& clock);
    // Carries what can still be read of the file moved aside into the new one at `file`, and logs it.
    void carryReadableRows(const std::filesystem::path& file);

    // The schema (SQLiteProviderSchema.cpp).
    void configure();
    int getSchemeVersion();
    void updateSchemeVersion(int version);
    void migrate();
    static void runStep(Connection& connection, const std::vector<std::string>& statements);
    static std::vector<std::string> columnsOf(Connection& connection, const std::string& table);
    static bool hasColumn(Connection& connection, const std::string& table, const std::string& column);
    // Creates the tables and adds the trailing columns the file lacks; a file whose tables differ otherwise
    // cannot serve (`UnusableFile`). Tables missing from the file are left so without `everyTable`.
    void repairSchema(bool everyTable);

    // The writes of rows (SQLiteProviderWrite.hpp; inserts in SQLiteProviderInserts.cpp, others in
    // SQLiteProviderDeletions.cpp). The most values one deletion from `tableName` by `column` may hold.
    std::size_t deleteChunkSize(const std::string& tableName, const std::string& column) const;
    int64_t deleteInChunks(const std::string& tableName, const std::string& column,
                           std::span<const int64_t> values, std::size_t chunkSize, bool standsApart);
    // Runs one write under the connection's serialisation, in the open group if any; refused once closed for
    // good. When the group is held back, or the write fails for a reason that may pass, `heldBack` adds it
    // to the group's journal, for the group's next attempt, and gives what it answers meanwhile. Outside a
    // group (`writeAlone`) the write commits on its own.
    template <typename Work, typename HeldBack>
    auto write(const char* failurePrefix, Work&& work, HeldBack&& heldBack) -> decltype(work());
    template <typename Work>
    auto writeAlone(Work& work) -> decltype(work());
    // Runs a statement through its prepared form in the statement cache.
    void runWithCachedStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values);
    // The texts of an insert into one table with one list of columns, made at its first insert.
    struct InsertPlan {
        std::string table;
        std::vector<std::string> columns;
        bool hasId = false;
        std::string sql;
        // The text with the row id, which a reserved id is given through and the journal repeats it by.
        std::shared_ptr<const std::string> withId;
        // `sql`, for the journal: an insert held back beyond the reserved ids is made without one.
        std::shared_ptr<const std::string> withoutId;
        // The position of the "id" column, when the insert gives it.
        std::size_t idColumn = 0;
    };
    const InsertPlan& insertPlan(const std::string& tableName, const ColumnMap& content);
    // What the journal keeps of a write into `tableName` besides its text and values.
    WriteGroup::JournaledWrite shapeOf(const std::string& tableName, const char* failurePrefix,
                                       bool standsApart = false);
    // A journaled insert that met a row under its id when made again: whether that row is its own.
    bool replayedInsertStands(const WriteGroup::JournaledWrite& entry);
    // Row ids: set aside outside any group as they run short (never throws); a block of a table's set aside
    // in the open group with its writes; the file's AUTOINCREMENT tables named to `rowIds_`.
    void reserveRowIds() noexcept;
    void setAsideIdsOf(const std::string& tableName);
    void startReservingRowIds();

    // The write-group bridge (SQLiteProviderWrites.cpp).
    // Journals a statement in the open group, to be repeated if the group is rolled back, and runs it.
    void runJournaled(const std::string& sql, std::vector<OptionalSQLiteValue> values,
                      const WriteGroup::JournaledWrite& shape);
    // `deleteWhereIn`, or `deleteWhereInApart` when `standsApart`.
    std::optional<int64_t> deleteIdsIn(const std::string& tableName, const std::string& column,
                                       std::span<const int64_t> values, bool standsApart) noexcept;
    // Adds a deletion by ids that has not run to the held-back group, as `deleteInChunks` would run it.
    int64_t holdBackDeletion(const std::string& tableName, const std::string& column,
                             std::span<const int64_t> values, bool standsApart);
    // Writes a statement of the library's own text: run journaled, or held back when its group is, where it
    // counts `heldBackChanges` changed rows. The rows it changed.
    int64_t writeStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values,
                           const WriteGroup::JournaledWrite& shape, int64_t heldBackChanges);
    // Adds a statement that has not run to the held-back group.
    void holdBackStatement(const std::string& sql, const std::vector<OptionalSQLiteValue>& values,
                           const WriteGroup::JournaledWrite& shape);
    // Opens the connection again, for a group whose failures say that it cannot write.
    void reconnect();
    // Rows were deleted: the pages they took may go back to the disk (`FileShrink`).
    void lookForFreePages() noexcept;
    // Repeats a journaled write of a group that SQLite rolled back.
    void replay(const WriteGroup::JournaledWrite& entry);
    void handleGroupEvent(WriteGroup::Event event);
    // Throws when the provider has been closed for good. Under the connection's serialisation.
    void ensureOpen() const;
    // The text that repeats a write of a cached statement from the journal, shared by every entry of it.
    std::shared_ptr<const std::string> journaledText(const std::string& sql);

    std::unique_ptr<Connection> database_;
    // Prepared statements by their text: every stored event is one insert and every sent report two
    // deletions, and preparing one afresh cost about as much as running it. Declared after the connection,
    // so finalized before it closes; used under its serialisation.
    std::unordered_map<std::string, std::unique_ptr<Statement>> statementCache_;
    // By the text of a cached statement: the text that repeats it from the journal.
    std::unordered_map<std::string, std::shared_ptr<const std::string>> journaledTexts_;
    // The inserts made so far, one for each table and list of columns the library inserts with (every stored
    // event is one, and writing its texts afresh each time cost much), under the connection's serialisation.
    std::deque<InsertPlan> insertPlans_;
    // The names of the tables the journal's writes change, which outlive it.
    std::unordered_set<std::string> tableNames_;
    // What the statements of the write under way bound, for the room its commit needs (`writeAlone`).
    std::size_t boundBytes_ = 0;
    // `writeMarks`: written under the connection's serialisation, read anywhere.
    std::atomic<uint64_t> marksMade_{0};
    std::atomic<uint64_t> marksCommitted_{0};
    // After whatever may have committed: the file holds every write made so far when no group is open and
    // none waits in the journal. Under the serialisation.
    void noteCommitted() noexcept;
    // Refer to the connection: declared after it, released before it.
    std::unique_ptr<RowIdReservation> rowIds_;
    std::unique_ptr<WriteGroup> group_;
    ReadFailures readFailures_;
    // Where writes are grouped: gives the file's free pages back. Reads the group: released before it.
    std::unique_ptr<FileShrink> shrink_;
    // Claims: a refusal said, none made since; the table known (made once per connection that saw it
    // missing); when the claims that no longer stand were last looked for (once a period).
    bool claimRefusalLogged_ = false;
    bool claimsTableKnown_ = false;
    // The file's tables as the writes' start read them, while the connection is the one that read them:
    // a claim of anything else (a user's packing) is of no row.
    std::optional<std::unordered_set<std::string>> tablesAtStart_;
    std::optional<std::chrono::steady_clock::time_point> claimsPurgedAt_;
    // Set by `closeForGood`, under the connection's serialisation: the connection's file is closed.
    bool closedForGood_ = false;
    std::optional<std::filesystem::path> movedAside_;
    std::optional<FileIdentity> opened_;  // the file the last opening opened, as found just before
};

}  // namespace zqb
