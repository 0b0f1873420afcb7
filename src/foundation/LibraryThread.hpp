#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace zqb {

// A thread of the library's own, started with a stack of `stackBytes` rather than the system's default: the
// default follows the stack limit (8 MiB on most systems), and the library's threads (seven queues' workers,
// the run loop, the gathering of identifiers), all reserved at once, took 72 MiB of address space, enough to
// refuse the start-up of a host that runs under a limit of it.
//
// Owns its thread: released while it runs, it waits for it to end, unless released on that very thread,
// which is then left to end alone.
class LibraryThread {
public:
    // The stack each thread is given (its choice is told where it is defined).
    static const std::size_t stackBytes;

    LibraryThread() noexcept = default;
    // Starts `function` on a new thread; throws `std::system_error` when the system gives none (as
    // `std::thread` does), `std::bad_alloc` without memory for its state.
    template <typename Function>
    explicit LibraryThread(Function&& function) {
        start(std::make_unique<Body<std::decay_t<Function>>>(std::forward<Function>(function)));
    }
    LibraryThread(LibraryThread&& other) noexcept;
    // The thread held before is waited for first.
    LibraryThread& operator=(LibraryThread&& other) noexcept;
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;
    ~LibraryThread();

    bool joinable() const noexcept { return started_; }
    // True on the thread itself.
    bool isCurrent() const noexcept { return started_ && pthread_equal(handle_, pthread_self()) != 0; }
    void join() noexcept;
    void detach() noexcept;

private:
    struct Runnable {
        virtual ~Runnable() = default;
        virtual void run() = 0;
    };
    template <typename Function>
    struct Body final : Runnable {
        explicit Body(Function&& function) : function(std::move(function)) {}
        explicit Body(const Function& function) : function(function) {}
        void run() override { function(); }
        Function function;
    };

    void start(std::unique_ptr<Runnable> body);
    static void* entry(void* body);
    // Waits for (or, on the thread itself, lets go of) the thread held.
    void release() noexcept;

    pthread_t handle_{};
    bool started_ = false;
};

}  // namespace zqb
