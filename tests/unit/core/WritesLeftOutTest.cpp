#include "core/WritesLeftOut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqb {
namespace {

std::string said(const WritesLeftOut& leftOut, bool gaveUp = false, std::size_t callsNotRun = 0) {
    WritesLeftOut::Line line;
    leftOut.describe(line, "applicationWillTerminate()", gaveUp, callsNotRun);
    return std::string(line.view());
}

// A stop counts every write that waits in memory: the events and the deletions of sent reports in the
// clauses the gateway's documentation quotes, every other write after them by the kinds of record it
// changes, those of a table it does not know as other records.
TEST(WritesLeftOut, AStopCountsEveryWriteLeftOutAndSaysWhichKinds) {
    const std::vector<DatabaseProtocol::WritesNotInFile> writes{
        {"events", 5, 2}, {"users", 1, 2}, {"reports", 1, 4}, {"peopleCards", 3, 0}, {"claims", 0, 1}};
    const auto leftOut = WritesLeftOut::of(writes);
    EXPECT_EQ(
        said(leftOut),
        "applicationWillTerminate() returned while the file refuses writes: 5 events are not in the file "
        "yet and are lost if the process ends before they are; 4 deletions of sent reports are not in "
        "the file yet either, and those reports are sent again if the process ends before they are; 10 "
        "other writes are not in the file yet either (3 to users, 3 to user-card values, 2 to events, 1 "
        "to reports, 1 to other records), and are lost if the process ends before they are");

    // Writes of users alone are said as well.
    const std::vector<DatabaseProtocol::WritesNotInFile> user{{"users", 0, 1}};
    EXPECT_EQ(
        said(WritesLeftOut::of(user)),
        "applicationWillTerminate() returned while the file refuses writes; 1 other write is not in the "
        "file yet either (1 to users), and is lost if the process ends before it is");
    EXPECT_EQ(
        said(WritesLeftOut::of(user), true, 3),
        "applicationWillTerminate() returned before the library could store what was reported before "
        "it: 3 calls are not in the file yet and are lost if the process ends before they are; 1 other "
        "write is not in the file yet either (1 to users), and is lost if the process ends before it is");
    EXPECT_EQ(said(WritesLeftOut{}), "");
}

}  // namespace
}  // namespace zqb
