/*
 * Tests the on-disk hash cache end to end. Keys fold to lowercase with forward slashes and no
 * leading "./". A file loads only under the exact "QMHASHCACHE 1" header, and malformed lines are
 * skipped one by one. Saved entries reload unchanged, and rememberHash sets the changed flag only
 * when an entry's content differs. loadText is the shared loading path: it writes the text to a
 * temporary file and loads it into a cache whose flag was preset, so each test also checks that
 * loading clears the flag. findHash is always given already-folded keys, because it does not
 * normalise them itself.
 */
#include "launcher/update/hash_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace qm {
namespace {

// Two distinct well-formed hashes of 64 lowercase hex digits; every entry line carries one as its
// third field.
const std::string kHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kOtherHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

HashCache loadText(const test::TempDir& dir, const std::string& text) {
    const std::string path = dir.file("hashcache.txt");
    test::writeText(path, text);
    HashCache cache;
    // Presetting the flag to true is what lets the check below prove that loadHashCache resets it,
    // rather than merely never setting it.
    cache.changed = true;
    loadHashCache(cache, path);
    EXPECT_FALSE(cache.changed);
    return cache;
}

TEST(HashCacheKey, FoldsCaseAndNormalisesThePath) {
    // The same file written two ways gives one key, so a lookup does not depend on separator or
    // case.
    EXPECT_EQ(hashCacheKey("Data\\Map.pkx"), "data/map.pkx");
    EXPECT_EQ(hashCacheKey("./data/map.pkx"), "data/map.pkx");
}

TEST(LoadHashCache, ReadsWellFormedLinesAndSkipsTheRest) {
    test::TempDir dir;
    // Fields are size, last write time, hash and key, separated by tabs; the loader stores the key
    // folded, which is why the lookup below succeeds only under "data/file.bin".
    const std::string good = "1234\t5678\t" + kHash + "\tData/File.bin\n";
    // Each line after the good one breaks one rule: a missing field, an empty key, a size of 21
    // digits or beyond 64 bits, a sign or a leading blank, an empty time, an uppercase hash or one
    // digit short. A blank line sits in the middle. The line whose key holds a tab ends in CRLF,
    // and the final line has no newline at all.
    const std::string text =
        "QMHASHCACHE 10\n" + good + "1\t2\t" + kHash +
        "\n"  // three fields
        "1\t2\t" +
        kHash +
        "\t\n"  // empty key
        "123456789012345678901\t2\t" +
        kHash +
        "\tlong.bin\n"  // 21-digit size
        "99999999999999999999\t2\t" +
        kHash +
        "\tbeyond64.bin\n"  // more than 64 bits
        "+1\t2\t" +
        kHash +
        "\tplus.bin\n"  // sign
        " 1\t2\t" +
        kHash +
        "\tblank.bin\n"  // blank
        "1\t\t" +
        kHash +
        "\tnotime.bin\n"  // empty time
        "1\t2\tBA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\tupper.bin\n"
        "1\t2\t" +
        kHash.substr(1) +
        "\tshort.bin\n"
        "\n"
        "7\t8\t" +
        kOtherHash +
        "\ttab\tin key\r\n"
        "1\t1\t" +
        kHash +
        "\tdup.bin\n"
        "2\t2\t" +
        kOtherHash +
        "\tDUP.bin\n"
        "18446744073709551615\t0\t" +
        kHash + "\tmax.bin";
    const HashCache cache = loadText(dir, text);
    // The four survivors are data/file.bin, the key with the tab, dup.bin and max.bin.
    EXPECT_EQ(cache.entries.size(), 4u);

    const auto file = findHash(cache, "data/file.bin");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size, 1234u);
    EXPECT_EQ(file->lastWriteTime, 5678u);
    EXPECT_EQ(file->sha256, kHash);
    EXPECT_FALSE(findHash(cache, "Data/File.bin").has_value());

    // Only the first three tabs split the fields, so the key keeps its inner tab, and the CR of
    // the CRLF ending is not part of it.
    const auto tab = findHash(cache, "tab\tin key");
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(tab->size, 7u);

    // The later of two lines with the same key wins.
    const auto dup = findHash(cache, "dup.bin");
    ASSERT_TRUE(dup.has_value());
    EXPECT_EQ(dup->size, 2u);
    EXPECT_EQ(dup->sha256, kOtherHash);

    // 18446744073709551615 is the largest unsigned 64-bit value, so it is accepted while
    // 99999999999999999999 is rejected; this unterminated last line still counts.
    const auto max = findHash(cache, "max.bin");
    ASSERT_TRUE(max.has_value());
    EXPECT_EQ(max->size, 18446744073709551615u);
}

