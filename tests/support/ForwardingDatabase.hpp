/*
 * Wraps another DatabaseProtocol held through a shared pointer and passes every call straight to
 * it, returning its result unchanged. A test subclass overrides only the operation it wants to
 * watch or hold back, and calls this class's version to let the operation through. The inner
 * database is shared, so the test can keep its own handle to it and inspect it directly while the
 * wrapper is in use.
 */
#pragma once

#include "database/DatabaseProtocol.hpp"

#include <memory>
#include <span>
#include <utility>

namespace zqb::test {

// A database that passes every operation on to another, for a test that watches or holds back one of them
// (it overrides that one).
class ForwardingDatabase : public DatabaseProtocol {
public:
    // Takes shared ownership, so the wrapped database lives at least as long as this wrapper.
    explicit ForwardingDatabase(std::shared_ptr<DatabaseProtocol> inner) : inner_(std::move(inner)) {}

    // Each override below is a single forwarding call with the same arguments, so the wrapper adds
    // no behaviour of its own.
    std::optional<int64_t> insert(const std::string& table, const ColumnMap& content) noexcept override {
        return inner_->insert(table, content);
    }
    std::optional<int64_t> update(const std::string& table, const ColumnMap& values,
                                  const std::string& selection,
                                  const std::vector<SQLiteValue>& args) noexcept override {
        return inner_->update(table, values, selection, args);
    }
    int64_t deleteRows(const std::string& table, const std::string& selection,
                       const std::vector<SQLiteValue>& args) noexcept override {
        return inner_->deleteRows(table, selection, args);
    }
    std::optional<int64_t> deleteWhereIn(const std::string& table, const std::string& column,
                                         std::span<const int64_t> values) noexcept override {
        return inner_->deleteWhereIn(table, column, values);
    }
    bool clear(const std::string& table) noexcept override { return inner_->clear(table); }
    WriteTally writeTally() const noexcept override { return inner_->writeTally(); }
    WriteMarks writeMarks() const noexcept override { return inner_->writeMarks(); }
    void commitWrites() noexcept override { inner_->commitWrites(); }
    void eraseDeletedContent() noexcept override { inner_->eraseDeletedContent(); }
    void closeForGood() noexcept override { inner_->closeForGood(); }
    std::vector<WritesNotInFile> writesNotInFile() noexcept override { return inner_->writesNotInFile(); }
    uint64_t readsNotAnswered() const noexcept override { return inner_->readsNotAnswered(); }
    // Forwarded like the rest, so claims made through the wrapper land in the inner database and
    // are visible to anyone holding it directly.
    Claimed claim(const std::string& table, std::span<const int64_t> ids,
                  const Claimant& claimant) noexcept override {
        return inner_->claim(table, ids, claimant);
    }
    bool claimWithWrites(const std::string& table, std::span<const int64_t> ids,
                         const Claimant& claimant) noexcept override {
        return inner_->claimWithWrites(table, ids, claimant);
    }
    void dropClaims(const std::string& table, std::span<const int64_t> ids) noexcept override {
        inner_->dropClaims(table, ids);
    }
    void dropClaimsOf(const std::string& table, const std::string& owner) noexcept override {
        inner_->dropClaimsOf(table, owner);
    }
    std::optional<std::vector<SQLiteRow>> queryRows(const std::string& table,
                                                    const QueryOptions& options) noexcept override {
        return inner_->queryRows(table, options);
    }

private:
    // Private and set only by the constructor. An override reaches the inner database through the
    // base class's method, such as ForwardingDatabase::insert, or through its own copy of the
    // pointer.
    std::shared_ptr<DatabaseProtocol> inner_;
};

}  // namespace zqb::test
