#include "launcher/patchnotes/changelog.h"

#include <gtest/gtest.h>

#include "launcher/build_settings.h"

namespace qm {
namespace {

TEST(Changelog, RootArrayOrEntriesObjectElseTheNoListError) {
    struct Case {
        const char* text;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {R"([{"title":"a"}])", true, ""},
        {"\xEF\xBB\xBF{\"entries\":[]}", true, ""},
        {R"({"notes":[]})", false, "changelog.json has no \"entries\" list"},
        {R"({"entries":"x"})", false, "changelog.json has no \"entries\" list"},
        {"{broken", false, "changelog.json is not valid JSON"},
    };
    for (const Case& c : cases) {
        ChangelogState state;
        std::string error;
        EXPECT_EQ(parseChangelog(c.text, state, error), c.ok) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Changelog, EntriesAreFilteredCleanedAndSortedNewestFirst) {
    const std::string longItem(700, 'x');
    const std::string text = R"({"entries":[
        {"date":"2024-02-01","title":"feb","changes":["a\tb", 5, ""]},
        {"date":"2024-09-09"},
        {"date":"2024-10-01","version":"2","changes":"not a list","items":["ignored"]},
        {"date":"2024-03-15","title":"mar","items":[")" +
                             longItem + R"("]},
        {"date":"2024-10-01","title":"same day, later in the document"},
        7
    ]})";
    ChangelogState state;
    std::string error;
    ASSERT_TRUE(parseChangelog(text, state, error)) << error;
    ASSERT_EQ(state.entries.size(), 4u);
    EXPECT_EQ(state.entries[0].version, "2");
    EXPECT_TRUE(state.entries[0].items.empty());
    EXPECT_EQ(state.entries[1].title, "same day, later in the document");
    EXPECT_EQ(state.entries[2].items.at(0), std::string(600, 'x') + "...");
    EXPECT_EQ(state.entries[3].items, std::vector<std::string>{"a b"});
    EXPECT_EQ(newestEntryKey(state), "2|2024-10-01|");
}

TEST(Changelog, CutNeverEndsInsideAMultiByteCharacter) {
    const std::string a598(598, 'a');
    const struct {
        const char* what;
        std::string title;
        std::string expected;
    } cases[] = {
        {"a two-byte character straddles byte 600", a598 + "a\xC3\xA9tail", a598 + "a..."},
        {"a whole character ends at byte 600", a598 + "\xC3\xA9tail", a598 + "\xC3\xA9..."},
        // A three-byte character that the text already broke off, then a lead byte at the cut:
        // each byte that is not UTF-8 shows as U+FFFD, and the cut keeps whole ones.
        {"a broken character before the cut", std::string(597, 'a') + "\xE2\x82\xE1yy",
         std::string(597, 'a') + "\xEF\xBF\xBD..."},
    };
    for (const auto& c : cases) {
        ChangelogState state;
        std::string error;
        ASSERT_TRUE(parseChangelog(R"([{"title":")" + c.title + R"("}])", state, error)) << c.what;
        EXPECT_EQ(state.entries.at(0).title, c.expected) << c.what;
    }
}

TEST(Changelog, AtMostTwoHundredEntriesAndSixtyItems) {
    std::string text = "[";
    for (int i = 0; i < 250; ++i) {
        text += std::string(i ? "," : "") + R"({"title":"t)" + std::to_string(i) + R"("})";
    }
    text += R"(,{"title":"items","items":[)";
    ChangelogState state;
    std::string error;
    std::string items;
    for (int i = 0; i < 70; ++i) {
        items += std::string(i ? "," : "") + "\"i\"";
    }
    ASSERT_TRUE(parseChangelog(text + items + "]}]", state, error));
    EXPECT_EQ(state.entries.size(), 200u);
    EXPECT_EQ(state.entries.back().title, "t199");
    ASSERT_TRUE(parseChangelog("[{\"title\":\"x\",\"items\":[" + items + "]}]", state, error));
    EXPECT_EQ(state.entries.at(0).items.size(), 60u);
}

TEST(Changelog, LinksOnlyToTheServicesOwnHostsOverHttps) {
    const std::vector<std::string> hosts = {"discord.gg", "discord.com"};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://discord.gg/abc", true},
        {"https://www.discord.com/x", true},
        {"https://eu.discord.com/", true},
        {"http://discord.gg/abc", false},
        {"https://notdiscord.gg/abc", false},
        {"https://discord.gg.evil.com/", false},
        {"", false},
        // A browser ends the host at a backslash or reads it past other bytes the host text
        // kept: each of these would open evil.example.
        {"https://evil.example\\.discord.gg/x", false},
        {"https://evil.example%2f.discord.gg/", false},
        {"https://discord.gg:443@evil.example/", false},
        {"https://discord.gg/x\\y", false},
        {"https://discord.gg/x y", false},
        {"https://discord.gg:443/x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAllowedLinkUrl(c.url, hosts), c.allowed) << c.url;
    }
    ChangelogState state;
    std::string error;
    ASSERT_TRUE(parseChangelog(
        R"({"entries":[],"links":{"discord":"https://discord.gg/q","instagram":"http://instagram.com/q"}})",
        state, error));
    EXPECT_EQ(state.discordUrl, "https://discord.gg/q");
    EXPECT_EQ(state.instagramUrl, "");

    // The hosts the build allows, reached through the document's JSON escapes: a NUL byte would
    // cut the link the browser receives after "https://evil.com".
    const std::string discordHost = build::kDiscordInviteHost;
    for (const std::string& link : {"https://evil.com\\u0000." + discordHost + "/",
                                    "https://evil.com\\t." + discordHost + "/",
                                    "https://evil.com\\\\." + discordHost + "/"}) {
        ASSERT_TRUE(
            parseChangelog(R"({"entries":[],"links":{"discord":")" + link + R"("}})", state, error))
            << link;
        EXPECT_EQ(state.discordUrl, "") << link;
    }
}

}  // namespace
}  // namespace qm
