/*
 * Tests the path helpers for normalizing and displaying relative paths, judging whether a relative
 * path is acceptable, deciding which paths and folders are protected, joining, finding the install
 * folder, and checking that a path lies strictly inside a folder. kWindows and
 * os::kPathsIgnoreCase pick the expected results for the platform's separator and case rule, so
 * each platform runs only its own table. The later tests create real folders in a temporary
 * directory to check behaviour on disk.
 */
#include "launcher/core/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm {
namespace {

// A backslash separator marks a Windows build, which selects the tables with drive letters.
const bool kWindows = os::kPathSeparator == '\\';

TEST(NormalizeRelativePath, TurnsBackslashesAndDropsLeadingDotSlashes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Backslashes become slashes first, then each leading "./" is dropped, so ".\\.\\a" gives "a".
    // Only one slash goes with each dot, so ".//a" keeps "/a". An inner "./", a lone "." and ".."
    // stay.
    const Case cases[] = {
        {".\\.\\a", "a"}, {"./", ""}, {"a/./b", "a/./b"}, {"bin\\Q.exe", "bin/Q.exe"},
        {"././x/", "x/"}, {".", "."}, {"../a", "../a"},   {"Dir/FILE", "Dir/FILE"},
        {".//a", "/a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeRelativePath(c.in), c.out) << c.in;
    }
}

// Messages and log lines show paths as the player's system writes them; the bytes of a name
// stay as they are.
TEST(DisplayPath, UsesThePlatformsSeparator) {
    struct Case {
        const char* in;
        const char* windows;
        const char* posix;
    };
    // Only the separator changes and the bytes of names stay. On POSIX a backslash in a name is
    // left as it is.
    const Case cases[] = {
        {"data/maps/m\xC3\xBChle.pak", "data\\maps\\m\xC3\xBChle.pak",
         "data/maps/m\xC3\xBChle.pak"},
        {"a.dat", "a.dat", "a.dat"},
        {"C:/Games/Q/", "C:\\Games\\Q\\", "C:/Games/Q/"},
        {"dir\\x", "dir\\x", "dir\\x"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayPath(c.in), kWindows ? c.windows : c.posix) << c.in;
    }
}

TEST(IsSafeRelativePath, AcceptsOrdinaryGameFiles) {
    // Names that merely start with a device word (com10, console, nul_backup) pass. So do a
    // leading "./", dot-files, backslash separators, inner spaces and 400 characters.
    const std::string cases[] = {
        "Quillmere.exe",
        "bin/Quillmere.exe",
        "bin\\Quillmere.exe",
        "./bin/x.dat",
        ".config/a.txt",
        "com10.txt",
        "console.txt",
        "nul_backup",
        "a b/c d.txt",
        "\xC3\xBC"
        "ber/\xE2\x82\xAC.dat",
        "x..y/z",
        std::string(400, 'a'),
    };
    for (const std::string& path : cases) {
        EXPECT_TRUE(isSafeRelativePath(path)) << path;
    }
}

TEST(IsSafeRelativePath, RefusesEscapesDevicesAndOddNames) {
    // Refused are: an empty path or one over 400 characters, absolute or drive paths, any ".." or
    // later "." segment, and empty segments. Also refused are names ending in a dot or space, the
    // characters : | * ? < > ", control bytes including NUL, and device names in any case, with an
    // extension or as a folder.
    const std::string cases[] = {
        "",
        std::string(401, 'a'),
        "/etc/passwd",
        "\\x",
        "C:/x",
        "../x",
        "a/../../x",
        "a/./b",
        "a/.",
        "./",
        "a//b",
        "a/",
        "name.",
        "dir /x",
        "file:stream",
        "a|b",
        "a*b",
        "a?b",
        "a<b",
        "a>b",
        "a\"b",
        "a\tb",
        std::string("a\0b", 3),
        "CON",
        "con.txt",
        "Com1.log",
        "bin/lpt9/x",
        "aux",
        "PRN.tar.gz",
    };
    for (const std::string& path : cases) {
        EXPECT_FALSE(isSafeRelativePath(path)) << path;
    }
}

TEST(IsProtectedPath, CoversPlayerDataAndLauncherState) {
    struct Case {
        const char* path;
        bool isProtected;
    };
    // Matching ignores case and accepts backslashes and a leading "./". Named entries count only
    // at top level, so "bin/launcher.json" and "launcher/statefile" are not protected. Extensions
    // such as .qmg and .pkx protect a file in any folder.
    const Case cases[] = {
        {"Launcher.JSON", true},       {".\\launcher\\state\\hashcache.txt", true},
        {"characterdata/x.bin", true}, {"saves/slot.QMG", true},
        {"version.json", true},        {"AutoMap/region.dat", true},
        {"temp/x.qmtmp", true},        {"packs/a.PKX", true},
        {"launcher/statefile", false}, {"automap", false},
        {"bin/launcher.json", false},  {"Quillmere.exe", false},
        {"data/qmg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isProtectedPath(c.path), c.isProtected) << c.path;
    }
}

TEST(IsProtectedFolder, CoversProtectedFoldersAndTheFoldersThatHoldThem) {
    struct Case {
        const char* folder;
        bool isProtected;
    };
    // A folder counts if it is protected itself, lies under a protected folder, or holds one:
    // "launcher" holds the state folder and "old.pkx" has a protected extension. "data/automap" is
    // not at top level.
    const Case cases[] = {
        {"automap", true},        {"CharacterData", true},        {"launcher", true},
        {"launcher/state", true}, {"launcher/state/cache", true}, {"old.pkx", true},
        {"data", false},          {"launcher/plugins", false},    {"launch", false},
        {"data/automap", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isProtectedFolder(c.folder), c.isProtected) << c.folder;
    }
}

TEST(JoinPath, NormalisesWithTheNativeSeparator) {
    struct Case {
        const char* base;
        const char* second;
        const char* joined;
    };
    // On Windows, a drive path as the second part replaces the base, a rooted path keeps only the
    // base's drive, and ".", ".." and doubled separators are resolved.
    const std::vector<Case> windowsCases = {
        {"C:\\Games\\Q", "bin/x.dat", "C:\\Games\\Q\\bin\\x.dat"},
        {"C:\\Games\\Q\\", "a//b/./c", "C:\\Games\\Q\\a\\b\\c"},
        {"C:\\Games\\Q", "bin/../x.dat", "C:\\Games\\Q\\x.dat"},
        {"C:\\Games\\Q", "D:\\other\\y", "D:\\other\\y"},
        {"C:\\Games\\Q", "\\rooted", "C:\\rooted"},
    };
    // On POSIX, an absolute second part replaces the base, and ".", ".." and doubled slashes are
    // resolved the same way.
    const std::vector<Case> posixCases = {
        {"/games/q", "bin/x.dat", "/games/q/bin/x.dat"},
        {"/games/q/", "a//b/./c", "/games/q/a/b/c"},
        {"/games/q", "bin/../x.dat", "/games/q/x.dat"},
        {"/games/q", "/etc/y", "/etc/y"},
        // A backslash is an ordinary file-name character here.
        {"/games/q", "a\\b", "/games/q/a\\b"},
    };
    for (const Case& c : kWindows ? windowsCases : posixCases) {
        EXPECT_EQ(joinPath(c.base, c.second), c.joined) << c.base << " + " << c.second;
    }
}

TEST(InstallFolder, IsTheExecutablesFolderWithTrailingSeparator) {
    struct Case {
        const char* executable;
        const char* folder;
    };
    // The result keeps the trailing separator; a bare file name or an empty path gives an empty
    // string.
    const std::vector<Case> windowsCases = {
        {"D:\\Q\\QuillmereLauncher.exe", "D:\\Q\\"},
        {"C:\\Games\\Quillmere\\QuillmereLauncher.exe", "C:\\Games\\Quillmere\\"},
        {"D:\\QuillmereLauncher.exe", "D:\\"},
        {"QuillmereLauncher.exe", ""},
        {"", ""},
    };
    const std::vector<Case> posixCases = {
        {"/opt/q/QuillmereLauncher", "/opt/q/"},
        {"/QuillmereLauncher", "/"},
        {"QuillmereLauncher", ""},
        {"", ""},
    };
    for (const Case& c : kWindows ? windowsCases : posixCases) {
        EXPECT_EQ(installFolderOf(c.executable), c.folder) << c.executable;
    }
    // The running test binary's own folder must be non-empty, end in the separator and be a prefix
    // of its executable path.
    const std::string own = installFolder();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), os::kPathSeparator);
    EXPECT_EQ(executablePath().rfind(own, 0), 0u) << own;
}

TEST(IsStrictlyInside, FollowsThePlatformsCaseRule) {
    struct Case {
        const char* folder;
        const char* path;
        bool inside;
    };
    // On Windows, case is ignored and "/" works as a separator. The folder itself is not inside,
    // with or without a trailing separator, and "C:\\Game" does not contain "C:\\Game2". ".." is
    // resolved before comparing.
    const std::vector<Case> windowsCases = {
        {"C:\\Games\\Quillmere\\", "c:\\games\\QUILLMERE\\bin\\x.exe", true},
        {"C:\\Games\\Quillmere\\", "C:\\Games\\Quillmere\\", false},
        {"C:\\Games\\Quillmere\\", "C:\\Games\\Quillmere", false},
        {"C:\\Game", "C:\\Game2\\x", false},
        {"C:\\Games\\Quillmere", "C:/Games/Quillmere/a/b.txt", true},
        {"C:\\Games\\Quillmere", "C:\\Games\\Quillmere\\..\\other.txt", false},
        {"C:\\Games\\Quillmere", "C:\\Games\\Quillmere\\a\\..\\..\\Quillmere2\\x", false},
    };
    const std::vector<Case> posixCases = {
        {"/games/quillmere/", "/games/quillmere/bin/x", true},
        {"/games/Quillmere/", "/games/QUILLMERE/bin/x", false},
        {"/games/quillmere/", "/games/quillmere/", false},
        {"/games/quillmere", "/games/quillmere", false},
        {"/game", "/game2/x", false},
        {"/games/quillmere", "/games/quillmere/../other", false},
        {"/games/quillmere", "/games/quillmere/a/../../quillmere2/x", false},
        // A backslash does not separate folders here: "quillmere\\x" is a sibling file.
        {"/games/quillmere", "/games/quillmere\\x", false},
        {"/", "/x", true},
    };
    for (const Case& c : os::kPathsIgnoreCase ? windowsCases : posixCases) {
        EXPECT_EQ(isStrictlyInside(c.folder, c.path), c.inside) << c.folder << " | " << c.path;
    }
}

// With real folders, an existing subfolder, a not-yet-existing file under one, and the root inside
// its parent all count. A ".." route into a sibling, a sibling with the same prefix, and the root
// itself do not.
TEST(IsStrictlyInside, ResolvesExistingFoldersOnDisk) {
    test::TempDir dir;
    const std::string root = dir.file("install");
    ASSERT_TRUE(ensureDirectory(dir.file("install/bin")));
    ASSERT_TRUE(ensureDirectory(dir.file("install2")));
    EXPECT_TRUE(isStrictlyInside(dir.folder(), root));
    EXPECT_TRUE(isStrictlyInside(root, dir.file("install/bin/new.dat")));
    EXPECT_TRUE(isStrictlyInside(root + os::kPathSeparator, dir.file("install/bin")));
    EXPECT_FALSE(isStrictlyInside(root, dir.file("install2/x")));
    EXPECT_FALSE(isStrictlyInside(root, dir.file("install/bin/../../install2/x")));
    EXPECT_FALSE(isStrictlyInside(root, root));
}

// The entry is judged by the folder it sits in, so the subfolder bin counts while the root itself
// and routes leading out do not.
TEST(IsEntryStrictlyInside, JudgesTheEntryByItsFolder) {
    test::TempDir dir;
    const std::string root = dir.file("install");
    ASSERT_TRUE(ensureDirectory(dir.file("install/bin")));
    EXPECT_TRUE(isEntryStrictlyInside(root, dir.file("install/bin/new.dat")));
    EXPECT_TRUE(isEntryStrictlyInside(root, dir.file("install/bin")));
    EXPECT_FALSE(isEntryStrictlyInside(root, root));
    EXPECT_FALSE(isEntryStrictlyInside(root, dir.file("install/bin/../../x")));
    EXPECT_FALSE(isEntryStrictlyInside(root, dir.file("install2/x")));
}

// ensureDirectory creates nested folders and succeeds again on an existing one, but fails where a
// file stands or under one. ensureParentDirectory creates only the parent. removePathTree removes
// a whole tree or a single file and reports success for a path that never existed.
TEST(Folders, EnsureAndRemove) {
    test::TempDir dir;
    const std::string nested = dir.file("a/b/c");
    EXPECT_TRUE(ensureDirectory(nested));
    EXPECT_TRUE(ensureDirectory(nested));  // existing folder
    test::writeText(dir.file("plain"), "x");
    EXPECT_FALSE(ensureDirectory(dir.file("plain")));
    EXPECT_FALSE(ensureDirectory(dir.file("plain/sub")));

    EXPECT_TRUE(ensureParentDirectory(dir.file("p/q/file.txt")));
    EXPECT_TRUE(test::fileExists(dir.file("p/q")));
    EXPECT_FALSE(test::fileExists(dir.file("p/q/file.txt")));
    // A bare file name has no parent to create, so the call succeeds and writes nothing into the
    // working folder.
    EXPECT_TRUE(ensureParentDirectory("file-without-parent.txt"));
    EXPECT_FALSE(test::fileExists("file-without-parent.txt"));
    EXPECT_FALSE(ensureParentDirectory(dir.file("plain/file.txt")));

    test::writeText(dir.file("a/b/c/deep.txt"), "x");
    EXPECT_TRUE(removePathTree(dir.file("a")));
    EXPECT_FALSE(test::fileExists(dir.file("a")));
    EXPECT_TRUE(removePathTree(dir.file("plain")));
    EXPECT_FALSE(test::fileExists(dir.file("plain")));
    EXPECT_TRUE(removePathTree(dir.file("never-there")));
}

}  // namespace
}  // namespace qm
