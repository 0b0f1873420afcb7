#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zqb {

// The reads of the file that could not be answered whole: refused while writes reported done wait in memory,
// or failed for a reason that may pass (an I/O error, a busy or locked file).
//
// Such failures come in streaks: while the file fails, every read fails, and the library reads at every
// event it stores. A streak is said in one line, at its first failure, as a refused read is; it ends once a
// table whose read failed in it is read whole again.
//
// `failed` and `readWhole` run under the connection's serialisation.
class ReadFailures {
public:
    // A read of `table` failed for a reason that may pass. Whether it begins a streak, and is to be said.
    bool failed(const std::string& table) noexcept {
        const bool begins = failing_.empty();
        if (std::find(failing_.begin(), failing_.end(), table) == failing_.end()) {
            try {
                failing_.push_back(table);
            } catch (...) {
                // Without room to note the table, the next read of it says its failure again.
            }
        }
        return begins;
    }
    // A read was not answered whole, on any thread.
    void unanswered() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // A read of `table` was answered whole.
    void readWhole(const std::string& table) noexcept {
        if (!failing_.empty() && std::find(failing_.begin(), failing_.end(), table) != failing_.end()) {
            failing_.clear();
        }
    }
    // The reads not answered whole so far, on any thread.
    uint64_t count() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    // The tables whose reads failed in the streak under way.
    std::vector<std::string> failing_;
    std::atomic<uint64_t> count_{0};
};

}  // namespace zqb
