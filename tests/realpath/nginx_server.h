#pragma once
// Debian's nginx as a child process on 127.0.0.1, with a configuration, logs and temporary
// folders of its own, serving a folder over TLS with HTTP/2.

#include <sys/types.h>

#include <string>

namespace qm::test {

struct NginxSite {
    std::string folder;        // where the configuration, logs and temporary folders go
    std::string documentRoot;  // served at "/"
    std::string certificate;   // trusted certificate and key for "localhost"
    std::string key;
    std::string untrustedCertificate;  // a second TLS port presents this one
    std::string untrustedKey;
    // This path on the TLS port redirects to the same channel's version.json over plain http.
    std::string redirectPath;
    // Non-empty: below this prefix (as "/slow/") the TLS port sends a response to a request
    // without a Range header at 64 KB/s, and a resumed one at full speed, so that a test can stop
    // a first download part-way and see the next one continue it.
    std::string throttledPrefix;
    // Non-empty ("http://127.0.0.1:PORT"): the plain port is a caching edge in front of this
    // origin, as a CDN is: every answer kept for an hour under its path without the query
    // string, requests that carry Cache-Control passed on to the origin, sendfile off.
    std::string edgeOf;
};

class NginxServer {
  public:
    NginxServer() = default;
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Writes the configuration, starts nginx and waits until every port accepts.
    bool start(const NginxSite& site, std::string& error);
    void stop();

    int tlsPort() const { return tlsPort_; }
    int plainPort() const { return plainPort_; }
    int untrustedPort() const { return untrustedPort_; }
    // One line per request: "<connection> <protocol> <status> <method> <uri> <body bytes sent>".
    std::string accessLogPath() const { return site_.folder + "/access.log"; }
    std::string errorLogPath() const { return site_.folder + "/error.log"; }

  private:
    bool startOnce(const NginxSite& site, std::string& error);

    NginxSite site_;
    pid_t pid_ = -1;
    int tlsPort_ = 0;
    int plainPort_ = 0;
    int untrustedPort_ = 0;
};

// "nginx -V" names both the TLS and the HTTP/2 module.
bool nginxHasTlsAndHttp2(std::string& error);

}  // namespace qm::test
