#include "foundation/LibraryThread.hpp"

#include <limits.h>

#include <algorithm>
#include <system_error>

namespace zqb {

// The whole test suite (SQLite's parser and statements, JSON, libcurl's HTTP exchange with a gateway, the
// validators, the migration's archive reader) passed with every library thread on 32 KiB and on 64 KiB of
// stack. A TLS handshake does not run there; OpenSSL keeps its big numbers and certificates in the heap.
// Eight times the measured need leaves room for it and for the resolver; nine threads then reserve about 2.3
// MiB.
const std::size_t LibraryThread::stackBytes = 256 * 1024;

namespace {

// Sets the stack's size and frees the attributes whatever happens between.
class ThreadAttributes {
public:
    ThreadAttributes() {
        if (const int error = pthread_attr_init(&attributes_); error != 0) {
            throw std::system_error(error, std::generic_category(), "pthread_attr_init");
        }
        const std::size_t size = std::max<std::size_t>(LibraryThread::stackBytes, PTHREAD_STACK_MIN);
        if (const int error = pthread_attr_setstacksize(&attributes_, size); error != 0) {
            pthread_attr_destroy(&attributes_);
            throw std::system_error(error, std::generic_category(), "pthread_attr_setstacksize");
        }
    }
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    const pthread_attr_t* get() const { return &attributes_; }

private:
    pthread_attr_t attributes_;
};

}  // namespace

void LibraryThread::start(std::unique_ptr<Runnable> body) {
    const ThreadAttributes attributes;
    // Raised before the thread runs, so that it knows itself from its first instruction on.
    started_ = true;
    if (const int error = pthread_create(&handle_, attributes.get(), &entry, body.get()); error != 0) {
        started_ = false;
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    // The thread owns it now.
    body.release();
}

void* LibraryThread::entry(void* body) {
    const std::unique_ptr<Runnable> owned(static_cast<Runnable*>(body));
    owned->run();
    return nullptr;
}

LibraryThread::LibraryThread(LibraryThread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

LibraryThread& LibraryThread::operator=(LibraryThread&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

LibraryThread::~LibraryThread() {
    release();
}

void LibraryThread::release() noexcept {
    if (!started_) {
        return;
    }
    if (isCurrent()) {
        detach();
    } else {
        join();
    }
}

void LibraryThread::join() noexcept {
    if (started_) {
        pthread_join(handle_, nullptr);
        started_ = false;
    }
}

void LibraryThread::detach() noexcept {
    if (started_) {
        pthread_detach(handle_);
        started_ = false;
    }
}

}  // namespace zqb
