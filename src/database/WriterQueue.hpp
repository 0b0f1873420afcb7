#pragma once

#include "database/WriteGroup.hpp"
#include "database/WriteJournal.hpp"

#include <cstdint>
#include <functional>
#include <future>

namespace zqb {

// The serial queue that makes the library's writes, and how to reach it: where `SQLiteProvider` groups
// them (`SQLiteProvider::groupWritesOn`).
struct WriterQueue {
    std::function<bool()> isCurrent;
    // Runs an operation on the writer queue after those already waiting there.
    std::function<void(std::function<void()>)> post;
    // Runs an operation after a delay on a thread that is not the writer queue (timers); without it an
    // open group waits for the writer queue or the next write.
    std::function<void(int64_t delayMs, std::function<void()>)> runAfter;
    // The age limit of a group.
    int64_t windowMilliseconds = WriteGroup::defaultWindowMilliseconds;
    // Monotonic time, for the age of a group; the steady clock when absent.
    WriteGroup::Clock now;
    // When valid, no group reaches the file before it is ready: the first commit waits for it, on
    // whichever thread makes it.
    std::shared_future<void> heldUntil;
    // Runs on the writer queue right before a group is committed there.
    std::function<void()> beforeCommit;
    // On the writer queue: a number of the operation under way (see `WriteGroup::Schedule`).
    std::function<uint64_t()> operation;
    // Told of the memory that writes waiting for the file take (positive) and give back (negative), in
    // bytes: where the library bounds what it keeps in memory.
    WriteJournal::Account account;
    // On the writer queue: whether nothing else waits there now. With it, the free pages a sent backlog
    // leaves in the file go back to the disk while that queue is idle (`FileShrink`).
    std::function<bool()> idle;
};

}  // namespace zqb
