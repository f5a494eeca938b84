// The release tool's reading of its inputs: the game folder, the launcher folder, the channel
// already published (its manifest.json) and the changelog. The input is a list of sections, each
// starting with a line "@@ KIND [NAME]" and holding the bytes up to the next such line:
//   @@ game PATH      a file of the game folder      @@ launcher NAME   a file of the launcher
//   folder
//   @@ previous       the published manifest.json    @@ changelog       the changelog file
//   @@ version TEXT   the --version text             @@ maintenance     the maintenance message
// A build either fails with a message and leaves the published channel as it was, or writes a
// channel that a launcher accepts and that holds exactly the game: its manifest parses with the
// launcher's own parser and lists every publishable file of the folder with its size and SHA-256
// (and nothing else), its removed list names only paths of the previous manifest that are gone
// and may be removed, its version.json reads back the header, its changelog is the file's bytes,
// and the release tool's own verify finds no problem in it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "launcher/build_settings.h"
#include "launcher/core/json.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest.h"
#include "launcher/update/version_info.h"
#include "tools/publish/channel_builder.h"
#include "tools/publish/channel_verify.h"
#include "tools/publish/source_scan.h"

namespace fs = std::filesystem;

namespace {

using qm::fuzz::printable;

struct Inputs {
    std::map<std::string, std::string> game;  // path -> bytes
    std::map<std::string, std::string> launcher;
    std::optional<std::string> previous;
    std::optional<std::string> changelog;
    std::string version = "1.0.0";
    std::optional<std::string> maintenance;
};

Inputs readSections(const std::string& input) {
    Inputs inputs;
    std::string* content = nullptr;
    std::size_t at = input.starts_with("@@ ") ? 0 : input.find("\n@@ ");
    while (at != std::string::npos) {
        const std::size_t start = input[at] == '\n' ? at + 1 : at;
        const std::size_t lineEnd = input.find('\n', start);
        const std::string header = input.substr(
            start + 3, lineEnd == std::string::npos ? std::string::npos : lineEnd - start - 3);
        const std::size_t next =
            lineEnd == std::string::npos ? std::string::npos : input.find("\n@@ ", lineEnd);
        const std::string body =
            lineEnd == std::string::npos
                ? std::string()
                : input.substr(lineEnd + 1,
                               next == std::string::npos ? std::string::npos : next - lineEnd - 1);
        const std::size_t space = header.find(' ');
        const std::string kind = header.substr(0, space);
        const std::string name = space == std::string::npos ? "" : header.substr(space + 1);
        content = nullptr;
        if (kind == "game") {
            content = &inputs.game[name];
        } else if (kind == "launcher") {
            content = &inputs.launcher[name];
        } else if (kind == "previous") {
            content = &inputs.previous.emplace();
        } else if (kind == "changelog") {
            content = &inputs.changelog.emplace();
        } else if (kind == "maintenance") {
            content = &inputs.maintenance.emplace();
        } else if (kind == "version") {
            inputs.version = name;
        }
        if (content != nullptr) {
            *content = body;
        }
        at = next;
    }
    return inputs;
}

// Makes the file when the name is one a folder can hold; false when it cannot be made.
bool makeFile(const fs::path& folder, const std::string& relative, const std::string& bytes) {
    if (relative.empty() || relative.find('\0') != std::string::npos || relative[0] == '/') {
        return false;
    }
    const fs::path path = (folder / relative).lexically_normal();
    const std::string text = path.string();
    if (!text.starts_with(folder.string() + "/") || text.back() == '/') {
        return false;
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec || fs::exists(fs::symlink_status(path, ec))) {
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The game files the harness made, by the path the folder scan gives them.
std::map<std::string, std::string> madeFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files[it->path().lexically_relative(folder).generic_string()] = readAll(it->path());
        }
    }
    return files;
}

bool publishable(const std::string& path) {
    return !qm::isProtectedPath(path) && !qm::publish::isLauncherProgramName(path);
}

