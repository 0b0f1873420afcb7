/*
 * Tests IdRanges, a bounded record of added ids kept as runs of consecutive values.
 */
#include "repositories/IdRanges.hpp"

#include <gtest/gtest.h>

namespace zqb {
namespace {

TEST(IdRanges, HoldsTheIdsAddedInRunsAndForgetsTheOldestBeyondItsBound) {
    IdRanges ranges;
    EXPECT_FALSE(ranges.contains(1));
    // 3–5 and 9–10 form two runs. The second 5 repeats an id already held, and 2 comes after
    // larger ids, so it is not kept.
    for (int64_t id : {3, 4, 5, 9, 10, 5, 2}) {
        ranges.add(id);
    }
    for (int64_t id : {3, 4, 5, 9, 10}) {
        EXPECT_TRUE(ranges.contains(id)) << id;
    }
    // 2 came out of order, 6 to 8 were another writer's.
    for (int64_t id : {1, 2, 6, 8, 11}) {
        EXPECT_FALSE(ranges.contains(id)) << id;
    }

    // Ids two apart each start a new run, pushing out the oldest runs, 3–5 and 9–10.
    for (std::size_t run = 0; run < IdRanges::maximumRuns; ++run) {
        ranges.add(100 + 2 * static_cast<int64_t>(run));
    }
    EXPECT_FALSE(ranges.contains(3));
    EXPECT_FALSE(ranges.contains(9));
    EXPECT_TRUE(ranges.contains(100));
    EXPECT_TRUE(ranges.contains(100 + 2 * static_cast<int64_t>(IdRanges::maximumRuns - 1)));
    ranges.clear();
    EXPECT_FALSE(ranges.contains(100));
}

}  // namespace
}  // namespace zqb
