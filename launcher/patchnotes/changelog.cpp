/*
 * Turns the patch notes document into a ChangelogState. Each string is sanitized and capped at a
 * byte length without leaving a UTF-8 character half cut, and entries and items are limited in
 * count. Entries are then ordered newest date first, and the two social links are kept only when
 * their host passes isAllowedLinkUrl. newestEntryKey names the first entry after that sort.
 */
#include "launcher/patchnotes/changelog.h"

#include "launcher/build_settings.h"
#include "launcher/core/json_document.h"
#include "launcher/core/text.h"
#include "launcher/platform/browser_link.h"

#include <algorithm>

namespace qm {

namespace {

// Entries and items beyond these counts are dropped. Text longer than kMaxTextBytes is cut to that
// many bytes, trimmed back to a whole character, and given "...", so a cleaned string is at most
// 603 bytes.
constexpr std::size_t kMaxEntries = 200;
constexpr std::size_t kMaxItems = 60;
constexpr std::size_t kMaxTextBytes = 600;

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Drops the characters a cut left unfinished at the end (and one the text had already broken off
// there), so that "..." never follows a stray byte. Text broken in other ways is left as it is.
void dropIncompleteCharacters(std::string& text) {
    while (!text.empty()) {
        // Walks back over at most three continuation bytes to the lead byte of the last character,
        // whose value gives the length it announces. For "a\xC3" the lead \xC3 announces 2 bytes
        // with 1 present, so the text becomes "a". For "a\xC3\xA9", 2 bytes are present and the
        // loop stops.
        std::size_t lead = text.size() - 1;
        while (lead > 0 && text.size() - lead < 4 && isContinuationByte(text[lead])) {
            --lead;
        }
        const auto byte = static_cast<unsigned char>(text[lead]);
        const std::size_t length = byte < 0x80   ? 1
                                   : byte < 0xC2 ? 0
                                   : byte < 0xE0 ? 2
                                   : byte < 0xF0 ? 3
                                   : byte < 0xF5 ? 4
                                                 : 0;
        // Zero marks a byte that cannot start a character, which is left alone. A character with
        // all its announced bytes present is complete.
        if (length == 0 || length <= text.size() - lead) {
            return;
        }
        text.resize(lead);
    }
}

std::string cleanText(const std::string& raw) {
    std::string text = sanitizedServiceText(raw);
    if (text.size() > kMaxTextBytes) {
        text.resize(kMaxTextBytes);
        dropIncompleteCharacters(text);
        text += "...";
    }
    return text;
}

std::string cleanedString(JsonNode object, const char* key) {
    return cleanText(object.stringOr(key, ""));
}

}  // namespace

bool parseChangelog(const std::string& text, ChangelogState& state, std::string& error) {
    // The document skips a leading byte-order mark itself.
    JsonDocument document;
    if (!document.parse(text)) {
        error = "changelog.json is not valid JSON";
        return false;
    }
    const JsonNode root = document.root();
    // A top-level array is read as the entries list itself; otherwise the object's "entries"
    // member is used.
    const JsonNode list = root.isArray() ? root : root.find("entries");
    if (!list.isArray()) {
        error = "changelog.json has no \"entries\" list";
        return false;
    }
    state.entries.clear();
    for (const JsonNode element : list.elements()) {
        // Non-object elements are skipped without counting toward kMaxEntries.
        if (!element.isObject() || state.entries.size() >= kMaxEntries) {
            continue;
        }
        ChangelogEntry entry;
        entry.version = cleanedString(element, "version");
        entry.date = cleanedString(element, "date");
        entry.title = cleanedString(element, "title");
        const JsonNode changes = element.find("changes");
        // "items" is read only when "changes" is absent. Non-string and empty items are dropped.
        for (const JsonNode item :
             (changes.exists() ? changes : element.find("items")).elements()) {
            if (entry.items.size() >= kMaxItems) {
                break;
            }
            if (item.type() == JsonType::String && !item.textEquals("")) {
                entry.items.push_back(cleanText(item.text()));
            }
        }
        // An entry is kept only with a title, a version or at least one item; a date alone is not
        // enough.
        if (!entry.title.empty() || !entry.version.empty() || !entry.items.empty()) {
            state.entries.push_back(std::move(entry));
        }
    }
    // Dates compare as text, newest first, which matches time order only for fixed-width
    // year-month-day forms. Empty dates sort last, and the stable sort keeps document order among
    // equal dates.
    std::stable_sort(state.entries.begin(), state.entries.end(),
                     [](const ChangelogEntry& a, const ChangelogEntry& b) {
                         // std::string compares bytes as unsigned char.
                         return b.date < a.date;
                     });
    // Cleared first, so a document without a "links" object leaves no link from an earlier parse.
    state.discordUrl.clear();
    state.instagramUrl.clear();
    if (const JsonNode links = root.objectMember("links"); links.exists()) {
        const std::string discord = links.stringOr("discord", "");
        if (isAllowedLinkUrl(discord, {build::kDiscordInviteHost, build::kDiscordSiteHost})) {
            state.discordUrl = discord;
        }
        const std::string instagram = links.stringOr("instagram", "");
        if (isAllowedLinkUrl(instagram, {build::kInstagramSiteHost})) {
            state.instagramUrl = instagram;
        }
    }
    return true;
}

bool isAllowedLinkUrl(const std::string& url, const std::vector<std::string>& allowedHosts) {
    // The host as the browser will read it: empty for a link it would read differently.
    const std::string linkHost = os::httpsLinkHost(url);
    if (linkHost.empty()) {
        return false;
    }
    for (const std::string& host : allowedHosts) {
        if (linkHost == host) {
            return true;
        }
        if (linkHost.size() >= host.size() + 2 &&
            linkHost.compare(linkHost.size() - host.size() - 1, host.size() + 1, "." + host) == 0) {
            return true;
        }
    }
    return false;
}

std::string newestEntryKey(const ChangelogState& state) {
    if (state.entries.empty()) {
        return {};
    }
    const ChangelogEntry& first = state.entries.front();
    // After parseChangelog's sort the first entry has the newest date, so this key names the
    // newest note.
    return first.version + "|" + first.date + "|" + first.title;
}

}  // namespace qm
