#include "services/ReportRun.hpp"

namespace zqb {

ReportRun::ReportRun(std::shared_ptr<const ReportsRepository> reports, std::string appKey,
                     std::vector<Sender> senders, int64_t lastId, std::unordered_set<int64_t> passedOver)
    : reports_(std::move(reports)),
      appKey_(std::move(appKey)),
      senders_(std::move(senders)),
      lastId_(lastId),
      passedOver_(std::move(passedOver)) {}

std::optional<ReportRun::Outgoing> ReportRun::next(bool& unread) {
    unread = false;
    std::lock_guard lock(mutex_);
    while (sender_ < senders_.size()) {
        const Sender& sender = senders_[sender_];
        std::shared_ptr<Report> report;
        if (const auto kept = kept_.find(sender.userId); kept != kept_.end()) {
            if (!kept->second.empty()) {
                report = std::move(kept->second.front());
                kept->second.pop_front();
            }
        } else {
            ReportsRepository::Page wanted;
            wanted.afterId = afterId_;
            wanted.upToId = lastId_;
            wanted.limit = 1;
            wanted.userId = sender.userId;
            const auto page = reports_->page(wanted);
            if (!page) {
                unread = true;
                return std::nullopt;
            }
            if (!page->empty()) {
                report = page->front();
            }
        }
        if (!report) {
            ++sender_;
            afterId_ = 0;
            continue;
        }
        afterId_ = report->idKey;
        if (!passedOver_.contains(report->idKey)) {
            return Outgoing{std::move(report), &sender.identifiers};
        }
    }
    return std::nullopt;
}

void ReportRun::keepReportsOf(std::span<const int64_t> userIds) {
    const std::unordered_set<int64_t> wanted(userIds.begin(), userIds.end());
    std::lock_guard lock(mutex_);
    for (std::size_t index = sender_; index < senders_.size(); ++index) {
        const int64_t userId = senders_[index].userId;
        if (!wanted.contains(userId) || kept_.contains(userId)) {
            continue;
        }
        // Unread, they leave with their rows: the run cannot keep what it cannot see.
        ReportsRepository::Page wanted;
        wanted.afterId = index == sender_ ? afterId_ : 0;
        wanted.upToId = lastId_;
        wanted.userId = userId;
        if (auto page = reports_->page(wanted)) {
            kept_[userId].assign(std::make_move_iterator(page->begin()),
                                 std::make_move_iterator(page->end()));
        }
    }
}

}  // namespace zqb
