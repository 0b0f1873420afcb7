/*
 * Orders a project's users for sending, and walks, under one mutex, the stored reports of a fixed
 * list of senders up to `lastId_`, reading them ahead a page at a time. `next` hands out one
 * report at a time with the ids of those already read after it, skipping passed-over ones and
 * moving to the next sender once a sender's reports are all read. The read-ahead page size follows
 * the size of the reports last read. `removeLater` records which of the given users the run has
 * not yet passed, and `removedUsers` returns them.
 */
#include "services/ReportRun.hpp"

#include <algorithm>
#include <limits>

namespace zqb {

std::vector<std::shared_ptr<User>> usersInSendingOrder(StateManagerProtocol& stateManager) {
    const auto project = stateManager.getActiveProject();
    auto users = stateManager.getAllUsers();
    // Null users go, and all users go when there is no active project.
    std::erase_if(users, [&](const std::shared_ptr<User>& user) {
        return !user || !project || user->projectId != project->idKey;
    });
    // Users without a session sort last; the stable sort keeps the stored order among equal
    // sessions.
    std::stable_sort(users.begin(), users.end(), [](const auto& a, const auto& b) {
        constexpr auto last = std::numeric_limits<int64_t>::max();
        return a->sessionId.value_or(last) < b->sessionId.value_or(last);
    });
    return users;
}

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
        // A failed read leaves `sender_` and `afterId_` as they were, so a later call retries the
        // same place.
        if (ahead_.empty() && !readAll_ && !readAhead(sender.userId)) {
            unread = true;
            return std::nullopt;
        }
        // Empty only once everything was read: this sender is done.
        if (ahead_.empty()) {
            ++sender_;
            afterId_ = 0;
            readAll_ = false;
            // Another user's reports may be of another size.
            pageSize_ = kFirstReadAhead;
            continue;
        }
        auto report = std::move(ahead_.front());
        ahead_.pop_front();
        // A passed-over report is dropped and the loop takes the next one.
        if (!passedOver_.contains(report->idKey)) {
            Outgoing outgoing{std::move(report), &sender.identifiers, {}};
            outgoing.following.reserve(ahead_.size());
            // Only reports already read ahead are listed, not every later one of the sender.
            for (const auto& following : ahead_) {
                if (!passedOver_.contains(following->idKey)) {
                    outgoing.following.push_back(following->idKey);
                }
            }
            return outgoing;
        }
    }
    return std::nullopt;
}

bool ReportRun::readAhead(int64_t userId) {
    ReportsRepository::Page wanted;
    wanted.afterId = afterId_;
    // Reports stored after `lastId_` stay out of this run.
    wanted.upToId = lastId_;
    wanted.limit = pageSize_;
    wanted.userId = userId;
    auto page = reports_->page(wanted);
    if (!page) {
        return false;
    }
    // A page shorter than asked means the sender's reports up to `lastId_` are all read.
    readAll_ = page->size() < pageSize_;
    if (!page->empty()) {
        pageSize_ = pageSizeAfter(*page);
    }
    if (!page->empty()) {
        afterId_ = page->back()->idKey;
    }
    ahead_.insert(ahead_.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    return true;
}

std::size_t ReportRun::pageSizeAfter(const ReportsRepository::Reports& page) {
    std::size_t bytes = 0;
    for (const auto& report : page) {
        bytes += report->packagesJson ? report->packagesJson->size() : 0;
    }
    // Called only with a non-empty page. Four reports of 40,000 bytes in all give 10,000 per
    // report, and `kReadAheadBytes` / 10,000 reports, clamped between 1 and `kReadAhead`.
    const std::size_t perReport = std::max<std::size_t>(bytes / page.size(), 1);
    return std::clamp<std::size_t>(kReadAheadBytes / perReport, 1, kReadAhead);
}

std::vector<int64_t> ReportRun::removeLater(std::span<const int64_t> userIds) {
    const std::unordered_set<int64_t> wanted(userIds.begin(), userIds.end());
    std::vector<int64_t> later;
    std::lock_guard lock(mutex_);
    // The sender under way and those after it: the run reads their reports from the file as it passes them.
    for (std::size_t index = sender_; index < senders_.size(); ++index) {
        if (wanted.contains(senders_[index].userId)) {
            later.push_back(senders_[index].userId);
        }
    }
    removed_.insert(removed_.end(), later.begin(), later.end());
    return later;
}

std::vector<int64_t> ReportRun::removedUsers() {
    std::lock_guard lock(mutex_);
    return removed_;
}

}  // namespace zqb
