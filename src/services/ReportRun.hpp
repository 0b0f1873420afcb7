#pragma once

#include "model/Identifiers.hpp"
#include "model/Report.hpp"
#include "repositories/ReportsRepository.hpp"
#include "services/StateManagerProtocol.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace zqb {

// The users of the active project in the order their events are packed and their reports sent: by session
// id, users without a session last, equal keys in their stored order.
std::vector<std::shared_ptr<User>> usersInSendingOrder(StateManagerProtocol& stateManager);

// The reports one sending run sends, in order: those stored when it was made, user after user in the order
// given, each user's in the order they were stored. They are read from the file one at a time, as they go,
// so that the run holds one report however many wait: a report deleted before its turn is not sent, one
// rewritten meanwhile goes as rewritten.
//
// The reports of users removed during the run (`removeLater`) go all the same (the end of the session of a
// user taken over goes): their rows stay until the run has passed them, read a page at a time as any other,
// and are deleted then (`removedUsers`), sent or not.
//
// `next` is called on the sending queue, `removeLater` on the queue that deletes reports: it takes a lock.
class ReportRun {
public:
    // A user whose reports the run sends, with the request headers they go with.
    struct Sender {
        int64_t userId = -1;
        Identifiers identifiers;
    };
    struct Outgoing {
        std::shared_ptr<Report> report;
        const Identifiers* identifiers = nullptr;
        // The ids of the reports the run read ahead after it, the next ones it gives unless their rows go.
        std::vector<int64_t> following;
    };

    // The stored reports up to `lastId` of `senders`, but for those of `passedOver`.
    ReportRun(std::shared_ptr<const ReportsRepository> reports, std::string appKey,
              std::vector<Sender> senders, int64_t lastId, std::unordered_set<int64_t> passedOver);

    const std::string& appKey() const { return appKey_; }

    // The next report, with its user's headers (valid as long as the run); nothing once every report was
    // given, and nothing with `unread` set when the file cannot show the next one now.
    std::optional<Outgoing> next(bool& unread);

    // These users were removed: the ids of those whose reports the run has still to send, whose rows are
    // deleted once it has (by whoever holds the run, at its end); the others' may go now.
    std::vector<int64_t> removeLater(std::span<const int64_t> userIds);
    // The users whose reports' deletion waits for the run.
    std::vector<int64_t> removedUsers();

private:
    // The reports of a user read at a time, which the run holds until they go: as many as about
    // `kReadAheadBytes` of their stored texts make, from 1 to `kReadAhead`, each page sized by the one
    // before it. Small reports go in pages large enough that a page's read and claim cost little beside
    // the uploads; large ones hold no more memory than a few did.
    static constexpr std::size_t kReadAhead = 64;
    static constexpr std::size_t kFirstReadAhead = 4;
    static constexpr std::size_t kReadAheadBytes = std::size_t{1} << 20;

    // Reads the user's next reports, after those given or held. Whether the file showed them.
    bool readAhead(int64_t userId);
    // The next page's size, from the stored texts of `page`.
    static std::size_t pageSizeAfter(const ReportsRepository::Reports& page);

    const std::shared_ptr<const ReportsRepository> reports_;
    const std::string appKey_;
    const std::vector<Sender> senders_;
    const int64_t lastId_;
    const std::unordered_set<int64_t> passedOver_;

    std::mutex mutex_;
    // The sender whose reports are given now: those read and not given yet, the id of the last read, and
    // whether none is left to read.
    std::size_t sender_ = 0;
    std::deque<std::shared_ptr<Report>> ahead_;
    int64_t afterId_ = 0;
    bool readAll_ = false;
    std::size_t pageSize_ = kFirstReadAhead;
    // The removed users whose reports' deletion waits for the run.
    std::vector<int64_t> removed_;
};

}  // namespace zqb
