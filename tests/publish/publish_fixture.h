/*
 * Gives tests of the publish tool a temporary folder with a game folder and an output root whose
 * "stable" channel the tool builds into. run calls the tool's entry point in-process with captured
 * output and error streams, so a test reads exit code and text from one ToolRun. buildArgs
 * assembles a build command that passes the development key and a fixed --generated-at value, and
 * writeGame fills a game folder with mixed content. snapshot and entriesIn let tests compare
 * folders before and after a command.
 */
#pragma once
// A game folder, an output root and a way to run the tool as its command line would.

#include "support/test_support.h"
#include "tools/publish/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qm::test {

struct ToolRun {
    // Starts at -1 rather than 0, so a ToolRun the tool never filled does not read as success.
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string developmentKeyPath() {
    return std::string(QM_SOURCE_DIR) + "/keys/development-and-tests-only/update-signing-key.pem";
}

class PublishTest : public ::testing::Test {
  public:
    TempDir dir;

    std::string game() const { return dir.file("game"); }
    std::string root() const { return dir.file("out"); }
    std::string channel() const { return dir.file("out/stable"); }

    static ToolRun run(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        ToolRun result;
        // The streams are local to this call, so out and err hold only this run's text.
        result.code = qm::publish::runPublishTool(args, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    std::vector<std::string> buildArgs(const std::string& gameDir, const std::string& outRoot,
                                       const std::string& version = "1.2.0",
                                       const std::string& build = "42") const {
        // Tests that build unsigned erase elements 11 and 12 (--key and its path), so these
        // positions must not shift.
        return {"build",
                "--game",
                gameDir,
                "--out",
                outRoot,
                "--channel",
                "stable",
                "--version",
                version,
                "--build",
                build,
                "--key",
                developmentKeyPath(),
                "--generated-at",
                "2026-01-02T03:04:05Z"};
    }

    // Mixed content: compressible text, random bytes, small files for bundles, an empty file.
    void writeGame(const std::string& folder) const {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text += "line " + std::to_string(i % 97) + " of the quillmere data\n";
        }
        writeText(folder + "/data/text.txt", text);
        std::string noise;
        unsigned state = 12345;
        for (int i = 0; i < 150000; ++i) {
            // A linear congruential step from a fixed seed gives the same bytes on every run; each
            // byte is the state's top eight bits.
            state = state * 1103515245u + 12345u;
            noise.push_back(static_cast<char>(state >> 24));
        }
        writeText(folder + "/data/noise.bin", noise);
        for (int i = 0; i < 6; ++i) {
            // Sizes run 100, 600, ... 2600 bytes, each file repeating one letter from 'a' upward.
            writeText(folder + "/small/s" + std::to_string(i) + ".txt",
                      std::string(100 + i * 500, 'a' + i));
        }
        writeText(folder + "/empty.dat", "");
        writeText(folder + "/Quillmere", "#!/bin/sh\necho game\n");
        std::filesystem::permissions(folder + "/Quillmere", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }

    // How many entries `folder` holds directly: a command that failed must leave no staging
    // folder beside the channel.
    static std::size_t entriesIn(const std::string& folder) {
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            (void)entry;
            ++entries;
        }
        return entries;
    }

    // Every file below `folder` with its bytes, by relative path.
    static std::map<std::string, std::string> snapshot(const std::string& folder) {
        std::map<std::string, std::string> files;
        std::error_code ec;
        // With an error_code, a missing folder yields an empty map instead of throwing, and any
        // later error ends the walk.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) {
                // Keys use '/' on every platform, matching paths such as
                // "stable/files/data/text.txt.zst".
                files[std::filesystem::relative(it->path(), folder).generic_string()] =
                    readText(it->path().string());
            }
        }
        return files;
    }
};

}  // namespace qm::test
