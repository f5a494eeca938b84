#include "launcher/update/http_fetch.h"

#include <mutex>
#include <utility>

#include "launcher/core/log.h"
#include "launcher/core/url.h"
#include "launcher/update/document_caps.h"
#include "launcher/update/transfer_policy.h"
#include "launcher/update/transfer_proxy.h"

namespace qm {

namespace {

// The server asked to be asked again later: 429 Too Many Requests or 503 Service Unavailable.
bool isBusyStatus(long status) {
    return status == 429 || status == 503;
}

struct BodySink {
    std::string* body = nullptr;
    std::size_t cap = kMaxDocumentBytes;
    bool tooLarge = false;
};

std::size_t appendCapped(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<BodySink*>(userData);
    const std::size_t bytes = size * count;
    if (bytes > sink->cap - sink->body->size()) {
        // Returning less than was handed over makes libcurl stop with CURLE_WRITE_ERROR.
        sink->tooLarge = true;
        return 0;
    }
    sink->body->append(data, bytes);
    return bytes;
}

// scheme://host:port, the port spelled out, so that two spellings of one origin compare equal.
std::string originOf(const std::string& url) {
    UrlParts parts;
    if (!parseUrl(url, parts)) {
        return {};
    }
    return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port);
}

// Called by libcurl for every request of the transfer, the first one and each redirect's, once
// the connection stands and before the request goes out.
int checkRedirect(void* userData, char*, char*, int, int) {
    auto* guard = static_cast<RedirectGuard*>(userData);
    char* effective = nullptr;
    if (curl_easy_getinfo(guard->curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
        effective == nullptr) {
        guard->refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    const std::string url = effective;
    const std::string origin = originOf(url);
    if (origin == guard->origin) {
        return CURL_PREREQFUNC_OK;
    }
    bool isPlainHttp = false;
    if (!isAllowedUpdateUrl(url, &isPlainHttp) || (guard->fromHttps && isPlainHttp)) {
        guard->refused = true;
        logWarn("Redirect refused (address rules): " + url);
        return CURL_PREREQFUNC_ABORT;
    }
    guard->leftOrigin = true;
    return CURL_PREREQFUNC_OK;
}

int cancelCheck(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(userData);
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// The request's header list, freed when the transfer is over.
class HeaderList {
  public:
    HeaderList() = default;
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    void append(const char* header) {
        if (curl_slist* grown = curl_slist_append(list_, header)) {
            list_ = grown;
        }
    }
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

}  // namespace

CurlEasyHandle::~CurlEasyHandle() {
    if (handle_ != nullptr) {
        curl_easy_cleanup(handle_);
    }
}

CurlEasyHandle::CurlEasyHandle(CurlEasyHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

CurlEasyHandle& CurlEasyHandle::operator=(CurlEasyHandle&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            curl_easy_cleanup(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

CurlEasyHandle CurlEasyHandle::create() {
    return CurlEasyHandle(curl_easy_init());
}

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { static_cast<void>(curl_global_init(CURL_GLOBAL_ALL)); });
}

bool isAllowedUpdateUrl(const std::string& url, bool* isPlainHttp) {
    if (isPlainHttp != nullptr) {
        *isPlainHttp = false;
    }
    UrlParts parts;
    if (!parseUrl(url, parts)) {
        return false;
    }
    if (isPlainHttp != nullptr) {
        *isPlainHttp = parts.scheme == "http";
    }
    if (parts.scheme == "https") {
        return true;
    }
    return parts.scheme == "http" && isLocalOrLanHost(parts.host);
}

void setCommonTransferOptions(CURL* curl, const std::string& url, bool isPlainHttp,
                              RedirectGuard& guard) {
    guard = RedirectGuard{curl, originOf(url), !isPlainHttp};
    // Redirects stay within the scheme that the policy allowed, so an https service can never
    // send the launcher on to plain http.
    const char* protocols = isPlainHttp ? "http" : "https";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Within the scheme, a plain-http LAN service could still send the launcher on to a public
    // plain-http host: each redirect target is checked before anything is sent to it.
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, checkRedirect);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &guard);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUpdateUserAgent);
    applyProxyOptions(curl, url);
}

bool isTransientCurlCode(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return true;
        default:
            return false;
    }
}

std::string httpStatusText(long status) {
    std::string text = "HTTP status " + std::to_string(status);
    if (status == 403) {
        text += " (missing on this server, or not readable there)";
    }
    return text;
}

std::int64_t retryAfterOf(CURL* curl, long status) {
    curl_off_t seconds = 0;
    if (!isBusyStatus(status) ||
        curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &seconds) != CURLE_OK || seconds < 0) {
        return 0;
    }
    return static_cast<std::int64_t>(seconds);
}