TEST(LoadHashCache, IgnoresFilesWithoutTheHeader) {
    test::TempDir dir;
    const std::string line = "1\t2\t" + kHash + "\ta.bin\n";
    // Only version 1 is read: version 2, a header without a version, no header and an empty file
    // all load nothing, while a CRLF after the header is accepted.
    EXPECT_TRUE(loadText(dir, "QMHASHCACHE 2\n" + line).entries.empty());
    EXPECT_TRUE(loadText(dir, "QMHASHCACHE\n" + line).entries.empty());
    EXPECT_TRUE(loadText(dir, line).entries.empty());
    EXPECT_TRUE(loadText(dir, "").entries.empty());
    EXPECT_EQ(loadText(dir, "QMHASHCACHE 1\r\n" + line).entries.size(), 1u);

    // A missing file empties whatever the cache held before, so no stale entries survive a failed
    // load.
    HashCache cache;
    cache.entries["x"] = HashCacheEntry{1, 2, kHash};
    loadHashCache(cache, dir.file("missing.txt"));
    EXPECT_TRUE(cache.entries.empty());
}

// A damaged or hostile file of many lines that are not entries must not cost memory for the
// lines: the table grows with the entries read.
TEST(LoadHashCache, MemoryFollowsTheEntriesNotTheLines) {
    test::TempDir dir;
    const std::string entry = "1\t2\t" + kHash + "\tkept.bin\n";
    const std::string junk(200000, '\n');
    const std::string malformed = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text += "x\ty\tz\tw\n";
        }
        return text;
    }();
    struct Case {
        const char* what;
        std::string body;
        std::size_t entries;
    };
    const Case cases[] = {
        {"blank lines", junk, 0},
        {"malformed lines", malformed, 0},
        {"one entry among blank lines", junk + entry + junk, 1},
    };
    for (const Case& c : cases) {
        const HashCache cache = loadText(dir, "QMHASHCACHE 1\n" + c.body);
        EXPECT_EQ(cache.entries.size(), c.entries) << c.what;
        // A bucket count below 1000 would fail if the loader reserved room for each line it read
        // instead of each entry it kept.
        EXPECT_LT(cache.entries.bucket_count(), 1000u) << c.what;
    }
}

TEST(SaveHashCache, RoundTripsEveryEntry) {
    test::TempDir dir;
    const std::string path = dir.file("state/hashcache.txt");
    HashCache cache;
    // An empty cache still writes the header line alone.
    ASSERT_TRUE(saveHashCache(cache, path));
    EXPECT_EQ(test::readText(path), "QMHASHCACHE 1\n");

    // The key is saved folded, as the line searched for below shows.
    rememberHash(cache, "Data\\Map.pkx", 1048576, 133475328000000000u, kHash);
    rememberHash(cache, "music/theme.ogg", 0, 0, kOtherHash);
    // A key containing a tab and the largest size both have to survive the round trip through the
    // loader's rules.
    rememberHash(cache, "odd\tname.bin", 18446744073709551615u, 1, kHash);
    ASSERT_TRUE(saveHashCache(cache, path));
    EXPECT_TRUE(cache.changed);  // saving leaves the flag to the caller

    const std::string text = test::readText(path);
    // rfind at position 0 checks that the text starts with the header.
    EXPECT_EQ(text.rfind("QMHASHCACHE 1\n", 0), 0u);
    EXPECT_NE(text.find("1048576\t133475328000000000\t" + kHash + "\tdata/map.pkx\n"),
              std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    HashCache loaded;
    loadHashCache(loaded, path);
    ASSERT_EQ(loaded.entries.size(), cache.entries.size());
    // Each remembered entry is looked up under its stored key, which is already folded.
    for (const auto& [key, entry] : cache.entries) {
        const auto found = findHash(loaded, key);
        ASSERT_TRUE(found.has_value()) << key;
        EXPECT_EQ(found->size, entry.size);
        EXPECT_EQ(found->lastWriteTime, entry.lastWriteTime);
        EXPECT_EQ(found->sha256, entry.sha256);
    }
}

TEST(RememberHash, SetsChangedOnlyWhenSomethingDiffers) {
    HashCache cache;
    rememberHash(cache, "a.bin", 10, 20, kHash);
    EXPECT_TRUE(cache.changed);

    cache.changed = false;
    // A key differing only in case, with the same size, time and hash, is the same entry, so
    // nothing is marked changed.
    rememberHash(cache, "A.BIN", 10, 20, kHash);
    EXPECT_FALSE(cache.changed);

    // A new time replaces the entry in place rather than adding a second one.
    rememberHash(cache, "a.bin", 10, 21, kHash);
    EXPECT_TRUE(cache.changed);
    EXPECT_EQ(findHash(cache, "a.bin")->lastWriteTime, 21u);
    EXPECT_EQ(cache.entries.size(), 1u);

    cache.changed = false;
    // forgetHash reports whether an entry was removed, so the second call finds nothing; neither
    // call set the flag here.
    EXPECT_TRUE(forgetHash(cache, "a.bin"));
    EXPECT_FALSE(forgetHash(cache, "a.bin"));
    EXPECT_FALSE(cache.changed);
    EXPECT_TRUE(cache.entries.empty());
}

}  // namespace
}  // namespace qm
