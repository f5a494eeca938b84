#include "tools/publish/channel_verify.h"

#include "launcher/core/json.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/patchnotes/changelog.h"
#include "tools/publish/digest.h"
#include "tools/publish/lzma_check.h"
#include "tools/publish/signing.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

struct FileRecord {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t lzmaSize = 0;
    std::string lzmaSha256;
};

class Checker {
  public:
    Checker(const fs::path& channel, std::ostream& out) : channel_(channel), out_(out) {}

    void problem(const std::string& text) {
        out_ << "problem: " << text << "\n";
        ++problems_;
    }
    int problems() const { return problems_; }

    bool read(const fs::path& path, std::string& text) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    }

    bool hashMatches(const std::string& relative, std::uint64_t size, const std::string& sha256) {
        const fs::path path = channel_ / "files" / relative;
        std::error_code ec;
        const std::uint64_t actual = fs::file_size(path, ec);
        if (ec) {
            problem("missing: files/" + relative);
            return false;
        }
        if (actual != size) {
            problem("size " + std::to_string(actual) + " instead of " + std::to_string(size) +
                    ": files/" + relative);
            return false;
        }
        std::string hex;
        std::string error;
        if (!sha256FileHex(path.string(), hex, error)) {
            problem(error);
            return false;
        }
        if (hex != sha256) {
            problem("SHA-256 does not match: files/" + relative);
            return false;
        }
        return true;
    }

    void checkSignature(const std::string& name, const std::string& document,
                        const VerifyOptions& options) {
        std::string signature;
        if (!read(channel_ / (name + ".sig"), signature)) {
            problem(name + ".sig is missing");
            return;
        }
        if (signature.empty()) {
            if (!options.allowUnsigned) {
                problem(name + " is unsigned (empty " + name + ".sig)");
            } else {
                out_ << "note: " << name << " is unsigned\n";
            }
            return;
        }
        if (!verifyDocumentSignature(options.publicKey, document, signature)) {
            problem(name + ".sig does not verify with the public key");
        }
    }

    // Reads a manifest's files and bundles; checks each file, its compressed copy and the bundles.
    void checkManifest(const std::string& name, const VerifyOptions& options, bool required,
                       std::map<std::string, FileRecord>* filesOut) {
        std::string text;
        if (!read(channel_ / name, text)) {
            if (required) {
                problem(name + " is missing");
            }
            return;
        }
        checkSignature(name, text, options);
        JsonValue root;
        if (!parseJson(text, root) || root.type != JsonType::Object || !root.has("files") ||
            root.at("files").type != JsonType::Array || root.at("files").elements.empty()) {
            problem(name + " is not a valid manifest");
            return;
        }
        std::map<std::string, FileRecord> files;
        std::set<std::string> lowerPaths;
        for (const JsonValue& entry : root.at("files").elements) {
            FileRecord file;
            file.path = entry.stringOr("path", "");
            file.sha256 = entry.stringOr("sha256", "");
            const bool sizeOk = entry.has("size") && entry.at("size").type == JsonType::Number &&
                                entry.at("size").number >= 0 && entry.at("size").number <= 1e12;
            if (!isSafeRelativePath(file.path) || normalizeRelativePath(file.path) != file.path) {
                problem(name + ": unsafe path " + file.path);
                continue;
            }
            if (!sizeOk || file.sha256.size() != 64) {
                problem(name + ": bad hash or size for " + file.path);
                continue;
            }
            if (!lowerPaths.insert(asciiLower(file.path)).second) {
                problem(name + ": duplicate path " + file.path);
                continue;
            }
            file.size = static_cast<std::uint64_t>(entry.at("size").number);
            if (const JsonValue* lzma = objectMember(entry, "lzma")) {
                file.lzmaSha256 = lzma->stringOr("sha256", "");
                file.lzmaSize = lzma->has("size") && lzma->at("size").type == JsonType::Number
                                    ? static_cast<std::uint64_t>(lzma->at("size").number)
                                    : 0;
            }
            hashMatches(file.path, file.size, file.sha256);
            if (file.lzmaSize != 0 &&
                hashMatches(file.path + ".lzma", file.lzmaSize, file.lzmaSha256)) {
                std::string decoded;
                std::string error;
                const std::string lzmaPath = (channel_ / "files" / (file.path + ".lzma")).string();
                if (!decodedSha256(lzmaPath, file.size, decoded, error)) {
                    problem("files/" + file.path + ".lzma does not decode: " + error);
                } else if (decoded != file.sha256) {
                    problem("files/" + file.path + ".lzma decodes to other bytes than the file");
                }
            }
            files[file.path] = file;
        }
        checkBundles(name, root, files);
        if (filesOut) {
            *filesOut = std::move(files);
        }
    }

    void checkBundles(const std::string& name, const JsonValue& root,
                      const std::map<std::string, FileRecord>& files) {
        if (!root.has("bundles") || root.at("bundles").type != JsonType::Array) {
            return;
        }
        std::set<std::string> claimed;
        for (const JsonValue& bundle : root.at("bundles").elements) {
            const std::string path = bundle.stringOr("path", "");
            if (path.rfind("_bundles/", 0) != 0 || path.size() <= 9 || !isSafeRelativePath(path) ||
                !bundle.has("members") || bundle.at("members").type != JsonType::Array) {
                problem(name + ": invalid bundle entry " + path);
                continue;
            }
            std::string content;
            if (!read(channel_ / "files" / path, content)) {
                problem("missing: files/" + path);
                continue;
            }
            const double size = bundle.has("size") && bundle.at("size").type == JsonType::Number
                                    ? bundle.at("size").number
                                    : -1;
            if (size <= 0 || size > 67108864.0 || static_cast<double>(content.size()) != size) {
                problem("bundle size does not match: files/" + path);
            }
            if (sha256Hex(content) != bundle.stringOr("sha256", "")) {
                problem("bundle SHA-256 does not match: files/" + path);
            }
            std::uint64_t offset = 0;
            for (const JsonValue& member : bundle.at("members").elements) {
                const auto found =
                    member.type == JsonType::String ? files.find(member.text) : files.end();
                if (found == files.end() || !claimed.insert(member.text).second) {
                    problem(name + ": bundle " + path + " names an unknown or repeated member " +
                            member.text);
                    break;
                }
                const FileRecord& file = found->second;
                const std::uint64_t memberSize = file.lzmaSize != 0 ? file.lzmaSize : file.size;
                const std::string expected = file.lzmaSize != 0 ? file.lzmaSha256 : file.sha256;
                if (offset + memberSize > content.size() ||
                    sha256Hex(content.substr(offset, memberSize)) != expected) {
                    problem("bundle " + path + ": member " + file.path +
                            " is not its download payload");
                }
                offset += memberSize;
            }
            if (offset != content.size()) {
                problem("bundle " + path + ": the member sizes do not add up to the bundle's size");
            }
        }
    }

  private:
    fs::path channel_;
    std::ostream& out_;
    int problems_ = 0;
};

}  // namespace

