#pragma once

#include <pthread.h>

namespace zqb {

// Runs a clean-up when a thread that registered a value ends, through a key of the threads library. The
// destructor of a `thread_local` object is registered with the C library at the object's first use in a
// thread, in an allocation the C library ends the whole process for when it is refused; a key is made once,
// and registering with it needs no allocation (or fails softly: that thread's clean-up is then skipped).
// Made when the library is loaded and never destroyed: a thread may end while the process exits.
class ThreadEnd {
public:
    explicit ThreadEnd(void (*cleanup)(void*)) noexcept : valid_(pthread_key_create(&key_, cleanup) == 0) {}
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;

    // `cleanup(value)` runs when the calling thread ends, unless `value` is null. Whether it will.
    bool set(void* value) const noexcept { return valid_ && pthread_setspecific(key_, value) == 0; }

private:
    pthread_key_t key_{};
    bool valid_ = false;
};

}  // namespace zqb
