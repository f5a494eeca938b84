#include "tools/publish/channel_verify.h"

#include "launcher/core/json.h"
#include "launcher/core/utc_time.h"
#include "launcher/patchnotes/changelog.h"
#include "launcher/update/lzma_decode.h"
#include "launcher/update/manifest.h"
#include "launcher/update/version_info.h"
#include "tools/publish/digest.h"
#include "tools/publish/signing.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

std::string payloadHash(const ManifestFile& file) {
    return file.lzmaSize != 0 ? file.lzmaSha256 : file.sha256;
}

class Checker {
  public:
    Checker(const fs::path& channel, std::ostream& out) : channel_(channel), out_(out) {}

    void problem(const std::string& text) {
        out_ << "problem: " << text << "\n";
        ++problems_;
    }
    int problems() const { return problems_; }

    bool read(const fs::path& path, std::string& text) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return in.good() || in.eof();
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
        if (!publish::sha256FileHex(path.string(), hex, error)) {
            problem(error);
            return false;
        }
        if (hex != sha256) {
            problem("SHA-256 does not match: files/" + relative);
            return false;
        }
        return true;
    }

    // The launcher's own decoder rebuilds the file in a temporary folder; its hash must match.
    void checkCompressedCopy(const ManifestFile& file) {
        const std::string lzmaPath = (channel_ / "files" / (file.path + ".lzma")).string();
        std::error_code ec;
        std::random_device device;
        const fs::path decoded =
            fs::temp_directory_path(ec) / ("quillmere-verify-" + std::to_string(device()) + ".bin");
        std::string error;
        std::string hex;
        if (!decodeLzmaFile(lzmaPath, decoded.string(), file.size, nullptr, error)) {
            problem("files/" + file.path + ".lzma does not decode: " + error);
        } else if (!publish::sha256FileHex(decoded.string(), hex, error) || hex != file.sha256) {
            problem("files/" + file.path + ".lzma decodes to other bytes than the file");
        }
        fs::remove(decoded, ec);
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
        if (!verifiedByAnyKey(options.publicKeys, document, signature)) {
            problem(name + ".sig does not verify with " +
                    (options.publicKeys.size() == 1 ? "the public key" : "any of the public keys"));
        }
    }

    // Launchers of this channel refuse a manifest of another channel, and one past its expiry.
    void checkChannelAndExpiry(const std::string& name, const Manifest& manifest,
                               const VerifyOptions& options) {
        if (manifest.versionInfo.channel != options.channel) {
            problem(name + " is for channel \"" + manifest.versionInfo.channel +
                    "\"; launchers of " + options.channel + " refuse it");
        }
        if (!manifest.expires) {
            return;
        }
        std::int64_t expires = 0;
        if (!parseUtcTimestamp(*manifest.expires, expires)) {
            problem(name + ": expires \"" + *manifest.expires +
                    "\" is not of the form YYYY-MM-DDTHH:MM:SSZ");
        } else if (options.nowUtcSeconds > expires) {
            problem(name + " expired on " + *manifest.expires + "; refresh the channel");
        } else {
            out_ << "note: " << name << " expires on " << *manifest.expires << "\n";
        }
    }

    // The manifest as a launcher reads it, then every file, compressed copy and bundle it names.
    bool checkManifest(const std::string& name, const VerifyOptions& options, bool required,
                       Manifest& manifest) {
        std::string text;
        if (!read(channel_ / name, text)) {
            if (required) {
                problem(name + " is missing");
            }
            return false;
        }
        checkSignature(name, text, options);
        std::string error;
        if (!parseManifest(text, manifest, error)) {
            problem(name + ": " + error);
            return false;
        }
        checkChannelAndExpiry(name, manifest, options);
        JsonValue raw;
        if (parseJson(text, raw) && raw.has("bundles") &&
            raw.at("bundles").type == JsonType::Array && !raw.at("bundles").elements.empty() &&
            manifest.bundles.empty()) {
            problem(name + ": the bundle list is invalid; launchers would ignore it");
        }
        for (const ManifestFile& file : manifest.files) {
            hashMatches(file.path, file.size, file.sha256);
            if (file.lzmaSize != 0 &&
                hashMatches(file.path + ".lzma", file.lzmaSize, file.lzmaSha256)) {
                checkCompressedCopy(file);
            }
        }
        for (const ManifestBundle& bundle : manifest.bundles) {
            checkBundle(bundle, manifest);
        }
        return true;
    }

    void checkBundle(const ManifestBundle& bundle, const Manifest& manifest) {
        if (!hashMatches(bundle.path, bundle.size, bundle.sha256)) {
            return;
        }
        std::string content;
        read(channel_ / "files" / bundle.path, content);
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < bundle.members.size(); ++i) {
            for (const ManifestFile& file : manifest.files) {
                if (file.path == bundle.members[i] &&
                    sha256Hex(content.substr(offset, bundle.memberSizes[i])) != payloadHash(file)) {
                    problem("bundle " + bundle.path + ": member " + file.path +
                            " is not its download payload");
                }
            }
            offset += bundle.memberSizes[i];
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
    VersionInfo info;
    if (!checker.read(channel / "version.json", versionText) || !parseJson(versionText, version) ||
        !parseVersionInfo(version, info)) {
        checker.problem("version.json is missing or not valid");
    }
    Manifest manifest;
    if (checker.checkManifest("manifest.json", options, true, manifest) &&
        (manifest.versionInfo.version != info.version ||
         manifest.versionInfo.build != info.build)) {
        checker.problem("version.json and manifest.json name different versions");
    }
    Manifest launcherManifest;
    checker.checkManifest("launcher-manifest.json", options, false, launcherManifest);
    std::string changelog;
    if (checker.read(channel / "changelog.json", changelog)) {
        ChangelogState state;
        std::string error;
        if (!parseChangelog(changelog, state, error)) {
            checker.problem("changelog.json: " + error);
        }
    }
    if (checker.problems() == 0) {
        out << "Channel " << options.channel << " verified: " << manifest.files.size() << " files, "
            << manifest.bundles.size() << " bundles\n";
        return true;
    }
    out << checker.problems() << " problem(s) found in " << channel.string() << "\n";
    return false;
}

}  // namespace qm::publish
