#include "host/CurlHttpSession.hpp"
#include "host/Environment.hpp"
#include "support/LogCapture.hpp"
#include "support/LoopbackGateway.hpp"
#include "support/RawSocketServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace zqb::host {
namespace {

using test::LoopbackGateway;
using Reply = LoopbackGateway::Reply;
using namespace std::chrono_literals;

HttpRequest postTo(const std::string& url, std::string body = "{}") {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

CurlHttpSession sessionWith(std::chrono::seconds idle, std::size_t cap = 8u * 1024u * 1024u) {
    CurlHttpSession::Options options;
    options.idleTimeout = idle;
    options.connectTimeout = idle;
    options.maxBodyBytes = cap;
    return CurlHttpSession(options);
}

void expectTransportFailure(const HttpResult& result) {
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(result.statusCode);
    EXPECT_FALSE(result.data);
}

// The exchange failed after the gateway's status line arrived: the status stays, the body does not.
void expectFailureAfterStatus(const HttpResult& result, int64_t status) {
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.statusCode, status);
    EXPECT_FALSE(result.data);
}

TEST(CurlHttpSession, DefaultsToAnIdleTimeOutOfSixtySecondsAndIsTheEnvironmentsSession) {
    CurlHttpSession session;
    EXPECT_EQ(session.options().idleTimeout, 60s);
    EXPECT_EQ(session.options().connectTimeout, 60s);
    EXPECT_NE(std::dynamic_pointer_cast<CurlHttpSession>(Environment::shared().httpSession()), nullptr);
}

TEST(CurlHttpSession, AServerThatNeverAnswersIsGivenUpAfterTheIdleTimeOut) {
    LoopbackGateway gateway;
    gateway.setReply("/hang", Reply().hanging());
    auto session = sessionWith(1s);
    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = session.perform(postTo(gateway.baseUrl() + "/hang"));
    expectTransportFailure(result);
    EXPECT_EQ(gateway.requestCount(), 1u);
    // A bound against an unbounded wait, not a timing measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(CurlHttpSession, ASlowButSteadyAnswerIsNotCutOff) {
    LoopbackGateway gateway;
    // Six pieces 400 ms apart: longer in total than the idle time-out, never idle for as long.
    gateway.setReply("/slow", Reply(200, "abcdef").trickled(1, 400ms));
    auto session = sessionWith(1s);
    const HttpResult result = session.perform(postTo(gateway.baseUrl() + "/slow"));
    EXPECT_FALSE(result.error) << result.error.value_or("");
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.data, "abcdef");
}

TEST(CurlHttpSession, AnUnreachableServerIsATransportFailure) {
    int port = 0;
    {
        // A port that was free a moment ago and has no listener now.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port = ntohs(address.sin_port);
        ::close(probe);
    }
    auto session = sessionWith(1s);
    const HttpResult result = session.perform(postTo("http://127.0.0.1:" + std::to_string(port) + "/v2"));
    expectTransportFailure(result);
    // The system's reason, which the client's own message leaves out, is part of the failure's text.
    EXPECT_NE(result.error.value_or("").find("Connection refused"), std::string::npos)
        << result.error.value_or("");
}

TEST(CurlHttpSession, AnAnswerCutOffAfterItsStatusLineFailsButKeepsItsStatus) {
    LoopbackGateway gateway;
    gateway.setReply("/cut", Reply(200, std::string(4096, 'x')).abortingAfter(100));
    gateway.setReply("/cut-chunked", Reply(200, std::string(4096, 'x')).chunkedEncoding().abortingAfter(100));
    auto session = sessionWith(1s);
    expectFailureAfterStatus(session.perform(postTo(gateway.baseUrl() + "/cut")), 200);
    expectFailureAfterStatus(session.perform(postTo(gateway.baseUrl() + "/cut-chunked")), 200);
    test::RawSocketServer server("HTTP/1.1 202 Accepted\r\nContent-Length: 100\r\n\r\n{\"retryAf");
    expectFailureAfterStatus(session.perform(postTo(server.baseUrl() + "/v2")), 202);
}

