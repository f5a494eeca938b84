#pragma once
// A forward proxy for tests on 127.0.0.1: tunnels CONNECT requests (https through the proxy)
// and forwards absolute-URI requests (plain http), optionally behind Basic authentication
// (407 with a Proxy-Authenticate challenge when the credentials are missing or wrong). It
// records every request it receives.

#include <memory>
#include <string>
#include <vector>

namespace qm::test {

struct ProxiedRequest {
    std::string method;              // "CONNECT", "GET", ...
    std::string target;              // "localhost:8443" or "http://127.0.0.1:8080/a/b"
    std::string proxyAuthorization;  // the header as sent; empty when absent
    bool admitted = false;           // passed the authentication (or none was asked for)
};

class TestProxy {
  public:
    // `credentials` "user:password": requests need them as Basic Proxy-Authorization. Empty:
    // every request is admitted.
    explicit TestProxy(std::string credentials = "");
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    // False when the listening socket could not be set up.
    bool ready() const;
    int port() const;
    std::vector<ProxiedRequest> requests() const;
    // Stops accepting and ends every open connection; the destructor calls it.
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::test
