#pragma once
// A fault-injecting HTTP server for tests: listens on 127.0.0.1 on a port the system picks and
// answers each path with configured responses (statuses, redirects, range handling, extra,
// missing, corrupted or slowly dripped bytes). It records every request it receives.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qm::test {

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

struct TestResponse {
    std::int32_t status = 200;
    std::string body;
    // Non-empty: answer 302 with this Location instead of the body.
    std::string redirectTo;
    // "bytes=N-" or "bytes=N-M" on a 200 answer gives 206 with that slice; false answers 200
    // with the whole body as a server without range support does.
    bool honourRange = true;
    // Sent after the body and counted in Content-Length, as a server with a larger file would.
    std::string extraBytes;
    // Announce the full length but send only this many bytes, then close the connection.
    std::size_t truncateAfter = kNoLimit;
    // Flip every bit of the byte at this offset of what is sent.
    std::size_t corruptAt = kNoLimit;
    // Non-zero: send this many bytes, then wait dripInterval, and so on. A slow drip keeps a
    // transfer open for cancel tests; it stops early when the client goes or the server stops.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{200};
    // Extra response headers, e.g. {"Retry-After", "2"}.
    std::vector<std::pair<std::string, std::string>> headers;
};

struct RecordedRequest {
    std::string path;
    std::string range;  // the Range header, empty when absent
    std::string userAgent;
    std::string cacheControl;
    std::chrono::steady_clock::time_point arrived;
    std::string acceptEncoding;
};

class TestHttpServer {
  public:
    // Starts listening at once, on `port` when given (a service that comes back where it was),
    // else on one the system picks; a failure to bind aborts the test program.
    TestHttpServer() : TestHttpServer(0) {}
    explicit TestHttpServer(std::int32_t port);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::int32_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    // Every request for `path` gets this response. Paths without one get 404.
    void serve(const std::string& path, TestResponse response);
    // The n-th request for `path` gets the n-th response; the last one repeats.
    void serveSequence(const std::string& path, std::vector<TestResponse> responses);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount(const std::string& path) const;
    // Waits until `count` requests for `path` have arrived; false after `timeout`.
    bool waitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Stops accepting and ends every open transfer; the destructor calls it.
    void stop();

  private:
    struct Route {
        std::vector<TestResponse> responses;
        std::size_t served = 0;
    };
    struct Shared;

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::int32_t port_ = 0;
};

}  // namespace qm::test
