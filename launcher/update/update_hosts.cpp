#include "launcher/update/update_hosts.h"

#include <algorithm>

#include "launcher/core/config.h"
#include "launcher/core/log.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

}  // namespace

UpdateHosts::UpdateHosts(const LauncherConfig& config, HostListener onHostInUse,
                         std::uint64_t jitterSeed)
    : channel_(config.channel), onHostInUse_(std::move(onHostInUse)), jitter_(jitterSeed) {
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
    if (count() > 1 && index == inUse_) {
        inUse_ = (index + 1) % count();
        logWarn("Update host " + hostName(index) + " failed (" + reason +
                "), trying the next: " + hostName(inUse_));
    }
    // Another request may have moved on already; this one follows it.
    return inUse_ != index ? inUse_ : (index + 1) % count();
}

void UpdateHosts::heard() {
    answered_ = true;
    outageSince_ = 0;
}

void UpdateHosts::served(std::size_t index) {
    heard();
    // A request that began before the last switch says nothing about the host now in use.
    if (index != inUse_ || index == announced_) {
        return;
    }
    announced_ = index;
    if (count() > 1) {
        logInfo("Update host in use: " + hostName(index));
    }
    if (onHostInUse_) {
        onHostInUse_(hostName(index));
    }
}

bool UpdateHosts::ridesOutOutage() {
    if (!answered_) {
        return false;
    }
    const std::int64_t now = os::monotonicNs();
    if (outageSince_ == 0) {
        outageSince_ = now;
        logWarn("The update service stopped answering; waiting up to " +
                std::to_string(kOutagePatienceSeconds) + " s for it to come back");
    }
    return now - outageSince_ < kOutagePatienceSeconds * kNsPerSecond;
}

std::int64_t UpdateHosts::outagePauseNs(std::int32_t waits) {
    const std::int32_t doublings = std::clamp(waits, 1, 3);
    return jitter_.upTo((std::int64_t{1} << doublings) * kNsPerSecond);
}

}  // namespace qm
