#include "launcher/patchnotes/changelog_fetcher.h"

#include <system_error>
#include <utility>

#include "launcher/core/file_io.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/state_paths.h"
#include "launcher/update/host_fetch.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/update_hosts.h"

namespace qm {
namespace {

constexpr std::uint64_t kCacheCapBytes = 4194304;
constexpr std::uint64_t kSeenCapBytes = 4096;
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// One GET of the document. True with `fresh` filled and the body saved as the new cache copy;
// otherwise `message` says why.
bool fetchFromService(const LauncherConfig& config, const std::atomic<bool>& stopFlag,
                      ChangelogState& fresh, std::string& message) {
    if (!config.updateServiceConfigured) {
        message = "update service not configured";
        return false;
    }
    ensureCurlGlobalInit();
    HttpResult result;
    {
        // httpGet reports a handle libcurl could not make.
        CurlEasyHandle curl = CurlEasyHandle::create();
        UpdateHosts hosts(config);
        if (!fetchFromHosts(curl.get(), hosts, "changelog.json", result, &stopFlag)) {
            message = result.status == 404 ? "no changelog published" : result.error;
            return false;
        }
    }
    std::string error;
    if (!parseChangelog(result.body, fresh, error)) {
        logWarn("Changelog ignored: " + error);
        message = error;
        return false;
    }
    std::string body = std::move(result.body);
    if (body.rfind(kByteOrderMark, 0) == 0) {
        body.erase(0, 3);
    }
    // A failed save only means the next offline start finds the older copy.
    writeFileAtomic(changelogCachePath(config), body);
    return true;
}

std::string readSeenMarker(const LauncherConfig& config) {
    std::string marker;
    readFile(changelogSeenPath(config), marker, kSeenCapBytes);
    while (!marker.empty() && (marker.back() == '\n' || marker.back() == '\r')) {
        marker.pop_back();
    }
    return marker;
}

// The date in a marker "<version>|<date>|<title>"; empty when it has none.
std::string markerDate(const std::string& marker) {
    const std::size_t first = marker.find('|');
    const std::size_t second = first == std::string::npos ? first : marker.find('|', first + 1);
    return second == std::string::npos ? std::string()
                                       : marker.substr(first + 1, second - first - 1);
}

// The newest note has not been seen: it is not the one marked, nor older than it. Notes older
// than the marked one are the copy an offline start shows when the last save of the copy failed
// or the player read newer notes elsewhere: the player has read past them.
bool newestUnseen(const ChangelogState& state, const std::string& marker) {
    const std::string key = newestEntryKey(state);
    if (key.empty() || key == marker) {
        return false;
    }
    const std::string seenDate = markerDate(marker);
    const std::string& newestDate = state.entries.front().date;
    return seenDate.empty() || newestDate.empty() || !(newestDate < seenDate);
}

}  // namespace

ChangelogFetcher::~ChangelogFetcher() {
    stop();
    // stop() cannot join when it ran on the fetch thread itself; the owner's thread does it here.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ChangelogFetcher::start() {
    if (app == nullptr || fetchRunning_.exchange(true)) {
        return;
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    stopFlag_.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.loading = true;
        if (state_.status == ChangelogStatus::NotStarted) {
            state_.status = ChangelogStatus::Loading;
        }
    }
    if (onChanged) {
        onChanged();
    }
    try {
        worker_ = std::thread(&ChangelogFetcher::runFetch, this);
    } catch (const std::system_error&) {
        // Without a thread nothing would ever clear the loading mark or allow another try.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_.loading = false;
        }
        fetchRunning_.store(false);
        logWarn("Changelog: the fetch thread could not be started");
        if (onChanged) {
            onChanged();
        }
    }
}

void ChangelogFetcher::runFetch() {
    const LauncherConfig& config = app->config;
    ChangelogState next;
    std::string message;
    const bool fetched = fetchFromService(config, stopFlag_, next, message);
    if (stopFlag_.load()) {
        fetchRunning_.store(false);
        return;
    }

    if (fetched) {
        next.status = ChangelogStatus::FromService;
    } else {
        next = ChangelogState{};
        std::string cached;
        std::string error;
        if (readFile(changelogCachePath(config), cached, kCacheCapBytes) &&
            parseChangelog(cached, next, error)) {
            next.status = ChangelogStatus::FromCache;
        } else {
            next = ChangelogState{};
            next.status = ChangelogStatus::Unavailable;
        }
        next.message = message;
    }
    next.unseen = newestUnseen(next, readSeenMarker(config));
    next.loading = false;

    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = std::move(next);
    }
    // A copy, so that stop() called from inside the callback cannot destroy what is running.
    const std::function<void()> notify = onChanged;
    fetchRunning_.store(false);
    if (notify) {
        notify();
    }
}

void ChangelogFetcher::markSeen() {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        key = newestEntryKey(state_);
        state_.unseen = false;
    }
    if (app != nullptr && !key.empty()) {
        writeFileAtomic(changelogSeenPath(app->config), key + "\n");
    }
}

ChangelogState ChangelogFetcher::copyState() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void ChangelogFetcher::stop() {
    stopFlag_.store(true);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    }
    onChanged = nullptr;
}

}  // namespace qm
