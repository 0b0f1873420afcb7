#include "foundation/HostMemoryStreak.hpp"

#include "foundation/FixedText.hpp"
#include "foundation/Logger.hpp"

namespace zqb {

void HostMemoryStreak::end() noexcept {
    // Taken whole by one thread: a drop counted meanwhile starts a streak of its own.
    const uint64_t count = dropped_.exchange(0, std::memory_order_relaxed);
    if (count <= 1) {
        return;
    }
    FixedText<256> line;
    line << "Memory could be had again: " << count
         << " calls of the host were dropped in all for want of it since the first was told";
    Logger::writeLog(ZQBLogLevel::error, line.view());
}

}  // namespace zqb