TEST(CurlHttpSession, AnAnswerThatIsNotHttpIsATransportFailure) {
    for (const std::string answer :
         {"hello there\r\n\r\n", "", "HTTP/1.1 abc\r\n\r\n", "\x16\x03\x01garbage"}) {
        test::RawSocketServer server(answer);
        auto session = sessionWith(1s);
        expectTransportFailure(session.perform(postTo(server.baseUrl() + "/v2")));
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST(CurlHttpSession, AnswersAboveTheSizeCapAreDroppedWithALogLine) {
    LoopbackGateway gateway;
    const std::string kilobyte(1024, 'x');
    gateway.setReply("/at-cap", Reply(200, kilobyte).repeated(1024));
    gateway.setReply("/over-cap", Reply(200, kilobyte).repeated(1025));
    gateway.setReply("/over-cap-chunked", Reply(200, kilobyte).repeated(4096).chunkedEncoding());
    auto session = sessionWith(5s, 1024u * 1024u);
    test::LogCapture log;

    const HttpResult atCap = session.perform(postTo(gateway.baseUrl() + "/at-cap"));
    EXPECT_EQ(atCap.statusCode, 200);
    EXPECT_EQ(atCap.data->size(), 1024u * 1024u);
    EXPECT_TRUE(log.lines().empty());

    expectFailureAfterStatus(session.perform(postTo(gateway.baseUrl() + "/over-cap")), 200);
    expectFailureAfterStatus(session.perform(postTo(gateway.baseUrl() + "/over-cap-chunked")), 200);
    EXPECT_EQ(log.count("ERROR [Network Module] The answer is larger than 1048576 bytes and was dropped"),
              2u);
}

TEST(CurlHttpSession, ManyMegabytesAreRefusedByTheDefaultCap) {
    LoopbackGateway gateway;
    gateway.setReply("/huge", Reply(200, std::string(64 * 1024, '[')).repeated(1024).chunkedEncoding());
    test::LogCapture log;
    expectFailureAfterStatus(CurlHttpSession().perform(postTo(gateway.baseUrl() + "/huge")), 200);
    EXPECT_TRUE(log.contains("The answer is larger than 8388608 bytes"));
}

TEST(CurlHttpSession, CertificatesAreVerified) {
    // A self-signed certificate for 127.0.0.1: the transport must refuse it.
    static const char* const certificate =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBmjCCAUGgAwIBAgIUIklR9XDKjt3MP8ISNGHffciv9D8wCgYIKoZIzj0EAwIw\n"
        "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIwOTAwMDIxN1oYDzIxMjYxMTE1\n"
        "MDAwMjE3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
        "PQMBBwNCAATa9vL8t6M/vcCY9nkYQY6fnfi2e4PEETTr7IrF4rtcICm5yDXHbRJx\n"
        "VoQhNhzowjSOcpBo5wa6KQHzkOY5GQLSo28wbTAdBgNVHQ4EFgQUuz2PEu+0HEaH\n"
        "7PVV1oZnZ9nNS3wwHwYDVR0jBBgwFoAUuz2PEu+0HEaH7PVV1oZnZ9nNS3wwDwYD\n"
        "VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARhwR/AAABgglsb2NhbGhvc3QwCgYIKoZI\n"
        "zj0EAwIDRwAwRAIgVCsJBwqwsw9SR9O6IETHjHL+XU/zpXmieJae9Liz5j4CIFqb\n"
        "kJjeTk1SwMioZZMeWhEZAHbUlNok0J6DnvWikx5a\n"
        "-----END CERTIFICATE-----\n";
    static const char* const key =
        "-----BEGIN PRIVATE KEY-----\n"
        "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgkBIgcy9pD2OnDdVX\n"
        "c95bxcfLdq5keQ3UCn0eXTebV4ShRANCAATa9vL8t6M/vcCY9nkYQY6fnfi2e4PE\n"
        "ETTr7IrF4rtcICm5yDXHbRJxVoQhNhzowjSOcpBo5wa6KQHzkOY5GQLS\n"
        "-----END PRIVATE KEY-----\n";
    test::TempDir directory;
    const auto certificatePath = directory.path() / "certificate.pem";
    const auto keyPath = directory.path() / "key.pem";
    std::ofstream(certificatePath) << certificate;
    std::ofstream(keyPath) << key;

    httplib::SSLServer server(certificatePath.c_str(), keyPath.c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> served{0};
    server.Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++served;
        response.set_content("{}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(1ms);
    }

    const HttpResult result =
        sessionWith(5s).perform(postTo("https://127.0.0.1:" + std::to_string(port) + "/v2"));
    server.stop();
    thread.join();
    expectTransportFailure(result);
    EXPECT_NE(result.error->find("certificate"), std::string::npos) << result.error.value_or("");
    EXPECT_EQ(served.load(), 0);
}

TEST(CurlHttpSession, HeadersWithLineBreaksAreDroppedNotInjected) {
    LoopbackGateway gateway;
    HttpRequest request = postTo(gateway.baseUrl() + "/h");
    request.headers.emplace_back("X-Ok", "1");
    request.headers.emplace_back("X-Bad", "a\r\nX-Injected: 1");
    request.headers.emplace_back("X-Bad\nName", "b");
    test::LogCapture log;
    EXPECT_EQ(CurlHttpSession().perform(request).statusCode, 404);
    ASSERT_EQ(gateway.requestCount(), 1u);
    const auto received = gateway.requests()[0];
    EXPECT_EQ(received.header("X-Ok"), "1");
    EXPECT_FALSE(received.header("X-Bad"));
    EXPECT_FALSE(received.header("X-Injected"));
    EXPECT_EQ(log.count("ERROR [Network Module] Header dropped, its name or value holds a line break"), 2u);
}

TEST(CurlHttpSession, AQueueThreadReusesItsConnection) {
    LoopbackGateway gateway(LoopbackGateway::Options{.keepAlive = true});
    gateway.setReply("/a", {200, "{}"});
    // The handle lives as long as its thread; the thread ends before the gateway, closing the connection.
    std::thread queue([&] {
        CurlHttpSession session;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(session.perform(postTo(gateway.baseUrl() + "/a")).statusCode, 200);
        }
    });
    queue.join();
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
    EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);
}

TEST(CurlHttpSession, ThreadsSendAtTheSameTimeThroughOneSession) {
    LoopbackGateway gateway;
    gateway.setHandler("/echo",
                       [](const LoopbackGateway::Request& request) { return Reply(200, request.body); });
    auto session = std::make_shared<CurlHttpSession>();
    std::vector<std::thread> threads;
    std::atomic<int> matched{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string body = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
                const HttpResult result = session->perform(postTo(gateway.baseUrl() + "/echo", body));
                if (result.statusCode == 200 && result.data == body) {
                    ++matched;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(matched.load(), 20);
    EXPECT_EQ(gateway.requestCount(), 20u);
}

}  // namespace
}  // namespace zqb::host
