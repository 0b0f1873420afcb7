/*
 * Sorts the writes the database holds in memory and turns them into a stopping call's ERROR line.
 * `of` takes event inserts and report deletions into their own counters. Every other write is
 * counted under the first entry of `kinds` whose table matches, and the last, empty entry takes
 * any table not named. `describe` first says the calls or events not stored, then the report
 * deletions, then the other writes listed by kind, with singular or plural wording.
 */
#include "core/WritesLeftOut.hpp"

#include <numeric>
#include <utility>

namespace zqb {

WritesLeftOut WritesLeftOut::of(std::span<const DatabaseProtocol::WritesNotInFile> writes) noexcept {
    WritesLeftOut leftOut;
    for (const auto& table : writes) {
        std::size_t inserts = table.inserts;
        std::size_t others = table.others;
        if (table.table == "events") {
            // `std::exchange` zeroes the taken count, so it is not counted again below. An events
            // table with 3 inserts and 2 other writes adds 3 to `events` and 2 under the "events"
            // kind.
            leftOut.events += std::exchange(inserts, 0);
        } else if (table.table == "reports") {
            leftOut.reportDeletions += std::exchange(others, 0);
        }
        std::size_t kind = 0;
        // The search stops at the last index even without a match, so a table named "foo" lands in
        // "other records".
        while (kind + 1 < kinds.size() && kinds[kind].table != table.table) {
            ++kind;
        }
        leftOut.others[kind] += inserts + others;
    }
    return leftOut;
}

void WritesLeftOut::describe(Line& line, const char* call, bool gaveUp,
                             std::size_t callsNotRun) const noexcept {
    // Calls not run yet are counted with the event inserts as things not stored.
    const std::size_t notStored = callsNotRun + events;
    const std::size_t otherWrites = std::accumulate(others.begin(), others.end(), std::size_t{0});
    if (!gaveUp && notStored == 0 && reportDeletions == 0 && otherWrites == 0) {
        return;
    }
    if (gaveUp) {
        line << call << " returned before the library could store what was reported before it: " << notStored
             << " calls are not in the file yet and are lost if the process ends before they are";
    } else if (notStored > 0) {
        line << call << " returned while the file refuses writes: " << notStored
             << " events are not in the file yet and are lost if the process ends before they are";
    } else {
        line << call << " returned while the file refuses writes";
    }
    // A report the gateway accepted whose deletion waits in memory goes again from the next launch.
    if (reportDeletions > 0) {
        line << "; " << reportDeletions
             << " deletions of sent reports are not in the file yet either, and those reports are sent again "
                "if the process ends before they are";
    }
    if (otherWrites == 0) {
        return;
    }
    // One other write reads "1 other write is … and is lost"; more take the plural.
    const bool one = otherWrites == 1;
    line << "; " << otherWrites << (one ? " other write is" : " other writes are")
         << " not in the file yet either (";
    // The separator is empty before the first kind listed, and kinds with no writes are skipped.
    // Two user writes and one to `sdkTools` read "(2 to users, 1 to library settings".
    const char* separator = "";
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        if (others[kind] > 0) {
            line << separator << others[kind] << " to " << kinds[kind].name;
            separator = ", ";
        }
    }
    line << (one ? "), and is lost if the process ends before it is"
                 : "), and are lost if the process ends before they are");
}

}  // namespace zqb
