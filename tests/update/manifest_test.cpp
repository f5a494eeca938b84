/*
 * Tests parseManifest on the manifest's main body: which fields it reads and how it normalises
 * them, which keys keep defaults when their type is wrong, and the exact error for each refused
 * document. It also checks that the output record is reset, when the objects folder is kept, and
 * how the bundle list is checked. The entry and withFiles helpers build manifest JSON from
 * fragments, so each case changes one piece. An error in the files refuses the whole manifest,
 * while a bad bundle list only drops the bundles and logs a warning. For that reason the
 * ManifestBundles fixture sends the launcher log to a temporary file and counts that warning.
 */
#include "launcher/update/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/core/log.h"
#include "launcher/update/manifest_payload.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Two distinct lower-case SHA-256 hex strings; kHash is given to every file entry, kOtherHash to
// compressed copies and bundles.
const std::string kHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kOtherHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One element of "files": path, size and further members written as JSON text.
std::string entry(const std::string& path, const std::string& size, const std::string& extra = "") {
    // size goes in as raw JSON text, so cases can pass negatives, fractions, quoted strings or
    // huge numbers.
    return "{\"path\":\"" + path + "\",\"sha256\":\"" + kHash + "\",\"size\":" + size + extra + "}";
}

std::string withFiles(const std::string& files, const std::string& rest = "") {
    return "{\"files\":[" + files + "]" + rest + "}";
}

TEST(ParseManifest, ReadsEveryField) {
    const std::string upperHash =
        "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    // The document mixes forms the parser must normalise: backslash separators, a leading ./, an
    // upper-case hash, critical given as 1 instead of true, a fractional size, an lzma key that is
    // a string rather than an object, and a number among the removed paths.
    const std::string text =
        "{\"schema\":2.9,\"product\":\"quillmere\",\"generatedAt\":\"2026-12-01T10:00:00Z\","
        "\"version\":\"1.4.0\",\"build\":1400,\"protocolBuild\":1530,\"channel\":\"beta\","
        "\"maintenance\":true,\"files\":[" +
        entry("Quillmere.exe", "1024", ",\"critical\":true,\"executable\":true") + "," +
        "{\"path\":\"data\\\\maps\\\\town.pkx\",\"sha256\":\"" + upperHash +
        "\",\"size\":0,\"critical\":1}," +
        entry("./music/theme.ogg", "5000",
              ",\"lzma\":{\"size\":4000,\"sha256\":\"" + kOtherHash.substr(0, 60) + "B855\"}") +
        "," + entry("readme.txt", "12.7", ",\"lzma\":\"none\"") +
        "],\"removed\":[\"old\\\\a.bin\",7,\"./b.bin\"]}";
    Manifest m;
    std::string error;
    ASSERT_TRUE(parseManifest(text, m, error)) << error;
    EXPECT_TRUE(error.empty());
    // A fractional schema of 2.9 is truncated to 2.
    EXPECT_EQ(m.schema, 2);
    EXPECT_EQ(m.product, "quillmere");
    EXPECT_EQ(m.generatedAt, "2026-12-01T10:00:00Z");
    EXPECT_EQ(m.versionInfo.version, "1.4.0");
    EXPECT_EQ(m.versionInfo.build, 1400);
    EXPECT_EQ(m.versionInfo.protocolBuild, 1530);
    EXPECT_EQ(m.versionInfo.channel, "beta");
    EXPECT_FALSE(m.versionInfo.maintenance);

    ASSERT_EQ(m.files.size(), 4u);
    EXPECT_EQ(m.files[0].path, "Quillmere.exe");
    EXPECT_EQ(m.files[0].size, 1024u);
    EXPECT_TRUE(m.files[0].critical);
    EXPECT_TRUE(m.files[0].executable);
    // With no compressed copy the download size is the plain size.
    EXPECT_EQ(downloadSize(m.files[0]), 1024u);

    EXPECT_EQ(m.files[1].path, "data/maps/town.pkx");
    EXPECT_EQ(m.files[1].size, 0u);
    EXPECT_EQ(m.files[1].sha256, kHash);
    // critical was given as the number 1, which is not read as true.
    EXPECT_FALSE(m.files[1].critical);
    EXPECT_FALSE(m.files[1].executable);

    EXPECT_EQ(m.files[2].path, "music/theme.ogg");
    EXPECT_EQ(m.files[2].lzmaSize, 4000u);
    // The copy's hash was written with an upper-case tail and is stored in lower case.
    EXPECT_EQ(m.files[2].lzmaSha256, kOtherHash);
    EXPECT_EQ(downloadSize(m.files[2]), 4000u);

    // The size 12.7 is truncated to 12, and the lzma value that was a string leaves the copy
    // unset.
    EXPECT_EQ(m.files[3].size, 12u);
    EXPECT_EQ(m.files[3].lzmaSize, 0u);
    EXPECT_TRUE(m.files[3].lzmaSha256.empty());

    // The number 7 is skipped, and the other paths get the same separator and ./ handling as file
    // paths.
    EXPECT_EQ(m.removed, (std::vector<std::string>{"old/a.bin", "b.bin"}));
    EXPECT_TRUE(m.bundles.empty());
}

