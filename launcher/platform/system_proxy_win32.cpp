/*
 * Finds the proxy for one URL from the current user's Internet settings. When those settings ask
 * for auto-detection or name a configuration script, WinHTTP's auto-proxy is run for the URL in a
 * session of its own, and its answer wins. When that gives no answer, the static proxy and bypass
 * lists apply. Each string WinHTTP returns is handed to a WinHttpText, so it is freed on every way
 * out.
 */
#include "launcher/platform/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "launcher/platform/text.h"

namespace qm::os {

namespace {

// The strings WinHTTP hands over are the caller's to free with GlobalFree.
class WinHttpText {
  public:
    WinHttpText() = default;
    ~WinHttpText() {
        if (text_ != nullptr) {
            GlobalFree(text_);
        }
    }
    WinHttpText(const WinHttpText&) = delete;
    WinHttpText& operator=(const WinHttpText&) = delete;

    // The address of the held pointer, so that a string WinHTTP returns is placed under this
    // object's ownership.
    LPWSTR* out() { return &text_; }
    // A missing string and an empty one count alike.
    bool empty() const { return text_ == nullptr || *text_ == L'\0'; }
    std::string utf8() const { return text_ == nullptr ? std::string() : wideToUtf8(text_); }

  private:
    LPWSTR text_ = nullptr;
};

class WinHttpSession {
  public:
    // Opened with no proxy of its own, so the configuration script is fetched directly.
    WinHttpSession()
        : handle_(WinHttpOpen(L"QuillmereLauncher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {}
    ~WinHttpSession() {
        if (handle_ != nullptr) {
            WinHttpCloseHandle(handle_);
        }
    }
    WinHttpSession(const WinHttpSession&) = delete;
    WinHttpSession& operator=(const WinHttpSession&) = delete;

    HINTERNET get() const { return handle_; }

  private:
    HINTERNET handle_;
};

// The auto-configuration's answer for `url`; false when there is none (no script found, or it
// failed), so that the static settings apply.
bool automaticProxy(const std::wstring& url, bool autoDetect, LPCWSTR scriptUrl, SystemProxy& out) {
    WinHttpSession session;
    if (session.get() == nullptr) {
        return false;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        // Auto-detection looks for the script's location through both DHCP and DNS.
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (scriptUrl != nullptr && *scriptUrl != L'\0') {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl;
    }
    // Lets WinHTTP send the user's logon credentials if the script's server asks for them.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) {
        return false;
    }
    WinHttpText proxy;
    WinHttpText bypass;
    *proxy.out() = info.lpszProxy;
    *bypass.out() = info.lpszProxyBypass;
    // A direct answer still returns true with both lists left empty, which means a direct
    // connection; only a named proxy fills them.
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        out.proxyList = proxy.utf8();
        out.bypassList = bypass.utf8();
    }
    return true;
}

}  // namespace

SystemProxy systemProxyFor(const std::string& url) {
    SystemProxy result;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    // When the settings cannot be read, the empty result means a direct connection.
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return result;
    }
    WinHttpText scriptUrl;
    WinHttpText proxy;
    WinHttpText bypass;
    *scriptUrl.out() = config.lpszAutoConfigUrl;
    *proxy.out() = config.lpszProxy;
    *bypass.out() = config.lpszProxyBypass;
    // Auto-detection or a script is tried first; only when it gives no answer do the static lists
    // below apply.
    if ((config.fAutoDetect || !scriptUrl.empty()) &&
        automaticProxy(utf8ToWide(url), config.fAutoDetect != FALSE, config.lpszAutoConfigUrl,
                       result)) {
        return result;
    }
    result.proxyList = proxy.utf8();
    result.bypassList = bypass.utf8();
    return result;
}

}  // namespace qm::os
