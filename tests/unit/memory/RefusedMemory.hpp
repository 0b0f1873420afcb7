#pragma once

#include <cstdint>

namespace zqb::test {

// This test program replaces the global allocation functions and `mmap` with ones that refuse on demand, as a
// system out of memory does: an allocation made on a thread that refuses throws `std::bad_alloc` (the nothrow
// forms answer null), and a mapping made while mappings are refused fails with ENOMEM. Everything else goes
// to the real functions.
class RefusedMemory {
public:
    // Whether allocations made on the calling thread are refused from now on; for a thread the test does not
    // control by scope (a queue's worker inside one of its operations).
    static void refuseOnThisThread(bool refused);

    // Allocations made on the calling thread are refused while it lives.
    class OnThisThread {
    public:
        OnThisThread();
        ~OnThisThread();
        OnThisThread(const OnThisThread&) = delete;
        OnThisThread& operator=(const OnThisThread&) = delete;

    private:
        bool previous_;
    };

    // Allocations made on the calling thread are let through while it lives, also inside a refusing scope:
    // for the host's own code (its log closure) that runs while the library's allocations are refused.
    class Allowed {
    public:
        Allowed();
        ~Allowed();
        Allowed(const Allowed&) = delete;
        Allowed& operator=(const Allowed&) = delete;

    private:
        bool previous_;
    };

    // Only the `nth` allocation made on the calling thread while it lives is refused (counted from 1).
    class OneOnThisThread {
    public:
        explicit OneOnThisThread(uint64_t nth);
        ~OneOnThisThread();
        OneOnThisThread(const OneOnThisThread&) = delete;
        OneOnThisThread& operator=(const OneOnThisThread&) = delete;

        // Whether the allocation was made, and refused.
        bool refused() const;

    private:
        int64_t previous_;
    };

    // The `nth` allocation made on the calling thread while it lives and every one after it are refused
    // (counted from 1): memory that does not come back, so that what runs while a failure unwinds finds none
    // either.
    class FromNthOnThisThread {
    public:
        explicit FromNthOnThisThread(uint64_t nth);
        ~FromNthOnThisThread();
        FromNthOnThisThread(const FromNthOnThisThread&) = delete;
        FromNthOnThisThread& operator=(const FromNthOnThisThread&) = delete;

        // Whether the `nth` allocation was made, and refused.
        bool refused() const;

    private:
        int64_t previous_;
    };

    // Every mapping of the process is refused while it lives.
    class Mappings {
    public:
        Mappings();
        ~Mappings();
        Mappings(const Mappings&) = delete;
        Mappings& operator=(const Mappings&) = delete;
    };

    // How many allocations and mappings were refused so far.
    static uint64_t refusedAllocations();
    static uint64_t refusedMappings();
};

}  // namespace zqb::test
