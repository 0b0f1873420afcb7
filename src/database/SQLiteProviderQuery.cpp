#include "database/SQLiteProvider.hpp"

#include "database/Connection.hpp"
#include "database/SQLiteError.hpp"
#include "database/SQLiteProviderSupport.hpp"
#include "database/Statement.hpp"
#include "foundation/Logger.hpp"

#include <new>
#include <optional>

namespace zqb {

using provider_support::arguments;
using provider_support::runGuarded;

namespace {
constexpr int kReadAttempts = 3;
}  // namespace

std::optional<std::vector<SQLiteRow>> SQLiteProvider::queryRows(const std::string& tableName,
                                                                const QueryOptions& options) noexcept {
    std::vector<SQLiteRow> rows;
    // A repository takes what it reads for the whole table: a read cut short by a failure that may pass
    // (want of memory, an I/O error) is read again from the start, a few times at once, and then fails
    // rather than hand over the rows read so far. Nothing here waits: a read runs on the queue of the
    // host's calls. A failure that may pass is said once for its streak (`ReadFailures`).
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kReadAttempts;
        bool passing = false;
        bool whole = false;
        bool refused = false;
        runGuarded(kQueryFailure, [&] {
            database_->serialized([&] {
                // A run of a destroyed library may read on until it notices: the file is gone for it, which
                // says nothing about the file.
                if (closedForGood_) {
                    refused = true;
                    return;
                }
                // Writes reported done that wait in memory for the file are not in what it would read; a
                // joined read may read any table.
                if (!group_->readable(options.join ? std::string() : tableName)) {
                    refused = true;
                    if (group_->noteRefusedRead()) {
                        Logger::writeLog(
                            ZQBLogLevel::warning,
                            "[Database Module] The writes waiting for the database are not in it "
                            "yet: reading " +
                                tableName + " waits until they are");
                    }
                    return;
                }
                // Whether the read may be made again; the last attempt's failure is said once for its streak.
                const auto failedForNow = [&](const SQLiteError& error) {
                    passing = error.mayPass();
                    if (passing && last && readFailures_.failed(tableName)) {
                        logDatabaseError(kQueryFailure, error);
                    }
                    return passing;
                };
                std::optional<Statement> fresh;
                Statement* statement = nullptr;
                const std::string sql = rawSql(tableName, options);
                try {
                    statement = &queryStatement(sql, fresh);
                    if (options.selectionArgs) {
                        statement->bind(arguments(*options.selectionArgs));
                    }
                } catch (const SQLiteError& error) {
                    dropQueryStatement(sql, fresh);
                    if (!failedForNow(error)) {
                        throw;
                    }
                    return;
                } catch (const std::bad_alloc&) {
                    dropQueryStatement(sql, fresh);
                    if (last) {
                        throw;
                    }
                    passing = true;
                    return;
                }
                // Back before its first row however the read ends: a statement kept prepared must hold no
                // read of the file between reads. One that failed is prepared afresh at the next read.
                struct Done {
                    SQLiteProvider& provider;
                    const std::string& sql;
                    std::optional<Statement>& fresh;
                    Statement& statement;
                    bool whole = false;
                    ~Done() {
                        statement.reset();
                        if (!whole) {
                            provider.dropQueryStatement(sql, fresh);
                        }
                    }
                } done{*this, sql, fresh, *statement};
                try {
                    statement->reset();
                    while (statement->step()) {
                        rows.push_back(statement->cursor().row());
                    }
                    whole = true;
                    done.whole = true;
                    readFailures_.readWhole(tableName);
                } catch (const SQLiteError& error) {
                    if (!failedForNow(error)) {
                        throw;
                    }
                } catch (const std::bad_alloc&) {
                    passing = true;
                    if (last) {
                        throw;
                    }
                }
            });
        });
        if (whole) {
            return rows;
        }
        if (refused || !passing || last) {
            readFailures_.unanswered();
            return std::nullopt;
        }
        rows.clear();
    }
}

Statement& SQLiteProvider::queryStatement(const std::string& sql, std::optional<Statement>& fresh) {
    if (const auto cached = statementCache_.find(sql); cached != statementCache_.end()) {
        return *cached->second;
    }
    // A read's text may carry its values (a limit, a list of ids): beyond a few dozen texts a read is
    // prepared for itself, so that what is kept stays bounded.
    if (statementCache_.size() >= kCachedStatementsBound) {
        return fresh.emplace(*database_, sql);
    }
    return *statementCache_.emplace(sql, std::make_unique<Statement>(*database_, sql)).first->second;
}

void SQLiteProvider::dropQueryStatement(const std::string& sql,
                                        const std::optional<Statement>& fresh) noexcept {
    if (!fresh) {
        statementCache_.erase(sql);
    }
}

std::string SQLiteProvider::rawSql(const std::string& tableName, const QueryOptions& options) {
    std::string columns;
    if (options.projection) {
        for (const auto& name : *options.projection) {
            columns += (columns.empty() ? "" : ",") + name;
        }
    }
    std::string sql = "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + tableName;
    if (options.join) {
        sql += " JOIN " + *options.join;
    }
    if (options.selection) {
        sql += " WHERE " + *options.selection;
    }
    if (options.groupBy) {
        sql += " GROUP BY " + *options.groupBy;
    }
    if (options.sortOrder) {
        sql += " ORDER BY " + *options.sortOrder;
    }
    if (options.limit) {
        sql += " LIMIT " + std::to_string(*options.limit);
    }
    return sql;
}

}  // namespace zqb
