#include "database/JournalReplay.hpp"

#include "database/Connection.hpp"
#include "database/FileRoom.hpp"
#include "database/SQLiteError.hpp"

#include <algorithm>
#include <vector>

namespace zqb {

void JournalReplay::replay(std::size_t count) {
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
    for (auto index = refused.rbegin(); index != refused.rend(); ++index) {
        journal_.erase(*index);
    }
}

void JournalReplay::commitInPieces(std::size_t piece) {
    // A small piece that fails is tried again at once: its failure is most likely the only one.
    constexpr int kTriesOfAPiece = 3;
    for (int tries = 1; !journal_.empty();) {
        std::size_t count = std::min(piece, journal_.size());
        // An operation's writes go together: a piece ends where one does.
        while (count < journal_.size() && journal_.unit(count) == journal_.unit(count - 1)) {
            ++count;
        }
        const std::size_t before = journal_.size();
        try {
            connection_.execute("BEGIN");
            replay(count);
            room_.reserveForCommit();
            connection_.execute("COMMIT");
        } catch (const SQLiteError& error) {
            connection_.rollBackQuietly();
            if (!error.mayPass() || ++tries > kTriesOfAPiece) {
                throw;
            }
            continue;
        } catch (...) {
            connection_.rollBackQuietly();
            throw;
        }
        tries = 1;
        // The writes refused in this piece are gone from the journal already.
        journal_.dropFront(count - (before - journal_.size()));
    }
}

std::size_t JournalReplay::commitApart() noexcept {
    std::size_t count = 0;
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

}  // namespace zqb
