#pragma once

#include "foundation/HostMemoryStreak.hpp"
#include "foundation/ProcessExit.hpp"

#include <utility>

namespace zqb::api {

// The edge of every public member: nothing thrown inside the library goes past it, and in a child that
// `fork()` made away from the library's threads nothing of the library runs.
//
// A call that fails (for want of memory, most likely) is dropped with an ERROR "In the <method> method an
// error has occurred: ..." whose line is composed on the stack, so that it reaches the host when no memory is
// left. What the call had queued before stays queued; the library goes on with the next call.
//
// In a forked child the call returns at its entry, before it takes a lock or a block of the library's pools:
// a thread of the parent may have held one at the fork, for good in the child. Its queues have no worker
// there, so nothing it queued would run anyway, and its stopping calls would wait for ever.

// Logs the failure that is being handled (to be called inside a catch) as the failure of `method`. A call
// dropped for want of memory is told only when it is the first of a streak across the host's threads; the
// others are counted and told together once a call finds memory again (`HostMemoryStreak`).
void reportFailure(const char* method) noexcept;

// The streak of the host's calls dropped for want of memory: one for the process, as the public members are.
HostMemoryStreak& hostMemoryStreak() noexcept;

// A member that reaches the library's state, queues or locks.
template <typename Body>
void libraryCall(const char* method, Body&& body) noexcept {
    if (ProcessExit::inForkedChild()) {
        return;
    }
    try {
        std::forward<Body>(body)();
        hostMemoryStreak().memoryFound();
    } catch (...) {
        reportFailure(method);
    }
}

// A query whose answer comes through `handler`, which `body` is given a copy of to queue: a query that fails
// (no memory to queue it, or no library to queue it on) is still answered once, with `fallback`, on the
// caller's thread, as nothing else will answer it. A forked child's is not answered.
template <typename Handler, typename T, typename Body>
void libraryQuery(const char* method, const Handler& handler, const T& fallback, Body&& body) noexcept {
    if (ProcessExit::inForkedChild()) {
        return;
    }
    try {
        std::forward<Body>(body)(Handler(handler));
        hostMemoryStreak().memoryFound();
        return;
    } catch (...) {
        reportFailure(method);
    }
    if (handler) {
        try {
            handler(fallback);
        } catch (...) {
            // The host's handler: what it throws is not the library's to report without memory.
        }
    }
}

// A member that answers: `fallback()` is the answer of a failed call and of a forked child's. A fallback that
// cannot be had either answers the value a `Result` is made with.
template <typename Result, typename Body, typename Fallback>
Result libraryAnswer(const char* method, Body&& body, Fallback&& fallback) noexcept {
    if (!ProcessExit::inForkedChild()) {
        try {
            Result result = std::forward<Body>(body)();
            hostMemoryStreak().memoryFound();
            return result;
        } catch (...) {
            reportFailure(method);
        }
    }
    try {
        return std::forward<Fallback>(fallback)();
    } catch (...) {
        return Result();
    }
}

// A member of a value the host holds (a parameter set, a configuration): it takes none of the library's
// locks, so it works in a forked child too.
template <typename Body>
void valueCall(const char* method, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        hostMemoryStreak().memoryFound();
    } catch (...) {
        reportFailure(method);
    }
}

// The same for a member that answers; a failed one answers `Result()`.
template <typename Result, typename Body>
Result valueAnswer(const char* method, Body&& body) noexcept {
    try {
        Result result = std::forward<Body>(body)();
        hostMemoryStreak().memoryFound();
        return result;
    } catch (...) {
        reportFailure(method);
    }
    return Result();
}

}  // namespace zqb::api
