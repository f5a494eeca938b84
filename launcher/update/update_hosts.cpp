/*
 * Keeps the update base URL and its mirrors in order, along with the index that requests currently
 * use. failed moves that shared choice on by one, wrapping around, only when the failing host is
 * the current one. served tells the run's ServiceWaits that the service answered and announces a
 * host once when it first answers as the one in use.
 */
#include "launcher/update/update_hosts.h"

#include "launcher/core/config.h"
#include "launcher/core/log.h"

namespace qm {

UpdateHosts::UpdateHosts(const LauncherConfig& config, HostListener onHostInUse,
                         std::uint64_t jitterSeed)
    : channel_(config.channel), onHostInUse_(std::move(onHostInUse)), waits_(jitterSeed) {
    // Index 0 is the base URL, and the mirrors follow in their configured order.
    baseUrls_.push_back(config.updateBaseUrl);
    baseUrls_.insert(baseUrls_.end(), config.updateMirrors.begin(), config.updateMirrors.end());
}

std::string UpdateHosts::channelUrl(std::size_t index, const std::string& path) const {
    return baseUrls_[index] + channel_ + "/" + path;
}

std::string UpdateHosts::hostName(std::size_t index) const {
    return hostAddress(baseUrls_[index]);
}

std::size_t UpdateHosts::failed(std::size_t index, const std::string& reason) {
    // With a single host nothing switches. With three hosts, host 2 failing while in use moves the
    // choice to 0.
    if (count() > 1 && index == inUse_) {
        inUse_ = (index + 1) % count();
        logWarn("Update host " + hostName(index) + " failed (" + reason +
                "), trying the next: " + hostName(inUse_));
    }
    // Another request may have moved on already; this one follows it.
    return inUse_ != index ? inUse_ : (index + 1) % count();
}

void UpdateHosts::heard() {
    waits_.heard();
}

void UpdateHosts::served(std::size_t index) {
    heard();
    // A request that began before the last switch says nothing about the host now in use.
    if (index != inUse_ || index == announced_) {
        return;
    }
    // Only the last announced host is remembered, so switching away and back announces a host
    // again.
    announced_ = index;
    if (count() > 1) {
        logInfo("Update host in use: " + hostName(index));
    }
    if (onHostInUse_) {
        onHostInUse_(hostName(index));
    }
}

}  // namespace qm
