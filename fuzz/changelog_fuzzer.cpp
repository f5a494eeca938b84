// changelog.json. A document is refused with one of the two messages or gives at most 200 entries
// of at most 60 items, every text cleaned (no tab or line break, at most 600 bytes plus "...",
// never cut inside a character), newest date first; and a community link is kept only when the
// browser that opens it reads an allowed host in it.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/browser_url.h"
#include "fuzz/support/check.h"
#include "launcher/build_settings.h"
#include "launcher/patchnotes/changelog.h"

namespace {

using qm::fuzz::printable;

// True when the text is valid UTF-8 up to a last character that is cut short. Text that is
// broken before that makes no claim: there are no characters to cut inside.
bool endsInsideCharacter(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == text.size()) {
                return true;
            }
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return false;
}

void checkText(const std::string& text, const char* what) {
    FUZZ_CHECK(text.size() <= 603,
               std::string(what) + " of " + std::to_string(text.size()) + " bytes");
    FUZZ_CHECK(text.find_first_of("\t\n\r") == std::string::npos,
               std::string(what) + " keeps a tab or line break: " + printable(text));
    if (text.size() > 600) {
        FUZZ_CHECK(text.ends_with("..."), std::string(what) + " cut without \"...\"");
        FUZZ_CHECK(!endsInsideCharacter(text.substr(0, text.size() - 3)),
                   std::string(what) + " cut inside a character: " + printable(text));
    }
}

void checkLink(const std::string& link, const std::vector<std::string>& hosts) {
    if (link.empty()) {
        return;
    }
    // The window opens only links that start so, exactly.
    FUZZ_CHECK(link.starts_with("https://"),
               "kept a link the window would not open: " + printable(link));
    qm::fuzz::checkBrowserReadsAllowedHost(link, hosts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qm::ChangelogState state;
    std::string error;
    if (!qm::parseChangelog(text, state, error)) {
        FUZZ_CHECK(error == "changelog.json is not valid JSON" ||
                       error == "changelog.json has no \"entries\" list",
                   "unknown message " + printable(error));
        return 0;
    }
    FUZZ_CHECK(state.entries.size() <= 200, std::to_string(state.entries.size()) + " entries");
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        const qm::ChangelogEntry& entry = state.entries[i];
        FUZZ_CHECK(!entry.title.empty() || !entry.version.empty() || !entry.items.empty(),
                   "an entry with nothing to show (date " + printable(entry.date) + ")");
        FUZZ_CHECK(i == 0 || !(state.entries[i - 1].date < entry.date),
                   "dates out of order: " + printable(state.entries[i - 1].date) + " before " +
                       printable(entry.date));
        checkText(entry.version, "version");
        checkText(entry.date, "date");
        checkText(entry.title, "title");
        FUZZ_CHECK(entry.items.size() <= 60, std::to_string(entry.items.size()) + " items");
        for (const std::string& item : entry.items) {
            FUZZ_CHECK(!item.empty(), "an empty item");
            checkText(item, "item");
        }
    }
    checkLink(state.discordUrl, {qm::build::kDiscordInviteHost, qm::build::kDiscordSiteHost});
    checkLink(state.instagramUrl, {qm::build::kInstagramSiteHost});
    return 0;
}