bool verifyChannel(const VerifyOptions& options, std::ostream& out) {
    const fs::path channel = fs::path(options.outRoot) / options.channel;
    Checker checker(channel, out);
    std::error_code ec;
    if (!fs::is_directory(channel, ec)) {
        checker.problem("no channel folder " + channel.string());
        return false;
    }
    std::string versionText;
    JsonValue version;
    if (!checker.read(channel / "version.json", versionText) || !parseJson(versionText, version) ||
        !version.hasString("version")) {
        checker.problem("version.json is missing or not valid");
    }
    std::map<std::string, FileRecord> files;
    checker.checkManifest("manifest.json", options, true, &files);
    checker.checkManifest("launcher-manifest.json", options, false, nullptr);
    std::string manifestText;
    JsonValue manifest;
    if (checker.read(channel / "manifest.json", manifestText) &&
        parseJson(manifestText, manifest) && version.type == JsonType::Object &&
        (manifest.stringOr("version", "") != version.stringOr("version", "") ||
         manifest.intOr("build", 0) != version.intOr("build", 0))) {
        checker.problem("version.json and manifest.json name different versions");
    }
    std::string changelog;
    if (checker.read(channel / "changelog.json", changelog)) {
        ChangelogState state;
        std::string error;
        if (!parseChangelog(changelog, state, error)) {
            checker.problem("changelog.json: " + error);
        }
    }
    if (checker.problems() == 0) {
        out << "Channel " << options.channel << " verified: " << files.size() << " files\n";
        return true;
    }
    out << checker.problems() << " problem(s) found in " << channel.string() << "\n";
    return false;
}

}  // namespace qm::publish