void checkManifest(const fs::path& channel, const std::map<std::string, std::string>& game,
                   const std::vector<std::string>& previousPaths, const Inputs& inputs) {
    qm::Manifest manifest;
    std::string error;
    const std::string text = readAll(channel / "manifest.json");
    FUZZ_CHECK(qm::parseManifest(text, manifest, error),
               "a launcher refuses the published manifest (" + error + "): " + printable(text));
    std::map<std::string, const qm::ManifestFile*> listed;
    for (const qm::ManifestFile& file : manifest.files) {
        listed[file.path] = &file;
        const auto made = game.find(file.path);
        FUZZ_CHECK(made != game.end(),
                   "published a file that is not in the game: " + printable(file.path));
        std::string hash;
        qm::sha256Hex(made->second, hash);
        FUZZ_CHECK(file.size == made->second.size() && file.sha256 == hash,
                   "size or hash of " + printable(file.path));
    }
    for (const auto& [path, bytes] : game) {
        FUZZ_CHECK(!publishable(path) || listed.count(path) == 1,
                   "left out the game file " + printable(path));
    }
    for (const std::string& path : manifest.removed) {
        bool wasListed = false;
        for (const std::string& previous : previousPaths) {
            wasListed = wasListed || qm::normalizeRelativePath(previous) == path;
        }
        bool stays = false;
        for (const auto& [kept, file] : listed) {
            stays = stays || qm::asciiLower(kept) == qm::asciiLower(path);
        }
        FUZZ_CHECK(wasListed && !stays && !qm::isProtectedPath(path), "removes " + printable(path));
    }
    FUZZ_CHECK(manifest.versionInfo.version == inputs.version && manifest.versionInfo.build == 1 &&
                   manifest.versionInfo.channel == "stable",
               "the manifest header reads back otherwise: " + printable(text));
}

void checkVersionDocument(const fs::path& channel, const Inputs& inputs) {
    const std::string text = readAll(channel / "version.json");
    qm::JsonValue document;
    qm::VersionInfo info;
    FUZZ_CHECK(qm::parseJson(text, document) && qm::parseVersionInfo(document, info),
               "a launcher refuses the published version.json: " + printable(text));
    // A launcher shows the service's texts without control characters (a line break becomes a
    // space).
    FUZZ_CHECK(
        info.version == qm::sanitizedServiceText(inputs.version) && info.build == 1 &&
            info.channel == "stable" && info.maintenance == inputs.maintenance.has_value() &&
            info.maintenanceMessage == qm::sanitizedServiceText(inputs.maintenance.value_or("")),
        "version.json reads back otherwise: " + printable(text));
}

std::vector<std::string> pathsOf(const std::string& manifestText) {
    std::vector<std::string> paths;
    qm::JsonValue root;
    if (qm::parseJson(manifestText, root) && root.has("files") &&
        root.at("files").type == qm::JsonType::Array) {
        for (const qm::JsonValue& entry : root.at("files").elements) {
            if (entry.hasString("path")) {
                paths.push_back(entry.at("path").text);
            }
        }
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qm::fuzz::ScratchFolder scratch("publish");
    const Inputs inputs = readSections(std::string(reinterpret_cast<const char*>(data), size));
    scratch.empty();
    const fs::path root = scratch.path();
    fs::create_directories(root / "game");
    for (const auto& [path, bytes] : inputs.game) {
        makeFile(root / "game", path, bytes);
    }
    for (const auto& [name, bytes] : inputs.launcher) {
        if (name.find('/') == std::string::npos) {
            makeFile(root / "launcher", name, bytes);
        }
    }
    const fs::path channel = root / "out" / "stable";
    if (inputs.previous) {
        scratch.write("out/stable/manifest.json", *inputs.previous);
    }
    qm::publish::BuildOptions options;
    options.gameDir = (root / "game").string();
    options.outRoot = (root / "out").string();
    options.channel = "stable";
    options.version = inputs.version;
    options.build = 1;
    options.unsignedOutput = true;
    options.generatedAt = "2024-01-01T00:00:00Z";
    options.maintenanceMessage = inputs.maintenance;
    if (!inputs.launcher.empty()) {
        options.launcherDir = (root / "launcher").string();
    }
    if (inputs.changelog) {
        options.changelogPath = scratch.write("changelog.json", *inputs.changelog);
    }

    const std::map<std::string, std::string> game = madeFiles(root / "game");
    std::ostringstream out;
    std::ostringstream warnings;
    std::string error;
    if (!qm::publish::buildChannel(options, out, warnings, error)) {
        FUZZ_CHECK(!error.empty(), "a build failed without a message");
        FUZZ_CHECK(!inputs.previous || readAll(channel / "manifest.json") == *inputs.previous,
                   "a failed build (" + error + ") changed the published channel");
        return 0;
    }
    checkManifest(channel, game,
                  inputs.previous ? pathsOf(*inputs.previous) : std::vector<std::string>(), inputs);
    checkVersionDocument(channel, inputs);
    FUZZ_CHECK(!inputs.changelog || readAll(channel / "changelog.json") == *inputs.changelog,
               "changelog.json differs from the changelog file");
    qm::publish::VerifyOptions verify;
    verify.outRoot = options.outRoot;
    verify.channel = "stable";
    verify.publicKeys.assign(qm::build::kUpdateSigningKeys.begin(),
                             qm::build::kUpdateSigningKeys.end());
    verify.allowUnsigned = true;
    std::ostringstream report;
    FUZZ_CHECK(qm::publish::verifyChannel(verify, report),
               "verify finds problems in the new channel:\n" + report.str());
    return 0;
}