TEST(ParseManifest, KeysOfTheWrongTypeKeepTheirDefaults) {
    Manifest m;
    std::string error;
    ASSERT_TRUE(parseManifest(
        "{\"schema\":\"3\",\"product\":5,\"version\":1,\"build\":\"7\",\"channel\":null,"
        "\"files\":[" +
            entry("a.bin", "1") + "],\"removed\":\"a.bin\",\"bundles\":{}}",
        m, error))
        << error;
    // Each field below holds its default because its key had the wrong type; protocolBuild was
    // absent and keeps its default too.
    EXPECT_EQ(m.schema, 1);
    EXPECT_EQ(m.product, "");
    EXPECT_EQ(m.versionInfo.version, "0.0.0");
    EXPECT_EQ(m.versionInfo.build, 0);
    EXPECT_EQ(m.versionInfo.protocolBuild, 1524);
    EXPECT_EQ(m.versionInfo.channel, "stable");
    // A removed value that is a string and a bundles value that is an object are both ignored
    // rather than refusing the manifest.
    EXPECT_TRUE(m.removed.empty());
}

TEST(ParseManifest, RefusesInvalidDocumentsWithTheirReason) {
    // Left open so each case supplies the size, the hash and the closing brace of an lzma copy.
    const std::string lzma = ",\"lzma\":{\"size\":";
    struct Case {
        std::string text;
        std::string error;
    };
    // A top-level array counts as not valid JSON. An entry with no path reports an empty name.
    // Duplicate paths are compared after normalising separators and ./ and without regard to
    // letter case, and the error names the later entry as written. A removed list skips the number
    // 5 but refuses "../x". A files value that is an object counts as having no files.
    const Case cases[] = {
        {"not json", "manifest is not valid JSON"},
        {"[" + entry("a.bin", "1") + "]", "manifest is not valid JSON"},
        {withFiles("1"), "manifest entry is not an object"},
        {withFiles(entry("a.bin", "1") + ",[]"), "manifest entry is not an object"},
        {withFiles(entry("../x.bin", "1")), "unsafe path in manifest: ../x.bin"},
        {withFiles("{\"sha256\":\"" + kHash + "\",\"size\":1}"), "unsafe path in manifest: "},
        // The path is checked before the hash and size.
        {withFiles(entry("../x.bin", "-1")), "unsafe path in manifest: ../x.bin"},
        {withFiles(entry("a.bin", "-1")), "bad hash or size in manifest: a.bin"},
        {withFiles(entry("a.bin", "1000000000001")), "bad hash or size in manifest: a.bin"},
        {withFiles(entry("a.bin", "\"5\"")), "bad hash or size in manifest: a.bin"},
        {withFiles("{\"path\":\"a.bin\",\"sha256\":\"" + kHash + "\"}"),
         "bad hash or size in manifest: a.bin"},
        {withFiles("{\"path\":\"a.bin\",\"sha256\":\"" + kHash.substr(1) + "\",\"size\":1}"),
         "bad hash or size in manifest: a.bin"},
        {withFiles("{\"path\":\"a.bin\",\"sha256\":\"" + kHash.substr(1) + "g\",\"size\":1}"),
         "bad hash or size in manifest: a.bin"},
        {withFiles("{\"path\":\"a.bin\",\"size\":1}"), "bad hash or size in manifest: a.bin"},
        {withFiles(entry("Data/a.bin", "1") + "," + entry("data/A.BIN", "2")),
         "duplicate path in manifest: data/A.BIN"},
        {withFiles(entry("./x.txt", "1") + "," + entry("x.txt", "1")),
         "duplicate path in manifest: x.txt"},
        {withFiles(entry("a\\\\b.txt", "1") + "," + entry("a/b.txt", "1")),
         "duplicate path in manifest: a/b.txt"},
        // A file that is another's folder, or lies below another's staging file, can never
        // install.
        {withFiles(entry("Data/x/y.bin", "1") + "," + entry("data", "1")),
         "path in manifest lies below another file: Data/x/y.bin"},
        {withFiles(entry("x", "3") + "," + entry("X.qmtmp/y", "2")),
         "path in manifest lies below another file: X.qmtmp/y"},
        {withFiles(entry("a.bin", "9", lzma + "0,\"sha256\":\"" + kHash + "\"}")),
         "bad compressed copy in manifest: a.bin"},
        {withFiles(entry("a.bin", "9", lzma + "0.5,\"sha256\":\"" + kHash + "\"}")),
         "bad compressed copy in manifest: a.bin"},
        {withFiles(entry("a.bin", "9", lzma + "1000000000001,\"sha256\":\"" + kHash + "\"}")),
         "bad compressed copy in manifest: a.bin"},
        {withFiles(entry("a.bin", "9", lzma + "4}")), "bad compressed copy in manifest: a.bin"},
        {withFiles(entry("a.bin", "9", ",\"lzma\":{\"sha256\":\"" + kHash + "\"}")),
         "bad compressed copy in manifest: a.bin"},
        {withFiles(entry("a.bin", "1"), ",\"removed\":[5,\"../x\"]"),
         "unsafe removed path in manifest: ../x"},
        {withFiles(""), "manifest has no files"},
        {"{\"version\":\"1.0.0\"}", "manifest has no files"},
        {"{\"files\":{}}", "manifest has no files"},
    };
    for (const Case& c : cases) {
        Manifest m;
        std::string error;
        EXPECT_FALSE(parseManifest(c.text, m, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(ParseManifest, ResetsTheRecordBeforeParsing) {
    Manifest m;
    std::string error;
    ASSERT_TRUE(parseManifest(withFiles(entry("a.bin", "1")), m, error));
    // The second call must replace the first result rather than append to it, so the record holds
    // b.bin alone.
    ASSERT_TRUE(parseManifest(withFiles(entry("b.bin", "2")), m, error));
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].path, "b.bin");
}

// The objects folder is signed like the rest, but a value that could leave the channel root is
// still dropped (the legacy paths stay usable) rather than composed into URLs.
TEST(ParseManifest, ReadsTheObjectsFolderOnlyWhenItIsASafeFolder) {
    struct Case {
        const char* value;  // JSON text of "objects"; nullptr: no key
        const char* expected;
    };
    // Kept only when it is a relative folder ending in a slash, normalised like file paths. A
    // missing slash, the root alone, an absolute path, .. or a non-string leaves objects empty,
    // yet the manifest still parses.
    const Case cases[] = {
        {nullptr, ""},
        {"\"objects/\"", "objects/"},
        {"\"./store\\\\objects/\"", "store/objects/"},
        {"\"objects\"", ""},
        {"\"/\"", ""},
        {"\"../objects/\"", ""},
        {"\"/srv/objects/\"", ""},
        {"7", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        Manifest m;
        std::string error;
        const std::string rest = c.value ? std::string(",\"objects\":") + c.value : "";
        ASSERT_TRUE(parseManifest(withFiles(entry("a.bin", "1"), rest), m, error)) << error;
        EXPECT_EQ(m.objects, c.expected);
    }
    // objectPath puts an object in a subfolder named by the first two characters of its hash, here
    // ba.
    EXPECT_EQ(objectPath("objects/", kHash), "objects/ba/" + kHash);
}

// Bundles are checked with the log captured, because a bad list is reported only there.
class ManifestBundles : public ::testing::Test {
  protected:
    // Each test gets a fresh log file, so warnings counts only this test's lines.
    void SetUp() override { LauncherLog::instance().open(logPath()); }
    void TearDown() override { LauncherLog::instance().open(""); }

    std::string logPath() const { return dir_.file("launcher.log"); }
    // Counts every occurrence of the warning in the whole log. The log keeps growing across a
    // test's loop, so callers compare against a running total.
    int warnings() const {
        const std::string log = test::readText(logPath());
        const std::string line =
            "[WARN] Manifest bundles ignored (invalid list); files will be downloaded one by one";
        int count = 0;
        for (std::size_t at = log.find(line); at != std::string::npos;
             at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    // Files a.bin (10 bytes), b.bin (20 bytes, 5 compressed) and c.bin (30 bytes).
    static std::string manifestWithBundles(const std::string& bundles) {
        return withFiles(
            entry("a.bin", "10") + "," +
                entry("b.bin", "20", ",\"lzma\":{\"size\":5,\"sha256\":\"" + kHash + "\"}") + "," +
                entry("c.bin", "30"),
            ",\"bundles\":" + bundles);
    }
    static std::string bundle(const std::string& path, const std::string& size,
                              const std::string& members) {
        return "{\"path\":\"" + path + "\",\"sha256\":\"" + kOtherHash + "\",\"size\":" + size +
               ",\"members\":[" + members + "]}";
    }

    test::TempDir dir_;
};

TEST_F(ManifestBundles, AcceptsAValidListWithMemberDownloadSizes) {
    Manifest m;
    std::string error;
    ASSERT_TRUE(parseManifest(
        manifestWithBundles("[" + bundle("_bundles\\\\one.bin", "15", "\"a.bin\",\"b.bin\"") + "," +
                            bundle("_bundles/two.bin", "30", "\"c.bin\"") + "]"),
        m, error))
        << error;
    ASSERT_EQ(m.bundles.size(), 2u);
    EXPECT_EQ(m.bundles[0].path, "_bundles/one.bin");
    EXPECT_EQ(m.bundles[0].size, 15u);
    EXPECT_EQ(m.bundles[0].sha256, kOtherHash);
    EXPECT_EQ(m.bundles[0].members, (std::vector<std::string>{"a.bin", "b.bin"}));
    // memberSizes holds each member's download size, so b.bin counts 5 for its lzma copy, and 10 +
    // 5 matches the bundle size 15.
    EXPECT_EQ(m.bundles[0].memberSizes, (std::vector<std::uint64_t>{10, 5}));
    EXPECT_EQ(m.bundles[1].members, (std::vector<std::string>{"c.bin"}));
    EXPECT_EQ(warnings(), 0);
}

TEST_F(ManifestBundles, AnyInvalidBundleDropsTheWholeListButNotTheManifest) {
    const std::string good = bundle("_bundles/one.bin", "15", "\"a.bin\",\"b.bin\"");
    // Each case is a bad second bundle beside the valid one. The size 31 fails because the
    // members' download sizes sum to 30. The last four fail for a missing members list, a missing
    // hash, a short hash and an entry that is not an object.
    const std::string cases[] = {
        bundle("_bundles/two.bin", "31", "\"c.bin\""),            // one byte over the sum
        bundle("_bundles/two.bin", "30", "\"d.bin\""),            // not a file of the list
        bundle("_bundles/two.bin", "60", "\"c.bin\",\"c.bin\""),  // member given twice
        bundle("_bundles/two.bin", "10", "\"a.bin\""),            // claimed by both bundles
        bundle("bundles/two.bin", "30", "\"c.bin\""),             // outside _bundles/
        bundle("_bundles/", "30", "\"c.bin\""),                   // no name after the prefix
        bundle("_bundles/../two.bin", "30", "\"c.bin\""),         // unsafe path
        bundle("_bundles/two.bin", "30", "\"C.bin\""),            // other letter case
        bundle("_bundles/two.bin", "0", ""),                      // empty
        bundle("_bundles/two.bin", "30", "\"c.bin\",7"),          // non-string member
        "{\"path\":\"_bundles/two.bin\",\"sha256\":\"" + kOtherHash + "\",\"size\":30}",
        "{\"path\":\"_bundles/two.bin\",\"size\":30,\"members\":[\"c.bin\"]}",
        "{\"path\":\"_bundles/two.bin\",\"sha256\":\"" + kOtherHash.substr(1) +
            "\",\"size\":30,\"members\":[\"c.bin\"]}",
        "\"_bundles/two.bin\"",
    };
    int expectedWarnings = 0;
    for (const std::string& second : cases) {
        Manifest m;
        std::string error;
        ASSERT_TRUE(parseManifest(manifestWithBundles("[" + good + "," + second + "]"), m, error))
            << second << ": " << error;
        // The files are still all read; only the bundles are dropped, with one more warning per
        // case.
        EXPECT_EQ(m.files.size(), 3u);
        EXPECT_TRUE(m.bundles.empty()) << second;
        EXPECT_EQ(warnings(), ++expectedWarnings) << second;
    }
}

// A bundle is staged under its own path beside the single files: names that would meet there
// (on a file system that folds letter case, too) drop the list.
TEST_F(ManifestBundles, BundlesThatWouldMeetAFileOrEachOtherInStagingDropTheList) {
    // Two files live under _bundles/, so a bundle path can collide with a file or with a folder of
    // one.
    const std::string files = entry("a.bin", "10") + "," + entry("_bundles/taken.bin", "20") + "," +
                              entry("_bundles/dir/f.bin", "30");
    const std::string forA = "\"a.bin\"";
    const std::string forTaken = "\"_bundles/taken.bin\"";
    struct Case {
        const char* name;
        std::string bundles;
        std::size_t accepted;
    };
    // Collisions are checked with letter case folded, and against the .qmtmp staging name of a
    // file and the .qmtmp.lzma staging name of its compressed copy.
    const Case cases[] = {
        {"distinct names",
         bundle("_bundles/one.bin", "10", forA) + "," + bundle("_bundles/two.bin", "20", forTaken),
         2},
        {"names that differ only in letter case",
         bundle("_bundles/One.bin", "10", forA) + "," + bundle("_bundles/one.BIN", "20", forTaken),
         0},
        {"the path of a file", bundle("_bundles/Taken.bin", "10", forA), 0},
        {"a folder of a file", bundle("_bundles/dir", "10", forA), 0},
        {"a folder of another bundle",
         bundle("_bundles/x", "10", forA) + "," + bundle("_bundles/x/y", "20", forTaken), 0},
        {"a file's staging name", bundle("_bundles/taken.bin.qmtmp", "10", forA), 0},
        {"a compressed copy's staging name", bundle("_bundles/taken.bin.qmtmp.lzma", "10", forA),
         0},
    };
    int expectedWarnings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manifest m;
        std::string error;
        ASSERT_TRUE(parseManifest(withFiles(files, ",\"bundles\":[" + c.bundles + "]"), m, error))
            << error;
        EXPECT_EQ(m.files.size(), 3u);
        EXPECT_EQ(m.bundles.size(), c.accepted);
        // A warning is written only when the list is dropped.
        expectedWarnings += c.accepted == 0 ? 1 : 0;
        EXPECT_EQ(warnings(), expectedWarnings);
    }
}

TEST_F(ManifestBundles, ABundleMayHoldUpTo64MiB) {
    // 64 MiB is 67108864 bytes; bigger.bin is one byte more.
    const std::string files = entry("big.bin", "67108864") + "," + entry("bigger.bin", "67108865");
    Manifest m;
    std::string error;
    ASSERT_TRUE(parseManifest(
        withFiles(files, ",\"bundles\":[" + bundle("_bundles/a", "67108864", "\"big.bin\"") + "]"),
        m, error));
    EXPECT_EQ(m.bundles.size(), 1u);
    // m is reused; the earlier bundle does not carry over because parsing resets the record.
    ASSERT_TRUE(parseManifest(
        withFiles(files,
                  ",\"bundles\":[" + bundle("_bundles/a", "67108865", "\"bigger.bin\"") + "]"),
        m, error));
    EXPECT_TRUE(m.bundles.empty());
    // Only the second parse, whose bundle exceeds the limit by one byte, logs the warning.
    EXPECT_EQ(warnings(), 1);
}

}  // namespace
}  // namespace qm
