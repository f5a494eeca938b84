#include "tools/publish/dev_server.h"

#include "tools/publish/cache_rules.h"
#include "tools/publish/connection_threads.h"

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <ostream>

namespace qm::publish {

namespace {

// Far more than one machine's launchers open; a bound all the same, since each is a thread.
constexpr std::size_t kMaxConnections = 256;
// Requests one connection may carry: a launcher fetches a whole update over its few connections.
constexpr std::size_t kMaxRequestsPerConnection = 100000;
// How long an idle connection is kept. Stopping the server waits for idle connections to reach
// it, so it stays short of nginx's 75 s.
constexpr time_t kKeepAliveSeconds = 20;

}  // namespace

struct DevServer::Impl {
    httplib::Server server;
};

DevServer::DevServer() : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    server.new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
    // Small responses go out at once instead of waiting for the client's delayed ACK.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(kMaxRequestsPerConnection);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // Caches in front keep objects for good and ask again for everything else.
    server.set_file_request_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", cacheControlFor(request.path));
        });
}

DevServer::~DevServer() {
    stop();
}

bool DevServer::start(const std::string& root, int port, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        error = "nothing to serve: " + root + " is not a folder";
        return false;
    }
    if (!impl_->server.set_mount_point("/", root)) {
        error = "cannot serve " + root;
        return false;
    }
    // Loopback only: the development server is never reachable from the network.
    if (port == 0) {
        port_ = impl_->server.bind_to_any_port("127.0.0.1");
    } else {
        port_ = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port);
        return false;
    }
    thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
    return true;
}

void DevServer::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DevServer::stop() {
    impl_->server.stop();
    wait();
}

namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) {
    gInterrupted = true;
}

}  // namespace

int serveUntilInterrupted(const std::string& root, int port, std::ostream& out, std::ostream& err) {
    DevServer server;
    std::string error;
    if (!server.start(root, port, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    out << "Serving " << root << " at http://127.0.0.1:" << server.port() << "/ (Ctrl+C stops)\n"
        << std::flush;
    while (!gInterrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    server.stop();
    out << "Stopped\n";
    return 0;
}

}  // namespace qm::publish
