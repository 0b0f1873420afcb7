// A report the gateway accepted is deleted, never sent again, whichever allocation the network queue makes
// once the answer has been read is refused: each in turn, until the run makes no more.
#include "backend/Backend.hpp"
#include "backend/VerifyResponseFactory.hpp"
#include "foundation/QueueManager.hpp"
#include "model/EventObject.hpp"
#include "repositories/EventRepository.hpp"
#include "repositories/ReportsRepository.hpp"
#include "services/ReportService.hpp"
#include "services/UploadHandover.hpp"
#include "support/FakeStateManager.hpp"
#include "support/LogCapture.hpp"
#include "support/QueueRunner.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SharedDatabase.hpp"
#include "support/StoredRecords.hpp"
#include "unit/memory/RefusedMemory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zqb {
namespace {

using test::RefusedMemory;

// Accepts every report, then refuses the `nth` allocation its queue makes after the answer.
class AcceptingBackend final : public BackendProtocol {
public:
    // Stores which allocation to refuse; nothing is armed until the first upload reaches
    // `sendAnalytics`.
    explicit AcceptingBackend(uint64_t nth) : nth_(nth) {}

    ConfigRequestResult requestConfig(const std::string&, const Identifiers&,
                                      const Versions&) const noexcept override {
        return {};
    }
    BackendIdentifiers requestIdentification(const std::string&, int64_t,
                                             const Identifiers&) const noexcept override {
        return BackendIdentifiers::retryAfter(1000);
    }
    SendAnalyticsResult sendAnalytics(const std::string&, const Identifiers&,
                                      const Reports&) const noexcept override {
        // `fetch_add` returns the count before the increment, so only the first upload arms a
        // refusal; any later upload would find one already counted and leave the refusal alone.
        if (uploads_.fetch_add(1) == 0) {
            // The guard works on thread-local counters, so it counts only allocations made on the
            // thread that runs this call, and only those made after its constructor sets the
            // countdown to `nth - 1`. With `nth` 1 the very next allocation on that thread is
            // refused.
            refusing_ = std::make_unique<RefusedMemory::OneOnThisThread>(nth_);
        }
        // Every upload is answered as accepted.
        return SendAnalyticsResult::success();
    }
    ZQBVerifyResponse sendVerifyReceipt(const std::string&, const Receipt&,
                                        const Identifiers&) const noexcept override {
        return VerifyResponseFactory::make(ZQBReceiptStatus::internalError);
    }
    std::optional<MessagingConfig> requestMessagingConfig(const std::string&, const MessagingRequestObject&,
                                                          const Identifiers&) const noexcept override {
        return std::nullopt;
    }

    int uploads() const { return uploads_.load(); }
    // On the network queue, where the refusal was armed: whether it met an allocation.
    bool disarm() const {
        const bool refused = refusing_ && refusing_->refused();
        refusing_.reset();
        return refused;
    }

private:
    uint64_t nth_;
    // Mutable because the protocol's overrides are `const`.
    mutable std::atomic<int> uploads_{0};
    mutable std::unique_ptr<RefusedMemory::OneOnThisThread> refusing_;
};

TEST(RefusedMemoryAfterAnAcceptedUpload, TheReportIsDeletedAndNotSentAgain) {
    // Each pass refuses a later allocation. Pass 1 refuses the first allocation made after the
    // answer, pass 2 the second, and so on. The loop stops at the first pass whose `nth`
    // allocation was never made, because every earlier one has then been tried.
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " after the answer refused");
        test::ScopedEnvironment env;
        const test::LogCapture quiet(ZQBLogLevel::error);
        const auto database = test::sharedDatabase();
        const auto events = std::make_shared<EventRepository>(database);
        const auto reports = std::make_shared<ReportsRepository>(database);
        const auto backend = std::make_shared<AcceptingBackend>(nth);
        const auto service = ReportService::assemble(
            std::make_shared<test::FakeStateManager>(), events, reports, backend,
            std::make_shared<UploadHandover>(), host::Environment::shared(), QueueManager::incomeQueue(),
            QueueManager::networkSerialQueue(), QueueManager::networkFlashQueue());
        test::onIncome([&] { events->insert(EventObject::make("ce", -1, 1, R"({"code":"ce","n":1})")); });
        const auto sendBuffered = [&] {
            test::onIncome([&] { service->sendBufferedEvents(); });
            test::settleAll();
        };
        // Uploads the one stored report and arms the refusal.
        sendBuffered();
        // Disarmed before the next sends, so that their allocations go through.
        const bool refused =
            test::runOn(QueueManager::networkSerialQueue(), [&] { return backend->disarm(); });
        // Two more sends would upload the report again if the refused allocation had left it
        // stored.
        sendBuffered();
        sendBuffered();

        EXPECT_EQ(backend->uploads(), 1);
        test::onIncome([&] { EXPECT_TRUE(test::storedReports(*reports->database()).empty()); });
        // Ends the service's sending before the next pass builds a new one.
        test::onIncome([&] { service->finishSending(); });
        test::settleAll();
        if (!refused) {
            break;
        }
    }
}

}  // namespace
}  // namespace zqb
