#include "launcher/core/command_line.h"

#include <gtest/gtest.h>

#include "launcher/platform/system.h"

namespace qm {
namespace {

const char* const kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(CommandLineTest, QuotesTheProgramAndOnlyTheArgumentsMarkedAsPaths) {
    struct Case {
        const char* application;
        std::vector<ProgramArgument> arguments;
        std::string expected;
    };
    const Case cases[] = {
        // The game client: the quoted application name and nothing else.
        {"C:\\Games\\Quillmere\\Quillmere.exe", {}, "\"C:\\Games\\Quillmere\\Quillmere.exe\""},
        {"D:\\My Games\\Quillmere.exe", {}, "\"D:\\My Games\\Quillmere.exe\""},
        // The updater hand-over: paths quoted, the process id and the hash bare.
        {"C:\\Program Files\\Quillmere\\QuillmereUpdater.exe",
         {{"--dir"},
          {"C:\\Program Files\\Quillmere", true},
          {"--pid"},
          {"4242"},
          {"--new"},
          {"C:\\Program Files\\Quillmere\\launcher\\state\\QuillmereLauncher.exe.new", true},
          {"--sha256"},
          {kHash}},
         std::string("\"C:\\Program Files\\Quillmere\\QuillmereUpdater.exe\" --dir "
                     "\"C:\\Program Files\\Quillmere\" --pid 4242 --new "
                     "\"C:\\Program Files\\Quillmere\\launcher\\state\\QuillmereLauncher.exe.new\""
                     " --sha256 ") +
             kHash},
        // A drive-root folder argument keeps its backslash, doubled before the closing quotation
        // mark so that the updater reads E:\ and not E:" followed by the rest of the line.
        {"E:\\QuillmereUpdater.exe",
         {{"--dir"}, {"E:\\", true}, {"--pid"}, {"7"}},
         "\"E:\\QuillmereUpdater.exe\" --dir \"E:\\\\\" --pid 7"},
        {"E:\\QuillmereUpdater.exe",
         {{"--dir"}, {"E:\\Games\\Q\\\\", true}},
         "\"E:\\QuillmereUpdater.exe\" --dir \"E:\\Games\\Q\\\\\\\\\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildCommandLine(c.application, c.arguments), c.expected) << c.application;
    }
}

TEST(CommandLineTest, TrimsTrailingSeparatorsButKeepsTheRoot) {
    struct Case {
        const char* folder;
        const char* windows;
        const char* posix;
    };
    const Case cases[] = {
        {"C:\\Games\\Quillmere\\", "C:\\Games\\Quillmere", "C:\\Games\\Quillmere\\"},
        {"C:\\Games\\Quillmere\\/\\", "C:\\Games\\Quillmere", "C:\\Games\\Quillmere\\/\\"},
        {"C:\\", "C:\\", "C:\\"},
        {"C:\\\\", "C:\\", "C:\\\\"},
        {"C:/", "C:/", "C:"},
        {"/opt/quillmere//", "/opt/quillmere", "/opt/quillmere"},
        {"/", "/", "/"},
        {"//", "//", "/"},
        {"game", "game", "game"},
        {"", "", ""},
    };
    const bool windows = os::kPathSeparator == '\\';
    for (const Case& c : cases) {
        EXPECT_EQ(trimFolderSeparators(c.folder), windows ? c.windows : c.posix) << c.folder;
    }
}

}  // namespace
}  // namespace qm
