#include "database/JournalReplay.hpp"

#include "database/Connection.hpp"
#include "database/FileRoom.hpp"
#include "database/SQLiteError.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zqb {

std::size_t JournalReplay::replay(std::size_t count) {
    std::vector<std::size_t> refused;
    for (std::size_t index = 0; index < count; ++index) {
        try {
            replayer_(journal_.at(index));
        } catch (const SQLiteError& error) {
            if (SQLiteError::mayPass(error.code()) || !connection_.inTransaction()) {
                connection_.rollBackQuietly();
                throw;
            }
            // The file changed under the group (another connection wrote to it): this statement cannot be
            // made again, the others still can.
            logDatabaseError(journal_.failurePrefix(index), error);
            refused.push_back(index);
        } catch (...) {
            connection_.rollBackQuietly();
            throw;
        }
    }
    journal_.erase(refused);
    return refused.size();
}

void JournalReplay::commitInPieces(std::size_t piece, std::size_t largestPiece) {
    // A small piece that fails is tried again at once, and smaller: its failure is most likely the only one.
    // One that passes lets the next be twice as large, up to `largestPiece`: a replay that began small after
    // a failure that has passed meanwhile is not committed write by write.
    constexpr int kTriesOfAPiece = 3;
    largestPiece = std::max<std::size_t>(largestPiece, 1);
    piece = std::clamp<std::size_t>(piece, 1, largestPiece);
    for (int tries = 1; !journal_.empty();) {
        std::size_t count = std::min(piece, journal_.size());
        // An operation's writes go together: a piece ends where one does.
        while (count < journal_.size() && journal_.unit(count) == journal_.unit(count - 1)) {
            ++count;
        }
        std::size_t refused = 0;
        try {
            connection_.execute("BEGIN");
            refused = replay(count);
            room_.reserveForCommit();
            connection_.execute("COMMIT");
        } catch (const SQLiteError& error) {
            connection_.rollBackQuietly();
            if (!error.mayPass() || ++tries > kTriesOfAPiece) {
                throw;
            }
            piece = std::max<std::size_t>(piece / 2, 1);
            continue;
        } catch (...) {
            connection_.rollBackQuietly();
            throw;
        }
        tries = 1;
        // The writes refused in this piece are gone from the journal already.
        journal_.dropFront(count - refused);
        piece = std::min(piece * 2, largestPiece);
    }
}

std::size_t JournalReplay::commitApart() noexcept {
    std::size_t count = 0;
    if (!journal_.hasWritesApart()) {
        return 0;
    }
    try {
        for (std::size_t index = 0; index < journal_.size(); ++index) {
            if (journal_.standsApart(index)) {
                if (count++ == 0) {
                    connection_.execute("BEGIN");
                }
                replayer_(journal_.at(index));
            }
        }
        if (count > 0) {
            room_.reserveForCommit();
            connection_.execute("COMMIT");
            apartFailureLogged_ = false;
        }
        return count;
    } catch (const std::exception& error) {
        connection_.rollBackQuietly();
        if (!apartFailureLogged_) {
            apartFailureLogged_ = true;
            logDatabaseError(kDeleteFailure, error);
        }
    } catch (...) {
        connection_.rollBackQuietly();
    }
    return 0;
}

void JournalReplay::sayLost(const char* prefix, const std::exception& error,
                            std::size_t committedApart) const noexcept {
    if (journal_.size() <= committedApart) {
        return;
    }
    const std::size_t lost = journal_.size() - committedApart;
    try {
        const std::string writes =
            lost == 1 ? "the 1 write that was" : "the " + std::to_string(lost) + " writes that were";
        logDatabaseError(
            prefix, std::string(error.what()) + "; closing the database lost " + writes + " not committed");
    } catch (...) {
        logDatabaseError(prefix, error);
    }
}

}  // namespace zqb
