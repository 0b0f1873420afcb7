#pragma once

#include "foundation/FixedText.hpp"
#include "foundation/Logger.hpp"

#include <string_view>

namespace zqb {

// Runs `run` until it returns, running it again whenever an exception leaves it: one that left a thread of
// the library would end the host's process. The thread, named by `kind` and `name`, logs a line that needs
// no memory and goes on.
template <typename Run>
void runAtThreadEdge(std::string_view kind, std::string_view name, Run&& run) noexcept {
    for (;;) {
        try {
            run();
            return;
        } catch (...) {
            FixedText<256> line;
            line << kind << name << " has met a failure and goes on";
            Logger::writeLog(ZQBLogLevel::error, line.view());
        }
    }
}

}  // namespace zqb
