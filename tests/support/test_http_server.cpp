/*
 * Runs a cpp-httplib server on a background thread that answers every GET from a table of planned
 * responses and logs each request. Routes, the log and the stopping flag live in a Shared block;
 * it is held by shared_ptr so the handler and the content providers can keep it alive. One mutex
 * guards that block, and one condition variable wakes both waitForRequests and dripping transfers.
 * The constructor binds and starts listening before it returns. serve and serveSequence may change
 * routes at any time after that. stop sets the flag, wakes the drips, then stops the server and
 * joins its thread.
 */
#include "support/test_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qm::test {

// Each lambda holds its own copy of the shared pointer, so this block stays valid for as long as
// any transfer still needs it.
struct TestHttpServer::Shared {
    mutable std::mutex mutex;
    // Notified after each recorded request and on stop.
    mutable std::condition_variable changed;
    std::map<std::string, Route> routes;
    std::vector<RecordedRequest> requests;
    bool stopping = false;
};

namespace {

// "bytes=N-" or "bytes=N-M"; anything else counts as no usable range.
bool parseRange(const std::string& header, std::size_t& first, std::size_t& last) {
    // Examples: "bytes=2-4" gives 2 and 4; "bytes=4-" gives 4 and kNoLimit; "bytes=-5" fails
    // because the dash comes right after the prefix; "bytes=5-2" fails the final check; non-digits
    // make stoull throw, which also returns false.
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::size_t dash = header.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) {
        return false;
    }
    try {
        first = std::stoull(header.substr(prefix.size(), dash - prefix.size()));
        last = dash + 1 < header.size() ? std::stoull(header.substr(dash + 1)) : kNoLimit;
    } catch (...) {
        return false;
    }
    return first <= last;
}

}  // namespace

