#pragma once
// The patch notes document (changelog.json): data model, parsing and cleaning, and the link rule.

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct ChangelogEntry {
    std::string version;
    std::string date;
    std::string title;
    std::vector<std::string> items;
};

enum class ChangelogStatus : std::int32_t {
    NotStarted = 0,
    Loading = 1,
    FromService = 2,
    FromCache = 3,
    Unavailable = 4
};

struct ChangelogState {
    ChangelogStatus status = ChangelogStatus::NotStarted;
    std::vector<ChangelogEntry> entries;
    std::string discordUrl;
    std::string instagramUrl;
    std::string message;
    bool unseen = false;
    bool loading = false;
};

// Fills `entries`, `discordUrl` and `instagramUrl`; false with an error text for a document
// that is not JSON or has no entries list.
bool parseChangelog(const std::string& text, ChangelogState& state, std::string& error);
// A link that os::isHttpsLink accepts whose host is one of `allowedHosts`, "www." before one, or
// a subdomain of one.
bool isAllowedLinkUrl(const std::string& url, const std::vector<std::string>& allowedHosts);
// "version|date|title" of the first entry; empty without entries.
std::string newestEntryKey(const ChangelogState& state);

}  // namespace qm
