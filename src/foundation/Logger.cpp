#include "foundation/Logger.hpp"

#include "foundation/ProcessExit.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <new>

namespace zqb {
namespace {

// Lines composed beforehand, for the moments when a line cannot be composed for want of memory: each is a
// string whose room was taken when the library was loaded, and which is only ever assigned within that room.
// Taken by one writer at a time; a line that finds all of them taken is dropped.
class SetAsideLines {
public:
    static constexpr std::size_t count = 4;

    SetAsideLines() {
        for (auto& line : lines_) {
            line.reserve(Logger::setAsideLength);
        }
    }

    // A line holding `word`, a space and as much of `text` as fits, or nothing when every line is taken.
    std::string* take(std::string_view word, std::string_view text) noexcept {
        for (std::size_t index = 0; index < count; ++index) {
            if (!taken_[index].exchange(true, std::memory_order_acquire)) {
                std::string& line = lines_[index];
                // Within the room reserved: assigning and appending allocate nothing.
                const std::size_t room = line.capacity();
                line.assign(word.substr(0, room));
                if (line.size() < room) {
                    line.push_back(' ');
                }
                line.append(text.substr(0, room - line.size()));
                return &line;
            }
        }
        return nullptr;
    }
    void give(const std::string* line) noexcept {
        taken_[static_cast<std::size_t>(line - lines_.data())].store(false, std::memory_order_release);
    }

private:
    std::array<std::string, count> lines_;
    std::array<std::atomic<bool>, count> taken_{};
};

struct LoggerState {
    std::atomic<int> level{static_cast<int>(ZQBLogLevel::error)};
    std::mutex mutex;
    std::shared_ptr<const Logger::EngineClosure> engineClosure;
    std::shared_ptr<const Logger::MessageClosure> messageClosure;
    // Whether the installed engine closure has been called since it was installed.
    std::atomic<bool> engineClosureCalled{false};
    SetAsideLines setAside;
};

LoggerState& state() {
    // Never destroyed: queues may still log while static destructors run at exit.
    static LoggerState* instance = new LoggerState();
    return *instance;
}

// Made as the library is loaded, with the lines set aside: the first line may be written when no memory is
// left.
[[maybe_unused]] LoggerState& stateAtLoad = state();

// Calls the closure with `line`; an exception the host's closure throws goes no further.
void call(const Logger::EngineClosure& closure, ZQBLogLevel level, const std::string& line) noexcept {
    try {
        closure(level, line);
    } catch (...) {
    }
}

}  // namespace

void Logger::writeLog(ZQBLogLevel level, std::string_view text) noexcept {
    // A lock a thread of the parent held at the fork stays held in the child: nothing is logged there.
    if (ProcessExit::inForkedChild()) {
        return;
    }
    LoggerState& s = state();
    if (s.level.load(std::memory_order_relaxed) < static_cast<int>(level)) {
        return;
    }
    std::shared_ptr<const EngineClosure> closure;
    {
        std::lock_guard lock(s.mutex);
        closure = s.engineClosure;
    }
    if (!closure || !*closure) {
        return;
    }
    // Once the process exits, the host's closure may reach objects the exit has destroyed: it is not called.
    ProcessExit::Activity activity;
    if (!activity.hold()) {
        return;
    }
    const std::string_view word = description(level);
    bool composed = false;
    try {
        std::string line;
        line.reserve(word.size() + 1 + text.size());
        line.append(word).append(" ").append(text);
        composed = true;
        call(*closure, level, line);
    } catch (...) {
    }
    if (!composed) {
        if (std::string* line = s.setAside.take(word, text)) {
            call(*closure, level, *line);
            s.setAside.give(line);
        }
    }
    // The closure's first call may have built static objects of the host's; the exit must be noticed
    // before they are destroyed.
    if (!s.engineClosureCalled.load(std::memory_order_relaxed) && !s.engineClosureCalled.exchange(true)) {
        ProcessExit::watch();
    }
}

bool Logger::isLogged(ZQBLogLevel level) {
    if (ProcessExit::inForkedChild()) {
        return false;
    }
    LoggerState& s = state();
    if (s.level.load(std::memory_order_relaxed) < static_cast<int>(level)) {
        return false;
    }
    std::lock_guard lock(s.mutex);
    return s.engineClosure && *s.engineClosure;
}

ZQBLogLevel Logger::logLevel() {
    return static_cast<ZQBLogLevel>(state().level.load(std::memory_order_relaxed));
}

void Logger::setLogLevel(ZQBLogLevel level) {
    // A raw value that names no level (possible through a cast at the public boundary) is ignored.
    if (!ZQBLogLevelFromRawValue(static_cast<int64_t>(level))) {
        return;
    }
    state().level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Logger::EngineClosure Logger::engineLoggerMessageClosure() {
    std::lock_guard lock(state().mutex);
    return state().engineClosure ? *state().engineClosure : EngineClosure{};
}

void Logger::setEngineLoggerMessageClosure(EngineClosure closure) {
    auto stored = closure ? std::make_shared<const EngineClosure>(std::move(closure)) : nullptr;
    // Registered after whatever the host built for its closure, so that the exit is noticed before that
    // is destroyed.
    ProcessExit::watch();
    {
        std::lock_guard lock(state().mutex);
        state().engineClosure.swap(stored);
        state().engineClosureCalled.store(false);
    }
    // The previous closure is released after the lock, in case its captures log on destruction.
}

Logger::MessageClosure Logger::loggerMessageClosure() {
    std::lock_guard lock(state().mutex);
    return state().messageClosure ? *state().messageClosure : MessageClosure{};
}

void Logger::setLoggerMessageClosure(MessageClosure closure) {
    auto stored = closure ? std::make_shared<const MessageClosure>(std::move(closure)) : nullptr;
    std::lock_guard lock(state().mutex);
    state().messageClosure.swap(stored);
}

}  // namespace zqb
