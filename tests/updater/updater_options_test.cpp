// The updater's command-line rules and the paths it forms, called directly.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "updater/test_process.h"
#include "updater_options.h"
#include "updater_os.h"

namespace qm::updater {
namespace {

namespace fs = std::filesystem;

// Widens byte by byte, so this is right only for ASCII input.
NativeString native(const std::string& ascii) {
    return NativeString(ascii.begin(), ascii.end());
}

// Puts a program name first, because readOptions skips the first element, as the nameOnly case
// shows.
std::vector<NativeString> commandLine(const std::vector<std::string>& arguments) {
    std::vector<NativeString> result{QM_NATIVE("QuillmereUpdater")};
    for (const std::string& argument : arguments) {
        result.push_back(native(argument));
    }
    return result;
}

// Holds one native separator: '\\' on Windows and '/' elsewhere.
const NativeString kSep(1, static_cast<NativeChar>(fs::path::preferred_separator));

NativeString cwd() {
    return fs::current_path().native();
}
NativeString root() {
    // Returns the root of the current folder, such as "C:\" or "/", which already ends with a
    // separator.
    return fs::current_path().root_path().native();
}

TEST(UpdaterOptions, ReadsEveryOptionInAnyOrderAndLetterCase) {
    // The option names match in any letter case, the hash value comes back lowercased, and
    // relative paths become absolute under the current folder.
    const UpdaterOptions options = readOptions(commandLine(
        {"--SHA256", "ABCdef09", "--New", "staged/x.new", "--pid", "4242", "--Dir", "install"}));
    EXPECT_EQ(options.dir, cwd() + kSep + QM_NATIVE("install"));
    EXPECT_EQ(options.newPath, cwd() + kSep + QM_NATIVE("staged") + kSep + QM_NATIVE("x.new"));
    EXPECT_EQ(options.sha256, QM_NATIVE("abcdef09"));
    EXPECT_EQ(options.pid, 4242u);
}

TEST(UpdaterOptions, FirstMatchWinsAndTheLastArgumentHasNoValue) {
    const UpdaterOptions twice = readOptions(commandLine({"--pid", "7", "--PID", "9"}));
    EXPECT_EQ(twice.pid, 7u);

    // "--sha256" and "--dir" are last: a value would have to follow them.
    EXPECT_TRUE(readOptions(commandLine({"--pid", "5", "--sha256"})).sha256.empty());
    // A value-taking option given as the last argument counts as missing; nothing is read past the
    // end.
    EXPECT_TRUE(readOptions(commandLine({"--dir"})).dir.empty());
    // The program name itself is never read as an option.
    const std::vector<NativeString> nameOnly{QM_NATIVE("--pid"), QM_NATIVE("12")};
    // Here "--pid" stands in the program-name position and is skipped, so "12" is an unknown
    // argument and pid stays 0.
    EXPECT_EQ(readOptions(nameOnly).pid, 0u);
    // Unknown arguments are ignored, even between an option and the rest.
    EXPECT_EQ(readOptions(commandLine({"--verbose", "--pid", "3", "extra"})).pid, 3u);
}

// The cases follow a base-10 conversion: leading spaces are skipped, reading stops at the first
// non-digit ("12abc" gives 12, "0x10" stops at x and gives 0), and text with no digits gives 0.
TEST(UpdaterOptions, ProcessIdIsTheRuntimeDecimalConversion) {
    const struct {
        std::vector<std::string> arguments;
        unsigned long pid;
    } cases[] = {
        {{}, 0},
        {{"--pid", "0"}, 0},
        {{"--pid", "not a number"}, 0},
        {{"--pid", "12abc"}, 12},
        {{"--pid", "0x10"}, 0},
        {{"--pid", "  31"}, 31},
    };
    for (const auto& c : cases) {
        // The failure message names the value argument, or "(none)" for the empty case.
        EXPECT_EQ(readOptions(commandLine(c.arguments)).pid, c.pid)
            << (c.arguments.empty() ? "(none)" : c.arguments[1]);
    }
}

TEST(UpdaterOptions, FoldersAreAbsoluteWithoutTrailingSeparators) {
    const struct {
        NativeString input;
        NativeString expected;
    } cases[] = {
        {QM_NATIVE("a/./b/../c"), cwd() + kSep + QM_NATIVE("a") + kSep + QM_NATIVE("c")},
        {root() + QM_NATIVE("games") + kSep + QM_NATIVE("q") + kSep + kSep,
         root() + QM_NATIVE("games") + kSep + QM_NATIVE("q")},
        {root() + QM_NATIVE("games/q//"), root() + QM_NATIVE("games") + kSep + QM_NATIVE("q")},
        {root(), root()},
        {QM_NATIVE(""), QM_NATIVE("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderArgument(c.input), c.expected)
            << std::string(c.input.begin(), c.input.end());
    }
}

TEST(UpdaterOptions, OwnFolderIsTheFolderOfTheRunningProgram) {
    const std::string expected = qm::test::testProgramFolder();
    // Compared with samePath rather than string equality, so spellings that samePath treats as
    // equal do not fail the test.
    EXPECT_TRUE(
        samePath(ownFolder(), fs::path(std::u8string(expected.begin(), expected.end())).native()))
        << expected;
}

TEST(UpdaterPaths, FollowFromTheInstallFolderAndNeverDoubleASeparator) {
    const NativeString launcher =
        native(std::string("QuillmereLauncher") + qm::test::kExecutableSuffix);
    const NativeString install = root() + QM_NATIVE("Games") + kSep + QM_NATIVE("Q");
    const UpdaterPaths paths = updaterPaths(install);
    const NativeString state = install + kSep + QM_NATIVE("launcher") + kSep + QM_NATIVE("state");
    EXPECT_EQ(paths.launcherFolder, install + kSep + QM_NATIVE("launcher"));
    EXPECT_EQ(paths.stateFolder, state);
    EXPECT_EQ(paths.logFile, state + kSep + QM_NATIVE("updater.log"));
    EXPECT_EQ(paths.currentLauncher, install + kSep + launcher);
    EXPECT_EQ(paths.previousLauncher, state + kSep + launcher + QM_NATIVE(".old"));
    EXPECT_EQ(paths.stagedLauncher, state + kSep + launcher + QM_NATIVE(".new"));

    // An install folder that is a root keeps its one separator: the launcher spells the staged
    // path "C:\launcher\state\..." (or "/launcher/state/..."), so that is what must match.
    const UpdaterPaths atRoot = updaterPaths(root());
    // root() already ends with a separator, so the launcher follows it directly:
    // "/QuillmereLauncher", not "//QuillmereLauncher".
    EXPECT_EQ(atRoot.currentLauncher, root() + launcher);
    EXPECT_EQ(atRoot.stagedLauncher, root() + QM_NATIVE("launcher") + kSep + QM_NATIVE("state") +
                                         kSep + launcher + QM_NATIVE(".new"));
    // Passing the staged path through folderArgument must leave it naming the same file, or the
    // updater's check of --new would reject the launcher's path at a root.
    EXPECT_TRUE(samePath(atRoot.stagedLauncher, folderArgument(atRoot.stagedLauncher)));
}

}  // namespace
}  // namespace qm::updater
