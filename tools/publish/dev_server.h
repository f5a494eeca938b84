#pragma once
// `serve`: a static HTTP server over the output root for development and the demo. It listens on
// 127.0.0.1 only; Range requests are answered 206 (416 past the end) by the HTTP library, which
// also refuses paths that leave the root. Connections are kept alive, each on its own thread.
// Every file carries the Cache-Control header of cache_rules.h.

#include <memory>
#include <string>
#include <thread>

namespace qm::publish {

class DevServer {
  public:
    DevServer();
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Port 0 picks a free port. The server runs on its own thread until stop().
    bool start(const std::string& root, int port, std::string& error);
    int port() const { return port_; }
    // Blocks until the server ends (stop() from another thread or a signal).
    void wait();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    int port_ = 0;
};

// Serves until interrupted (Ctrl+C). Returns the process exit status.
int serveUntilInterrupted(const std::string& root, int port, std::ostream& out, std::ostream& err);

}  // namespace qm::publish
