#pragma once
// The hosts of the update service for one run: the base URL, then the mirrors in the order
// launcher.json lists them. Every host is equally untrusted (documents are signed, files hashed),
// so a failing host is simply left for the next one. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/update/transfer_policy.h"

namespace qm {

struct LauncherConfig;

class UpdateHosts {
  public:
    // Told the display form of a host when it serves a request and was not the last to do so.
    using HostListener = std::function<void(const std::string& host)>;

    explicit UpdateHosts(const LauncherConfig& config, HostListener onHostInUse = nullptr,
                         std::uint64_t jitterSeed = Jitter::freshSeed());

    std::size_t count() const { return baseUrls_.size(); }
    // Where a new request starts: the base URL until a host fails, then the host after it.
    std::size_t inUse() const { return inUse_; }
    const std::string& baseUrl(std::size_t index) const { return baseUrls_[index]; }
    // base URL + channel + "/" + `path`.
    std::string channelUrl(std::size_t index, const std::string& path) const;
    // host, or host:port when the port is not the scheme's default.
    std::string hostName(std::size_t index) const;

    // A request to host `index` failed for `reason`. When that host was in use, the next one in
    // order (wrapping) is now; returns the host the request should try next.
    std::size_t failed(std::size_t index, const std::string& reason);
    // A request to host `index` was answered; announced when it is the host in use and a
    // different one served before.
    void served(std::size_t index);
    // A host gave an HTTP answer, even a refusal: the service is there.
    void heard();

    // The run's waits: busy budget, outage notice, jitter and the test hook of every pause.
    ServiceWaits& waits() { return waits_; }

  private:
    std::vector<std::string> baseUrls_;
    std::string channel_;
    HostListener onHostInUse_;
    ServiceWaits waits_;
    std::size_t inUse_ = 0;
    std::size_t announced_ = static_cast<std::size_t>(-1);
};

}  // namespace qm
