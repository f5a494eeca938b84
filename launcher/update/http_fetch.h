#pragma once
// Document GETs from the update service through libcurl: the URL policy, the once-only libcurl
// start-up, the transfer options shared with file downloads, and httpGet with its failure kinds.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace qm {

// Documents larger than this are refused; a body of exactly this size is accepted.
inline constexpr std::size_t kMaxDocumentBytes = 33554432;
inline constexpr const char* kUpdateUserAgent = "QuillmereLauncher/1.0.1";
inline constexpr const char* kUrlNotAllowedMessage =
    "URL not allowed (https required; http only for this computer or a LAN address)";
inline constexpr const char* kRedirectNotAllowedMessage =
    "redirect not allowed (https may not lead to http, nor a LAN address to plain http elsewhere)";

// A transfer that moves slower than this for kLowSpeedSeconds is given up, files and documents
// alike: a slow line that keeps moving is waited for, a stalled one is not.
inline constexpr long kLowSpeedBytesPerSecond = 1024;
inline constexpr long kLowSpeedSeconds = 30;
// The most one document may take in all. Generous: a 6 MB manifest on a 256 KB/s line takes
// half a minute, a 32 MiB one on a poor line minutes; it only ends a server that drips bytes
// just fast enough to pass the low-speed rule.
inline constexpr long kDocumentTimeLimitSeconds = 900;

struct HttpResult {
    std::int32_t status = 0;  // final HTTP status; 0 when no response arrived
    std::string body;         // only meaningful on success
    std::string error;        // empty on success
    bool transient = false;   // network trouble or a 5xx: the service may answer later
    // A 429 or 503 answer's Retry-After in seconds (an HTTP date turned into seconds from now);
    // 0 when there was none.
    std::int64_t retryAfterSeconds = 0;
    // The host refused the connection (not: this computer could not reach it).
    bool refused = false;
    // A redirect took the request to another host (scheme, host or port): the document was not
    // served by the host that was asked.
    bool servedElsewhere = false;
};

// Holds every redirect of one transfer to the address rules, checked after libcurl connected to
// the new address and before it sends the request there, so nothing from a host the rules
// forbid is ever read: the target must pass isAllowedUpdateUrl, and a request that began over
// https stays on https. Lives as long as the transfer.
struct RedirectGuard {
    CURL* curl = nullptr;
    std::string origin;  // scheme://host:port of the URL as requested
    bool fromHttps = false;
    bool leftOrigin = false;  // a redirect went on to another scheme, host or port
    bool refused = false;     // a redirect broke the rules; the transfer was aborted
};

// "HTTP status N" for an answer that is not 2xx. A 403 says what it means from the update
// service: an S3 store answers an anonymous GET of a key it lacks with 403, not 404.
std::string httpStatusText(long status);

// The Retry-After of the finished transfer on `curl` when its status was busy, else 0.
std::int64_t retryAfterOf(CURL* curl, long status);

// Owns one libcurl easy handle (or none) and cleans it up when it goes.
class CurlEasyHandle {
  public:
    CurlEasyHandle() = default;
    explicit CurlEasyHandle(CURL* handle) : handle_(handle) {}
    ~CurlEasyHandle();
    CurlEasyHandle(const CurlEasyHandle&) = delete;
    CurlEasyHandle& operator=(const CurlEasyHandle&) = delete;
    CurlEasyHandle(CurlEasyHandle&& other) noexcept;
    CurlEasyHandle& operator=(CurlEasyHandle&& other) noexcept;

    // A new handle from curl_easy_init (null when libcurl cannot make one). Call
    // ensureCurlGlobalInit first.
    static CurlEasyHandle create();

    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    CURL* handle_ = nullptr;
};

// curl_global_init(CURL_GLOBAL_ALL) the first time any thread gets here; later and concurrent
// callers wait for that first call. Never undone: the process exit releases it.
void ensureCurlGlobalInit();

// https to any host; http only to this computer or a private LAN address. `isPlainHttp`, when
// given, tells whether the scheme is http (it then limits the transfer to http).
bool isAllowedUpdateUrl(const std::string& url, bool* isPlainHttp = nullptr);

// The options every transfer to the update service shares, documents and files alike: the URL,
// no signals, at most 5 redirects within the URL's own scheme and held to the address rules by
// `guard` (reset here for `url`), peer and host verification, the 10 s connect time-out, the
// user agent and the proxy of the active network settings. `isPlainHttp` comes from
// isAllowedUpdateUrl.
void setCommonTransferOptions(CURL* curl, const std::string& url, bool isPlainHttp,
                              RedirectGuard& guard);

// libcurl results that mean the service may be reachable later (network, time-out, TLS set-up).
bool isTransientCurlCode(CURLcode code);

// Fetches one document into `result.body`. True only for a 2xx answer. `cancel` may be null;
// when it becomes true the transfer ends with libcurl's cancellation code.
bool httpGet(CURL* curl, const std::string& url, HttpResult& result,
             const std::atomic<bool>* cancel);

// httpGet for a document that is often not published: a 404 or 403 answer is not logged (the
// caller decides what its absence means).
bool httpGetOptional(CURL* curl, const std::string& url, HttpResult& result,
                     const std::atomic<bool>* cancel);

}  // namespace qm
