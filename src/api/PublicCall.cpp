/*
 * Keeps the process's one streak of memory-starved calls and logs a public call's failure,
 * rethrowing the exception being handled to learn its kind.
 */
#include "api/PublicCall.hpp"

#include "foundation/FixedText.hpp"
#include "foundation/Logger.hpp"

#include <exception>
#include <new>

namespace zqb::api {

HostMemoryStreak& hostMemoryStreak() noexcept {
    static constinit HostMemoryStreak streak;
    return streak;
}

void reportFailure(const char* method) noexcept {
    // Fixed-size, so composing the line needs no allocation.
    FixedText<Logger::setAsideLength> line;
    line << "In the " << method << " method an error has occurred: ";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // Only the drop that starts a streak is logged here; the streak counts the rest.
        if (!hostMemoryStreak().dropped()) {
            return;
        }
        line << "no memory could be had for the call, which is dropped";
    } catch (const std::exception& error) {
        line << error.what() << "; the call is dropped";
    } catch (...) {
        line << "the call has failed and is dropped";
    }
    Logger::writeLog(ZQBLogLevel::error, line.view());
}

}  // namespace zqb::api
