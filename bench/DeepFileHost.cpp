// A host of a few lines, through the public calls alone, launched while one JSON file the library reads holds
// a text nested deep, as another application or a damaged disk may leave it: whether the host starts, how
// long its first query and a stopping call take, and whether every event it records arrives.
//
//   build/normal/bench/DeepFileHost <file> <depth> <form>
//
// <file> is one of keychain (the user's keychain.json), vendor-ids (vendor-ids.json beside it), backlog (the
// data folder's keychain-backlog.json) or migration (the engine plug-in's migrationData.json); <form> is
// arrays ("[[[...]]]") or objects ("{"a":{"a":...}}"). The host makes a data home of its own in the temporary
// directory, writes the file there, starts a loopback gateway, initialises the library, records 100 custom
// events, asks for the device id, reports the application's move to the background, and waits up to 60 s for
// the events. It prints the milliseconds from `initialize` to the answer of the query and those the stopping
// call took, the events the gateway received, and the library's WARNING lines; it exits 0 when every event
// arrived, 1 otherwise.
#include <ZQBAnalytics/ZQBAnalytics.hpp>
#include <ZQBAnalytics/ZQBEngineWrapper.hpp>
#include <ZQBAnalytics/ZQBHost.hpp>

#include "support/LoopbackGateway.hpp"

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kApplicationKey = "deep-file-host-key";
constexpr const char* kBundleIdentifier = "com.example.deepfilehost";
constexpr int kEvents = 100;

std::string nested(std::size_t depth, bool objects) {
    std::string text;
    text.reserve(depth * 6 + 2);
    for (std::size_t level = 0; level < depth; ++level) {
        text += objects ? "{\"a\":" : "[";
    }
    text += objects ? "1" : "";
    text.append(depth, objects ? '}' : ']');
    return text;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s keychain|vendor-ids|backlog|migration <depth> arrays|objects\n",
                     argv[0]);
        return 2;
    }
    const std::string which = argv[1];
    const std::size_t depth = std::stoul(argv[2]);
    const bool objects = std::string_view(argv[3]) == "objects";

    char folderTemplate[] = "/tmp/deep-file-host-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path home = folderTemplate;
    const auto keychainFolder = home / "vorantel-keychain";
    const auto dataFolder = home / kBundleIdentifier / "vorantel";
    std::filesystem::path file;
    if (which == "keychain") {
        file = keychainFolder / "keychain.json";
    } else if (which == "vendor-ids") {
        file = keychainFolder / "vendor-ids.json";
    } else if (which == "backlog") {
        file = dataFolder / "keychain-backlog.json";
    } else if (which == "migration") {
        file = dataFolder / kApplicationKey / "migrationData.json";
    } else {
        std::fprintf(stderr, "unknown file %s\n", which.c_str());
        return 2;
    }
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    std::ofstream(file) << nested(depth, objects);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);

    zqb::test::LoopbackGateway gateway;
    gateway.setReply(
        "/v2/analytics/config",
        {200,
         R"({"timeForRequest":60000,"countForRequest":1000,"eventParamsCount":20,)"
         R"("sessionTimeout":300000,"serverTime":1700000000000,"aliveTimeout":3600000,"userCounting":true})"});
    gateway.setReply("/v2/analytics/report", {200, "{}"});
    gateway.setReply("/v2/analytics/identification",
                     {200, R"({"vorantelId":9,"crossPlatformVorantelId":10,"vorantelIdTimestamp":11})"});

    std::mutex linesMutex;
    std::vector<std::string> warnings;
    ZQBAnalytics::setLogLevel(ZQBLogLevel::warning);
    ZQBEngineWrapper::setEngineLoggerMessageClosure([&](ZQBLogLevel /*level*/, const std::string& line) {
        if (line.starts_with("WARNING") || line.starts_with("ERROR")) {
            std::lock_guard lock(linesMutex);
            warnings.push_back(line);
        }
    });
    ZQBHost::setBundleInfo("DeepFileHost", kBundleIdentifier, "1.0", "1");
    ZQBAnalytics::setTestProxyUrl(gateway.baseUrl());

    const auto start = Clock::now();
    ZQBAnalytics::initialize(kApplicationKey);
    for (int index = 0; index < kEvents; ++index) {
        ZQBAnalytics::customEvent("deep-file-event-" + std::to_string(index));
    }
    std::promise<std::string> deviceId;
    ZQBAnalytics::getDeviceId([&deviceId](const std::string& id) { deviceId.set_value(id); });
    const std::string id = deviceId.get_future().get();
    const double queryMs = millisecondsSince(start);

    const auto stopStart = Clock::now();
    ZQBHost::applicationWillResignActive();
    ZQBHost::applicationDidEnterBackground();
    const double stopMs = millisecondsSince(stopStart);

    // Every event, by name, that reached the gateway.
    const auto arrived = [&gateway] {
        std::set<std::string> names;
        for (const auto& request : gateway.requests("/v2/analytics/report")) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            for (const auto& report : body.value("reports", nlohmann::json::array())) {
                for (const auto& package : report.value("packages", nlohmann::json::array())) {
                    for (const auto& event : package.value("events", nlohmann::json::array())) {
                        if (event.value("code", "") == "ce") {
                            names.insert(event.value("name", ""));
                        }
                    }
                }
            }
        }
        return names.size();
    };
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (arrived() < static_cast<std::size_t>(kEvents) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::size_t received = arrived();
    std::printf(
        "query answered after %.1f ms (device id %s); stopping call %.1f ms; %zu of %d events arrived\n",
        queryMs, id.c_str(), stopMs, received, kEvents);
    {
        std::lock_guard lock(linesMutex);
        for (const auto& line : warnings) {
            std::printf("%s\n", line.substr(0, 300).c_str());
        }
    }
    ZQBEngineWrapper::setEngineLoggerMessageClosure(nullptr);
    std::filesystem::remove_all(home);
    return received == static_cast<std::size_t>(kEvents) ? 0 : 1;
}
