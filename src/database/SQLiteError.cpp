/*
 * Builds an SQLiteError's printed text once at construction and keeps its parts for the accessors.
 * Classifies SQLite result codes, and writes database ERROR log lines without letting an exception
 * escape.
 */
#include "database/SQLiteError.hpp"

#include "foundation/Logger.hpp"

#include <sqlite3.h>

namespace zqb {

// The base class is constructed first, while the parameters still hold their values, before the
// members are move-constructed from them.
SQLiteError::SQLiteError(std::string message, int code, std::optional<std::string> statement,
                         std::optional<std::string> reason)
    : std::runtime_error(descriptionForError(message, code, statement, reason)),
      message_(std::move(message)),
      code_(code),
      statement_(std::move(statement)),
      reason_(std::move(reason)) {}

// Example: message "insert failed", code 7, statement "X", reason "r" give "insert failed (X)
// (code: 7): r".
std::string SQLiteError::descriptionForError(const std::string& message, int code,
                                             const std::optional<std::string>& statement,
                                             const std::optional<std::string>& reason) {
    std::string text = message;
    if (statement) {
        text += " (" + *statement + ")";
    }
    text += " (code: " + std::to_string(code) + ")";
    if (reason) {
        text += ": " + *reason;
    }
    return text;
}

bool SQLiteError::isSuccessCode(int code) {
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

// Masking with 0xff keeps the primary result code, so an extended code counts as its primary
// class.
bool SQLiteError::mayPass(int code) {
    switch (code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_NOMEM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_INTERRUPT:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

// Logs the exception's what() text through the string overload.
void logDatabaseError(std::string_view prefix, const std::exception& error) noexcept {
    logDatabaseError(prefix, error.what());
}

void logDatabaseError(std::string_view prefix, std::string_view failure) noexcept {
    // Called where a failure is being handled: a line that cannot be built for want of memory is left out
    // rather than thrown from there.
    try {
        std::string line = "[Database Module] ";
        line.append(prefix).append(failure);
        Logger::writeLog(ZQBLogLevel::error, line);
    } catch (...) {
    }
}

}  // namespace zqb
