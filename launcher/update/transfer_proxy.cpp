/*
 * Picks the proxy for each update transfer from the active network settings and sets it on the
 * libcurl handle. In system mode, the platform's proxy and bypass lists are resolved per origin
 * through chooseProxy, which relies on bypassesProxy and proxyForScheme. The answer is cached in a
 * process-wide memory guarded by a mutex. That cache, and the set of proxy lines already logged,
 * is wiped whenever the settings report a new generation, so changed settings are looked up and
 * logged afresh. proxyRefusal reads a finished transfer's status codes to detect a proxy's 407.
 */
#include "launcher/update/transfer_proxy.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "launcher/core/log.h"
#include "launcher/core/network_settings.h"
#include "launcher/core/text.h"
#include "launcher/core/url.h"
#include "launcher/platform/system_proxy.h"

namespace qm {

namespace {

// The appended ';' flushes the last entry, and empty entries are dropped. For example, "a:1; ;b:2"
// gives "a:1" and "b:2".
std::vector<std::string> listEntries(const std::string& list) {
    std::vector<std::string> entries;
    std::string current;
    for (const char c : list + ";") {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) {
                entries.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    return entries;
}

// '*' matches any run of characters, everything else itself.
bool globMatches(const std::string& pattern, const std::string& text) {
    // Only the most recent '*' is backtracked to: on a mismatch it takes one more character of
    // text and matching resumes after it. For example, "*.lan" against "pc.lan" grows the star
    // over "pc" until ".lan" matches.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string::npos;
    std::size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starText = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starAt != std::string::npos) {
            p = starAt + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Once the text is used up, only trailing stars may remain: pattern "ab*" matches "ab", but
    // pattern "ab" does not match "a".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// What the system settings gave per service origin, and the proxy lines already logged; both
// belong to one generation of the active settings, that is to one run.
struct ProxyMemory {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::map<std::string, std::string> systemChoice;  // origin -> proxy in library form, or ""
    std::set<std::string> logged;
};

ProxyMemory& memory() {
    static ProxyMemory instance;
    return instance;
}

// Runs under the mutex before each read or write, so entries from an earlier generation are never
// used.
void forgetEarlierRun(ProxyMemory& state, std::uint64_t generation) {
    if (state.generation != generation) {
        state.generation = generation;
        state.systemChoice.clear();
        state.logged.clear();
    }
}

void logOnce(std::uint64_t generation, const std::string& line) {
    ProxyMemory& state = memory();
    const std::lock_guard<std::mutex> lock(state.mutex);
    forgetEarlierRun(state, generation);
    // insert reports whether the line is new, so a repeated line within a generation is not logged
    // again.
    if (state.logged.insert(line).second) {
        logInfo(line);
    }
}

// The system's proxy for `url` in the library's form; "" for directly, or when the environment's
// variables apply (`fromEnvironment`), which libcurl reads itself.
std::string systemProxyOf(const std::string& url, std::uint64_t generation, bool& fromEnvironment) {
    UrlParts parts;
    parseUrl(url, parts);
    // The cache key is scheme, host and port, so different paths on one origin share one lookup.
    const std::string origin = parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port);
    ProxyMemory& state = memory();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        forgetEarlierRun(state, generation);
        const auto found = state.systemChoice.find(origin);
        if (found != state.systemChoice.end()) {
            // Environment answers are never cached, so a hit is always a settings answer.
            fromEnvironment = false;
            return found->second;
        }
    }
    // Outside the lock: an auto-configuration script may take seconds.
    const os::SystemProxy system = os::systemProxyFor(url);
    fromEnvironment = system.fromEnvironment;
    // Nothing is cached in this case, so each call for such an origin asks the system again.
    if (fromEnvironment) {
        return "";
    }
    std::string chosen;
    ProxyAddress address;
    const std::string entry = chooseProxy(system.proxyList, system.bypassList, url);
    // An entry that does not parse as a proxy address is cached as "", that is, directly.
    if (!entry.empty() && parseProxyAddress(entry, address)) {
        chosen = address.libraryForm();
    }
    const std::lock_guard<std::mutex> lock(state.mutex);
    forgetEarlierRun(state, generation);
    state.systemChoice[origin] = chosen;
    return chosen;
}

std::string displayFormOf(const std::string& libraryForm) {
    ProxyAddress address;
    // A text that does not parse is logged as "(unreadable)" instead of as given.
    return parseProxyAddress(libraryForm, address) ? address.displayForm() : "(unreadable)";
}

}  // namespace

std::string proxyForScheme(const std::string& list, const std::string& scheme) {
    std::string generic;
    // An entry with the matching scheme wins at once; otherwise the first entry without a scheme
    // is kept. For example, "http=p:1;q:2" for "https" gives "q:2".
    for (const std::string& entry : listEntries(list)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (generic.empty()) {
                generic = entry;
            }
        } else if (asciiLower(entry.substr(0, equals)) == scheme) {
            return entry.substr(equals + 1);
        }
    }
    return generic;
}

bool bypassesProxy(const std::string& bypassList, const std::string& host) {
    const std::string name = asciiLower(host);
    for (std::string entry : listEntries(asciiLower(bypassList))) {
        if (entry == "<local>") {
            // A name with neither a dot nor a ':' counts as local, so dotted names, IPv4 addresses
            // and IPv6 literals are not local.
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        const std::size_t separator = entry.find("://");
        if (separator != std::string::npos) {
            entry = entry.substr(separator + 3);
        }
        if (globMatches(entry, name)) {
            return true;
        }
    }
    return false;
}

std::string chooseProxy(const std::string& list, const std::string& bypassList,
                        const std::string& url) {
    UrlParts parts;
    // A URL that does not parse goes directly, just like a bypassed host.
    if (!parseUrl(url, parts) || bypassesProxy(bypassList, parts.host)) {
        return "";
    }
    return proxyForScheme(list, parts.scheme);
}

void applyProxyOptions(CURL* curl, const std::string& url) {
    std::uint64_t generation = 0;
    const NetworkSettings settings = activeNetworkSettings(&generation);
    // Basic, Digest, NTLM or Negotiate: whichever the proxy's challenge offers.
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    std::string proxy;
    switch (settings.proxyMode) {
        case ProxyMode::None:
            // An empty text, unlike no text, also overrides the environment's variables.
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            logOnce(generation, "Using no proxy (network.proxy is empty)");
            return;
        case ProxyMode::Explicit:
            proxy = settings.proxyUrl;
            logOnce(generation, "Using proxy: " + displayFormOf(proxy));
            break;
        case ProxyMode::System: {
            bool fromEnvironment = false;
            proxy = systemProxyOf(url, generation, fromEnvironment);
            // For direct or environment answers, CURLOPT_PROXY stays unset, so libcurl applies its
            // environment proxy variables itself.
            if (proxy.empty()) {
                return;
            }
            logOnce(generation, "Using proxy: " + displayFormOf(proxy) + " (system settings)");
            break;
        }
    }
    // libcurl copies string options, so the local text may go out of scope after this call.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
}

std::string proxyRefusal(CURL* curl) {
    long connectCode = 0;
    long responseCode = 0;
    // CONNECTCODE holds the proxy's answer to a CONNECT tunnel and RESPONSE_CODE the answer to a
    // plain request; a 407 in either counts.
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
    return connectCode == 407 || responseCode == 407 ? "proxy authentication failed (HTTP 407)"
                                                     : "";
}

}  // namespace qm
