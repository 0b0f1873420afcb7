#pragma once

#include "backend/Config.hpp"
#include "support/LoopbackGateway.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace zqb::test {

// Makes `gateway` the one a host process under test reports to: it answers the configuration with `config`
// (the default one when absent), gives no identifiers, and accepts every report, handing each of its events
// to `event`, on the gateway's thread, one report at a time.
void acceptEvents(LoopbackGateway& gateway, std::function<void(const nlohmann::json& event)> event,
                  std::optional<Config> config = std::nullopt);

}  // namespace zqb::test
