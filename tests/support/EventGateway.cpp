/*
 * Sets up a loopback gateway so a host process can run against it: fixed replies for configuration
 * and identification, and a handler for reports that walks reports, then packages, then events,
 * handing each event to the caller's callback.
 */
#include "support/EventGateway.hpp"

#include "host/Environment.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace zqb::test {

void acceptEvents(LoopbackGateway& gateway, std::function<void(const nlohmann::json& event)> event,
                  std::optional<Config> config) {
    if (!config) {
        // The default configuration reads the shared environment's clock, so a clock must be set
        // before this call.
        config = Config::defaulConfiguration(*host::Environment::shared().clock());
    }
    gateway.setReply("/v2/analytics/config", {200, config->toJson().dump()});
    gateway.setReply("/v2/analytics/identification", {200, "{}"});
    // Shared so the handler's copies keep it alive; it makes calls to event one report at a time.
    auto mutex = std::make_shared<std::mutex>();
    gateway.setHandler("/v2/analytics/report",
                       [mutex, event = std::move(event)](const LoopbackGateway::Request& request) {
                           // The false argument turns off parse exceptions, so a body that is not
                           // JSON gives a discarded value instead of throwing.
                           const auto body = nlohmann::json::parse(request.body, nullptr, false);
                           std::lock_guard lock(*mutex);
                           // A missing key falls back to an empty array, so a report without
                           // packages hands over no events.
                           for (const auto& report : body.value("reports", nlohmann::json::array())) {
                               for (const auto& package : report.value("packages", nlohmann::json::array())) {
                                   for (const auto& each : package.value("events", nlohmann::json::array())) {
                                       event(each);
                                   }
                               }
                           }
                           return LoopbackGateway::Reply(200, "{}");
                       });
}

}  // namespace zqb::test
