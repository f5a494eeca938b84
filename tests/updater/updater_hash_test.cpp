// The updater's SHA-256 of a file, against known answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "updater_os.h"

namespace qm::updater {
namespace {

// Builds the path from UTF-8 bytes through u8string, so that non-ASCII names decode the same way
// on every platform, and returns the native string that sha256FileHex takes.
NativeString nativePath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

TEST(UpdaterHash, HashesFilesAcrossBlocksAndFailsOnWhatCannotBeRead) {
    qm::test::TempDir dir;
    qm::test::writeText(dir.file("abc.txt"), "abc");
    std::string large;
    // Writes 2 MiB plus 5 bytes so that the data spans several read blocks and ends in a partial
    // one. Counting modulo 251 keeps the pattern from lining up with power-of-two block sizes.
    for (std::size_t i = 0; i < 2 * 1'048'576 + 5; ++i) {
        large += static_cast<char>(i % 251);
    }
    qm::test::writeText(dir.file("large.bin"), large);
    qm::test::writeText(dir.file("empty.bin"), "");

    const struct {
        std::string name;
        bool ok;
        std::string hex;
    } cases[] = {
        {"abc.txt", true, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"large.bin", true, "0044055b55bfc09c6930ac1b8058f74a520b410193a83b8619911304325377a6"},
        {"empty.bin", true, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"missing.bin", false, ""},
        {"", false, ""},  // the folder itself
    };
    for (const auto& c : cases) {
        std::string hex;
        // An empty name selects the folder itself, which cannot be read as a file, so hashing it
        // must fail.
        const std::string path = c.name.empty() ? dir.path() : dir.file(c.name);
        EXPECT_EQ(sha256FileHex(nativePath(path), hex), c.ok) << c.name;
        // hex is compared only on success; nothing here says what it holds after a failure.
        if (c.ok) {
            EXPECT_EQ(hex, c.hex) << c.name;
        }
    }
}

}  // namespace
}  // namespace qm::updater
