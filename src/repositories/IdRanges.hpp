#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqb {

// A set of row ids kept as runs of consecutive ids: the ids a process gives its own rows one after the other
// take one run however many they are. Ids are added in increasing order, as a table gives them; one below the
// last run starts a run of its own. Beyond `maximumRuns` the oldest runs are forgotten, so that rows written
// in turn with another process cannot make it grow without end.
class IdRanges {
public:
    static constexpr std::size_t maximumRuns = 1024;

    void add(int64_t id);
    bool contains(int64_t id) const;
    void clear();

private:
    struct Run {
        int64_t first = 0;
        int64_t last = 0;
    };
    std::vector<Run> runs_;  // in increasing order
};

}  // namespace zqb
