/*
 * Each messaging call becomes a body over the logic, queued by enqueue. When the queue runs it,
 * the body reaches whatever logic is set at that moment, read under the mutex, or it logs the
 * not-initialised error instead.
 */
#include "core/MessagingLogicProxy.hpp"

#include "foundation/HeapBytes.hpp"
#include "foundation/Logger.hpp"
#include "validation/Validator.hpp"

#include <utility>

namespace zqb {

std::shared_ptr<MessagingProtocol> MessagingLogicProxy::messagingLogic() const {
    // A copy of the pointer is returned, so the caller keeps the logic alive even if it is
    // replaced meanwhile.
    std::lock_guard lock(mutex_);
    return messagingLogic_;
}

void MessagingLogicProxy::setMessagingLogic(std::shared_ptr<MessagingProtocol> messagingLogic) {
    std::lock_guard lock(mutex_);
    messagingLogic_.swap(messagingLogic);
    // A replaced logic is released after the lock.
}

template <typename Body>
void MessagingLogicProxy::enqueue(const char* method, Body body, std::optional<std::size_t> heapBytes) {
    // The weak capture keeps queued calls from holding the proxy alive. On a proxy not owned by a
    // shared_ptr, weak_from_this is empty and every call does nothing.
    auto operation = [weak = weak_from_this(), method, body = std::move(body)]() mutable {
        const auto proxy = weak.lock();
        if (!proxy) {
            return;
        }
        const auto logic = proxy->messagingLogic();
        if (!logic) {
            Logger::writeLog(ZQBLogLevel::error,
                             Validator::messageHead(method) + "The SDK is not initialized yet!");
            return;
        }
        body(*logic);
    };
    if (heapBytes) {
        // A call the income queue's bound refuses is counted there and reported by the queue.
        incomeQueue_.offerOperation(std::move(operation), *heapBytes);
    } else {
        incomeQueue_.addOperation(std::move(operation));
    }
}

void MessagingLogicProxy::pushToken(std::string token, bool isAllowed) {
    // Measured before the token is moved into the capture, where it could no longer be read here.
    const std::size_t held = heapBytes(token);
    enqueue(
        "pushToken(_:_:)",
        [token = std::move(token), isAllowed](MessagingProtocol& logic) mutable {
            logic.pushToken(std::move(token), isAllowed);
        },
        held);
}

void MessagingLogicProxy::pushOpened(int64_t timestamp, int64_t pushId, std::optional<std::string> button) {
    const std::size_t held = heapBytes(button);
    enqueue(
        "pushOpened(_:_:_:)",
        [timestamp, pushId, button = std::move(button)](MessagingProtocol& logic) mutable {
            logic.pushOpened(timestamp, pushId, std::move(button));
        },
        held);
}

void MessagingLogicProxy::getPushCategories(CategoriesCompletion completion) {
    // A query is always taken: its caller may wait for the answer.
    enqueue(
        "getPushCategories(_:)",
        [completion = std::move(completion)](MessagingProtocol& logic) mutable {
            // The completion is handed to the logic; when no logic is set, the body never runs and
            // the completion is dropped uncalled.
            logic.getPushCategories(std::move(completion));
        },
        std::nullopt);
}

}  // namespace zqb
