#pragma once

#include "database/DatabaseProtocol.hpp"
#include "foundation/FixedText.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace zqb {

// What a stop left out of the file: the writes reported done that wait in memory while the file refuses
// writes, lost if the process ends before they reach it. The stopping call says them in one ERROR: the
// events, then the deletions of reports the gateway accepted (whose reports would go again), then every other
// write, with the kinds of record they change.
struct WritesLeftOut {
    // The kinds of the other writes, by the table they change; the last takes the tables not named before it.
    struct Kind {
        std::string_view table;
        const char* name;
    };
    static constexpr std::array<Kind, 13> kinds{{{"users", "users"},
                                                 {"peopleCards", "user-card values"},
                                                 {"projects", "projects"},
                                                 {"events", "events"},
                                                 {"reports", "reports"},
                                                 {"deviceIdentifiers", "device identifiers"},
                                                 {"levelResource", "level resources"},
                                                 {"currencyAccrualResources", "currency accruals"},
                                                 {"realPaymentMarks", "payment marks"},
                                                 {"tutorialMarkEntry", "tutorial marks"},
                                                 {"messagingCategory", "messaging categories"},
                                                 {"sdkTools", "library settings"},
                                                 {"", "other records"}}};

    // Rows added to the events table.
    std::size_t events = 0;
    // Deletions from the reports table.
    std::size_t reportDeletions = 0;
    // Every other write, by kind, in the order of `kinds`.
    std::array<std::size_t, kinds.size()> others{};

    // Sorts what the database says is not in the file.
    static WritesLeftOut of(std::span<const DatabaseProtocol::WritesNotInFile> writes) noexcept;

    // A stopping call's ERROR, composed without allocating.
    using Line = FixedText<1024>;
    // Writes into `line` the ERROR of the stopping call `call` that returned with this left out, and, when it
    // gave up waiting on failures (`gaveUp`), `callsNotRun` of the host's calls not run yet. Nothing when
    // nothing was left out.
    void describe(Line& line, const char* call, bool gaveUp, std::size_t callsNotRun) const noexcept;
};

}  // namespace zqb
