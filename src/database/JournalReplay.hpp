#pragma once

#include "database/WriteJournal.hpp"

#include <cstddef>
#include <functional>

namespace zqb {

class Connection;
class FileRoom;

// Makes the writes a group's journal keeps again, on the connection: the group's whole transaction after
// SQLite rolled it back, the group in pieces when it keeps failing, or the writes that stand apart alone.
//
// A write that the file refuses for good when made again (another connection changed the file under the
// group, so that the statement no longer applies) is dropped with an ERROR naming why; every other write is
// made in its order. A write that fails for a reason that may pass stops the replay and is passed on, the
// journal left whole.
//
// Every member runs under the connection's serialisation.
class JournalReplay {
public:
    // Makes one journaled write again; throws as the statement does.
    using Replayer = std::function<void(const WriteJournal::Write&)>;

    JournalReplay(Connection& connection, FileRoom& room, WriteJournal& journal, Replayer replayer)
        : connection_(connection), room_(room), journal_(journal), replayer_(std::move(replayer)) {}

    // Inside an open transaction: makes the first `count` writes of the journal again. How many of them
    // were refused for good, and left the journal.
    std::size_t replay(std::size_t count);
    // Commits the journal in transactions of `piece` writes at first, in order, each leaving the journal once
    // committed; a piece ends where the writes of one unit (one operation of the writer queue) do. Each
    // piece committed doubles the next, up to `largestPiece`. A piece that fails for a passing reason is
    // tried again at once, halved, a few times. Throws as the last failure did.
    void commitInPieces(std::size_t piece, std::size_t largestPiece);
    // Commits the journal's writes that stand apart, alone, in one transaction; they stay in the journal,
    // and repeat as deletions of nothing. How many reached the file; a failure is logged once, until they do.
    std::size_t commitApart() noexcept;
    // Says in one line that the journal's writes, but the first `committedApart` that reached the file apart,
    // are lost for `error`, as the connection closes.
    void sayLost(const char* prefix, const std::exception& error, std::size_t committedApart) const noexcept;

private:
    Connection& connection_;
    FileRoom& room_;
    WriteJournal& journal_;
    Replayer replayer_;
    bool apartFailureLogged_ = false;
};

}  // namespace zqb