TestHttpServer::TestHttpServer(std::int32_t port)
    : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
    // Idle keep-alive connections hold a server thread; keep that short so that stop() is quick.
    server_->set_keep_alive_timeout(1);
    std::shared_ptr<Shared> shared = shared_;
    server_->Get(".*", [shared](const httplib::Request& request, httplib::Response& response) {
        // Ranges are answered (or ignored) below; the library must not slice the body again.
        const_cast<httplib::Request&>(request).ranges.clear();

        TestResponse planned;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // The request is logged before its route is looked up, so requests for unknown paths
            // are counted too.
            shared->requests.push_back(
                {request.path, request.get_header_value("Range"),
                 request.get_header_value("User-Agent"), request.get_header_value("Cache-Control"),
                 std::chrono::steady_clock::now(), request.get_header_value("Accept-Encoding")});
            const auto route = shared->routes.find(request.path);
            if (route != shared->routes.end() && !route->second.responses.empty()) {
                Route& r = route->second;
                // The index is capped at the last response. With two responses, served 0 gives
                // index 0, served 1 gives index 1 and served 5 gives min(5, 1) = 1, so the last
                // response repeats.
                planned = r.responses[std::min(r.served, r.responses.size() - 1)];
                ++r.served;
                found = true;
            }
        }
        // Waiters are notified after the lock is released.
        shared->changed.notify_all();

        if (!found) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        if (!planned.redirectTo.empty()) {
            response.set_redirect(planned.redirectTo, 302);
            return;
        }

        for (const auto& [name, value] : planned.headers) {
            response.set_header(name, value);
        }
        // Extra bytes are appended before any range slicing, so they count in the length and a
        // range can reach them.
        std::string payload = planned.body + planned.extraBytes;
        response.status = planned.status;
        std::size_t first = 0;
        std::size_t last = 0;
        if (planned.status == 200 && planned.honourRange && request.has_header("Range") &&
            parseRange(request.get_header_value("Range"), first, last)) {
            const std::size_t total = payload.size();
            // For a 10-byte payload, "bytes=2-4" sends "234" with "bytes 2-4/10", and "bytes=4-"
            // caps last at min(kNoLimit, 9) = 9. A first offset at or past the end gives 416 with
            // an empty body.
            if (first < total) {
                last = std::min(last, total - 1);
                payload = payload.substr(first, last - first + 1);
                response.status = 206;
                response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                         std::to_string(last) + "/" +
                                                         std::to_string(total));
            } else {
                payload.clear();
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(total));
            }
        }
        // The offset is counted in the bytes actually sent, after slicing. The default kNoLimit is
        // never below the size, so nothing is changed.
        if (planned.corruptAt < payload.size()) {
            payload[planned.corruptAt] = static_cast<char>(~payload[planned.corruptAt]);
        }
        // With nothing to send, a plain empty body is set and the provider, with its truncation
        // and drip, is skipped.
        if (payload.empty()) {
            response.set_content("", "application/octet-stream");
            return;
        }

        const std::size_t announced = payload.size();
        // announced becomes the Content-Length and sendLimit caps the bytes actually written: with
        // truncateAfter 4 on 10 bytes, 10 are announced and 4 are sent.
        const std::size_t sendLimit = std::min(planned.truncateAfter, announced);
        // The payload moves into a shared_ptr, so every call of the provider reads the same bytes.
        auto data = std::make_shared<const std::string>(std::move(payload));
        response.set_content_provider(
            announced, "application/octet-stream",
            [shared, data, sendLimit, planned](std::size_t offset, std::size_t length,
                                               httplib::DataSink& sink) {
                if (offset >= sendLimit) {
                    // Returning false closes the connection with the announced bytes missing.
                    return false;
                }
                // With dripBytes 3 and 10 bytes to send, the chunks are 3, 3, 3 and 1, with a wait
                // between each.
                std::size_t count = std::min(length, sendLimit - offset);
                if (planned.dripBytes > 0) {
                    count = std::min(count, planned.dripBytes);
                }
                if (!sink.write(data->data() + offset, count)) {
                    return false;
                }
                // No wait follows the last chunk. The wait returns true only when stopping is set,
                // and the transfer then ends. Otherwise it times out after dripInterval and
                // sending goes on.
                if (planned.dripBytes > 0 && offset + count < sendLimit) {
                    std::unique_lock<std::mutex> lock(shared->mutex);
                    if (shared->changed.wait_for(lock, planned.dripInterval,
                                                 [&] { return shared->stopping; })) {
                        return false;
                    }
                }
                return true;
            });
    });

    if (port > 0) {
        // bind_to_port reports only success, so the given port is kept or -1 is stored.
        // bind_to_any_port returns the port the system chose.
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    } else {
        port_ = server_->bind_to_any_port("127.0.0.1");
    }
    if (port_ <= 0) {
        std::fprintf(stderr, "test HTTP server: cannot listen on 127.0.0.1\n");
        std::abort();
    }
    // The socket listens from here on; early connections wait in its backlog.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server whose accept loop has begun.
    while (!server_->is_running()) {
        // Polls every millisecond until the listening thread's accept loop is running.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestHttpServer::~TestHttpServer() {
    // The thread must be joined before it is destroyed, because destroying a joinable std::thread
    // terminates the program.
    stop();
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::serve(const std::string& path, TestResponse response) {
    serveSequence(path, {std::move(response)});
}

void TestHttpServer::serveSequence(const std::string& path, std::vector<TestResponse> responses) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Replacing a route also resets its served count, so the new sequence starts at its first
    // response.
    shared_->routes[path] = Route{std::move(responses), 0};
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // The log is returned as a copy taken under the lock, so later requests do not change what the
    // caller holds.
    return shared_->requests;
}

std::size_t TestHttpServer::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return static_cast<std::size_t>(
        std::count_if(shared_->requests.begin(), shared_->requests.end(),
                      [&](const RecordedRequest& r) { return r.path == path; }));
}

bool TestHttpServer::waitForRequests(const std::string& path, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // The predicate is checked again on every notification. The result is false when fewer than
    // count matching requests have arrived by the timeout.
    return shared_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   shared_->requests.begin(), shared_->requests.end(),
                   [&](const RecordedRequest& r) { return r.path == path; })) >= count;
    });
}

void TestHttpServer::stop() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // The flag is set under the mutex so that a dripping provider in wait_for cannot miss it.
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    // After the join the thread is no longer joinable, so a second call, such as the destructor's
    // after an explicit stop, skips this block.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

}  // namespace qm::test
