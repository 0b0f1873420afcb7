/*
 * Tracks a failure streak. `failed` records each failure, counts I/O errors in a row to decide on
 * reconnecting, and sets the pause that `due` checks. `succeeded` ends the streak, and
 * `reconnected` clears the reconnect request.
 */
#include "database/WriteRetry.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace zqb {

int64_t WriteRetry::failed(int code, bool diskFull, TimePoint started, TimePoint now) {
    lastFailure_ = code;
    ++failuresInARow_;
    // The low byte is the primary result code of an extended one.
    const int primary = code & 0xff;
    ioErrorsInARow_ = primary == SQLITE_IOERR ? ioErrorsInARow_ + 1 : 0;
    if (primary == SQLITE_READONLY || ioErrorsInARow_ >= reconnectAfterIoErrors) {
        reconnectWanted_ = true;
    }
    // An attempt of 100 ms costs 400. On a full disk that rises to the 1000 ms minimum; otherwise,
    // at the third failure in a row, the pause is max(400, 25 << 2) = 400 ms.
    const int64_t cost = 4 * std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    int64_t pause = 0;
    if (primary == SQLITE_FULL && diskFull) {
        pause = std::clamp<int64_t>(cost, minimumRetryMilliseconds, maximumRetryMilliseconds);
    } else {
        const int doublings = std::min(failuresInARow_ - 1, 10);
        pause = std::clamp<int64_t>(std::max(cost, firstShortRetryMilliseconds << doublings),
                                    firstShortRetryMilliseconds, maximumRetryMilliseconds);
    }
    nextAttempt_ = now + std::chrono::milliseconds(pause);
    return pause;
}

bool WriteRetry::lockedOut() const {
    const int primary = lastFailure_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::size_t WriteRetry::piece(std::size_t writes) const {
    return std::max<std::size_t>(writes >> std::min(failuresInARow_, 20), 1);
}

void WriteRetry::succeeded() {
    failuresInARow_ = 0;
    ioErrorsInARow_ = 0;
    lastFailure_ = 0;
}

void WriteRetry::reconnected() {
    reconnectWanted_ = false;
    ioErrorsInARow_ = 0;
}

}  // namespace zqb
