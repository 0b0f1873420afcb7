// The process-wide queues the library's classes post to.
#include "foundation/ProcessExit.hpp"
#include "foundation/QueueManager.hpp"

#include <atomic>
#include <string>

namespace zqb {
namespace {
constexpr const char* kLabelPrefix = "com.zqb.analytics";

QueueManager& makeQueue(const char* suffix, std::size_t limitBytes = 0) {
    // Made at the host's first use of the library: from here on its exit is noticed.
    ProcessExit::watch();
    // Never destroyed: operations may still be queued while the process exits.
    return *new QueueManager(std::string(kLabelPrefix) + suffix, limitBytes);
}
}  // namespace

QueueManager& QueueManager::incomeQueue() {
    // Reached by the exit through this pointer, not through the static below: the exit may interrupt the
    // thread that is making it, and must not wait for its guard.
    static constinit std::atomic<QueueManager*> finishing{nullptr};
    static QueueManager& queue = []() -> QueueManager& {
        QueueManager& made = makeQueue(".incomeQueue", incomeQueueLimitBytes);
        finishing.store(&made);
        // What the host reported just before it left is lost unless it runs.
        ProcessExit::letFinish([](ProcessExit::TimePoint startBy, ProcessExit::TimePoint returnBy) {
            if (QueueManager* income = finishing.load()) {
                income->finishAtExit(startBy, returnBy);
            }
        });
        return made;
    }();
    return queue;
}
QueueManager& QueueManager::networkSerialQueue() {
    static QueueManager& queue = makeQueue(".networkQueue");
    return queue;
}
QueueManager& QueueManager::configBackQueue() {
    static QueueManager& queue = makeQueue(".configBackQueue");
    return queue;
}
QueueManager& QueueManager::configQueue() {
    static QueueManager& queue = makeQueue(".configQueue");
    return queue;
}
QueueManager& QueueManager::anticheatQueue() {
    static QueueManager& queue = makeQueue(".anticheatQueue");
    return queue;
}
QueueManager& QueueManager::networkFlashQueue() {
    static QueueManager& queue = makeQueue(".networkFlashQueue");
    return queue;
}
QueueManager& QueueManager::networkMessagingQueue() {
    static QueueManager& queue = makeQueue(".networkMessagingQueue");
    return queue;
}

Queues Queues::processWide() {
    return Queues{QueueManager::incomeQueue(),          QueueManager::networkSerialQueue(),
                  QueueManager::configBackQueue(),      QueueManager::configQueue(),
                  QueueManager::anticheatQueue(),       QueueManager::networkFlashQueue(),
                  QueueManager::networkMessagingQueue()};
}

}  // namespace zqb