namespace {
// Set by httpGetOptional for the GET it makes on this thread.
thread_local bool tAbsenceExpected = false;
}  // namespace

bool httpGet(CURL* curl, const std::string& url, HttpResult& result,
             const std::atomic<bool>* cancel) {
    result = HttpResult{};
    if (curl == nullptr) {
        result.error = "curl not initialized";
        return false;
    }
    bool isPlainHttp = false;
    if (!isAllowedUpdateUrl(url, &isPlainHttp)) {
        result.error = kUrlNotAllowedMessage;
        return false;
    }

    // A reused handle must not carry an earlier request's callbacks or headers into this one.
    curl_easy_reset(curl);
    RedirectGuard guard;
    setCommonTransferOptions(curl, url, isPlainHttp, guard);
    const DocumentCap cap = documentCapFor(url);
    BodySink sink{&result.body, cap.bytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendCapped);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // A slow line that keeps moving gets its document; only a stall or an endless drip ends it.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kDocumentTimeLimitSeconds);
    // Documents are text and travel compressed when the server offers it (every decoder libcurl
    // was built with). The body handed to the write callback is decoded, so the cap counts
    // decoded bytes and a small bomb stops at the cap, and signatures cover the decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    HeaderList headers;
    headers.append("Cache-Control: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (cancel != nullptr) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, cancelCheck);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    }

    const CURLcode code = curl_easy_perform(curl);
    // The header list and the guard go on return; the handle must not keep pointing at them.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, static_cast<curl_prereq_callback>(nullptr));

    // libcurl's texts are fixed ones: none of them repeats the proxy's address or credentials.
    const std::string refusal = proxyRefusal(curl);
    result.servedElsewhere = guard.leftOrigin;
    if (code != CURLE_OK) {
        result.error = sink.tooLarge      ? tooLargeMessage(cap)
                       : guard.refused    ? kRedirectNotAllowedMessage
                       : !refusal.empty() ? refusal
                                          : curl_easy_strerror(code);
        result.transient = !sink.tooLarge && !guard.refused && isTransientCurlCode(code);
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        result.refused = failureKindOf(code, 0, osErrno, 0) == FailureKind::Refused;
        logWarn("HTTP GET failed: " + url + " -> " + result.error);
        return false;
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<std::int32_t>(status);
    if (status >= 200 && status <= 299) {
        return true;
    }
    result.error = refusal.empty() ? httpStatusText(status) : refusal;
    result.transient = status >= 500;
    result.retryAfterSeconds = retryAfterOf(curl, status);
    if (!(tAbsenceExpected && (status == 404 || status == 403))) {
        logWarn("HTTP GET bad status: " + url + " -> " + result.error);
    }
    return false;
}

bool httpGetOptional(CURL* curl, const std::string& url, HttpResult& result,
                     const std::atomic<bool>* cancel) {
    tAbsenceExpected = true;
    const bool ok = httpGet(curl, url, result, cancel);
    tAbsenceExpected = false;
    return ok;
}

}  // namespace qm
