// A loopback gateway in a process of its own, for the hosts that measure delivery through the public calls:
// what it reads is not counted in the host's memory or time. It answers the configuration request with the
// built-in configuration and accepts every report; it notes which of the events named `eventName` came, by
// the integer parameter "score" in [0, events), and how often.
//
// Start it before the library or anything else starts a thread (it forks).
#pragma once

#include "backend/Config.hpp"
#include "host/Environment.hpp"
#include "support/LoopbackGateway.hpp"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

class GatewayProcess {
public:
    GatewayProcess(std::string eventName, long events) {
        int port[2];
        int first[2];
        int stop[2];
        int verdict[2];
        if (pipe(port) != 0 || pipe(first) != 0 || pipe(stop) != 0 || pipe(verdict) != 0) {
            std::perror("pipe");
            _exit(1);
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(stop[1]);
            serve(eventName, events, port[1], first[1], stop[0], verdict[1]);
        }
        close(stop[0]);
        close(first[1]);
        first_ = first[0];
        stop_ = stop[1];
        verdict_ = verdict[0];
        char url[256] = {};
        if (read(port[0], url, sizeof url - 1) <= 0) {
            std::fprintf(stderr, "the gateway did not start\n");
            _exit(1);
        }
        url_ = url;
    }

    const std::string& url() const { return url_; }

    // Whether the first report came within `milliseconds`.
    bool waitForFirstReport(int milliseconds) {
        pollfd reported{first_, POLLIN, 0};
        return poll(&reported, 1, milliseconds) == 1;
    }

    // Ends the gateway: "received <n> twice <n> never <n>" of the numbered events.
    std::string finish() {
        close(stop_);
        char text[256] = {};
        static_cast<void>(read(verdict_, text, sizeof text - 1));
        waitpid(pid_, nullptr, 0);
        return text;
    }

private:
    [[noreturn]] static void serve(const std::string& eventName, long events, int portOut, int first,
                                   int stop, int verdict) {
        zqb::test::LoopbackGateway gateway;
        zqb::Config config = zqb::Config::defaulConfiguration(*zqb::host::Environment::shared().clock());
        gateway.setReply("/v2/analytics/config", {200, config.toJson().dump()});
        gateway.setReply("/v2/analytics/identification", {200, "{}"});
        std::mutex mutex;
        std::vector<int> seen(static_cast<std::size_t>(events), 0);
        std::atomic<bool> any{false};
        gateway.setHandler("/v2/analytics/report", [&](const zqb::test::LoopbackGateway::Request& request) {
            if (!any.exchange(true)) {
                const char byte = 1;
                static_cast<void>(write(first, &byte, 1));
            }
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            std::lock_guard lock(mutex);
            if (body.is_object() && body.contains("reports")) {
                for (const auto& report : body["reports"]) {
                    for (const auto& package : report["packages"]) {
                        for (const auto& event : package["events"]) {
                            if (event.value("name", "") == eventName && event.contains("parameters")) {
                                const auto score = event["parameters"].value("score", int64_t{-1});
                                if (score >= 0 && score < events) {
                                    ++seen[static_cast<std::size_t>(score)];
                                }
                            }
                        }
                    }
                }
            }
            return zqb::test::LoopbackGateway::Reply(200, "{}");
        });
        const std::string url = gateway.baseUrl();
        static_cast<void>(write(portOut, url.c_str(), url.size() + 1));
        char byte = 0;
        while (read(stop, &byte, 1) > 0) {
        }
        long received = 0;
        long twice = 0;
        long never = 0;
        {
            std::lock_guard lock(mutex);
            for (const int count : seen) {
                received += count > 0 ? 1 : 0;
                twice += count > 1 ? 1 : 0;
                never += count == 0 ? 1 : 0;
            }
        }
        const std::string text = "received " + std::to_string(received) + " twice " + std::to_string(twice) +
                                 " never " + std::to_string(never);
        static_cast<void>(write(verdict, text.c_str(), text.size()));
        _exit(0);
    }

    pid_t pid_ = -1;
    int first_ = -1;
    int stop_ = -1;
    int verdict_ = -1;
    std::string url_;
};

}  // namespace bench
