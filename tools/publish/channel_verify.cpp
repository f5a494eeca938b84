/*
 * Checks a published channel the way its launchers would read it. Each problem is printed to the
 * output stream and counted by a Checker. verifyChannel reads version.json, then checks
 * manifest.json, launcher-manifest.json and the upcoming manifest in turn. Each checkManifest call
 * verifies the signature, channel and expiry, then every file, compressed copy, patch and bundle,
 * at its object and, where kept, at its legacy path; copies and patches are decoded with the
 * launcher's own decoders. Each checkManifest call resets objects_ and legacyPaths_, which steer
 * checkPayload and basePath for that manifest only, so manifests are checked one after another.
 * The release record and changelog come last, and the result is true only with no problems.
 */
#include "tools/publish/channel_verify.h"

#include "launcher/core/json.h"
#include "launcher/core/utc_time.h"
#include "launcher/patchnotes/changelog.h"
#include "launcher/update/lzma_decode.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_payload.h"
#include "launcher/update/version_info.h"
#include "launcher/update/zstd_decode.h"
#include "tools/publish/digest.h"
#include "tools/publish/object_store.h"
#include "tools/publish/release_record.h"
#include "tools/publish/signing.h"
#include "tools/publish/upcoming_stage.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

// The hash of the bytes a launcher downloads for the file: its LZMA copy when one exists,
// otherwise the file itself. Bundle members are compared against it.
std::string payloadHash(const ManifestFile& file) {
    return file.lzmaSize != 0 ? file.lzmaSha256 : file.sha256;
}

// Rebuilds a file from compressed data into `output`.
using Decoder = std::function<bool(const std::string& compressed, const std::string& output,
                                   std::string& error)>;

class Checker {
  public:
    Checker(const fs::path& channel, std::ostream& out) : channel_(channel), out_(out) {}

    void problem(const std::string& text) {
        out_ << "problem: " << text << "\n";
        ++problems_;
    }
    int problems() const { return problems_; }

    // False when the path is not a regular file. An empty file reads as true with empty text,
    // which checkSignature treats as unsigned.
    bool read(const fs::path& path, std::string& text) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return in.good() || in.eof();
    }

    // Checks a payload at each place a launcher may fetch it: its object when the manifest names
    // an objects folder, its legacy name (`legacy`, below the channel root) while the channel
    // keeps those. Returns a place that holds the right bytes, "" when none does.
    std::string checkPayload(const std::string& legacy, std::uint64_t size,
                             const std::string& sha256) {
        std::string good;
        // The object place is checked first and wins when both places hold the right bytes.
        if (!objects_.empty()) {
            const std::string object = objectPath(objects_, sha256);
            if (hashMatchesAt(object, size, sha256)) {
                good = object;
            }
        }
        if (!legacyPaths_) {
            return good;
        }
        std::error_code ec;
        // A legacy name linked to its object holds the same bytes: no need to read them twice.
        if (!good.empty() && fs::equivalent(channel_ / legacy, channel_ / good, ec)) {
            return good;
        }
        // The legacy copy is hashed even when the object was good, so a wrong legacy file is still
        // reported, but it becomes the answer only when the object failed. Example: the object is
        // good and an unlinked files/a is corrupt, so one problem is counted and the object path
        // is returned.
        if (hashMatchesAt(legacy, size, sha256) && good.empty()) {
            good = legacy;
        }
        return good;
    }

    // `relative` is below the channel root.
    bool hashMatchesAt(const std::string& relative, std::uint64_t size, const std::string& sha256) {
        const fs::path path = channel_ / relative;
        std::error_code ec;
        // Size is compared before hashing, so a truncated file is reported without being read;
        // each call counts at most one problem.
        const std::uint64_t actual = fs::file_size(path, ec);
        if (ec) {
            problem("missing: " + relative);
            return false;
        }
        if (actual != size) {
            problem("size " + std::to_string(actual) + " instead of " + std::to_string(size) +
                    ": " + relative);
            return false;
        }
        std::string hex;
        std::string error;
        if (!publish::sha256FileHex(path.string(), hex, error)) {
            problem(error);
            return false;
        }
        if (hex != sha256) {
            problem("SHA-256 does not match: " + relative);
            return false;
        }
        return true;
    }

    // The launcher's own decoder rebuilds the file from `relative` (below the channel root) in
    // a temporary folder; its hash must match.
    void checkDecodes(const ManifestFile& file, const std::string& relative,
                      const Decoder& decode) {
        std::error_code ec;
        // A random number in the temporary name keeps separate verifications from writing the same
        // file.
        std::random_device device;
        const fs::path decoded =
            fs::temp_directory_path(ec) / ("quillmere-verify-" + std::to_string(device()) + ".bin");
        std::string error;
        std::string hex;
        if (!decode((channel_ / relative).string(), decoded.string(), error)) {
            problem(relative + " does not decode: " + error);
        } else if (!publish::sha256FileHex(decoded.string(), hex, error) || hex != file.sha256) {
            problem(relative + " decodes to other bytes than the file");
        }
        // Removed whether the decode succeeded or not.
        fs::remove(decoded, ec);
    }

    void checkCopiesAndPatches(const ManifestFile& file, const Manifest& manifest) {
        const std::string body = "files/" + file.path;
        // A zero size means the manifest offers no such copy.
        if (file.lzmaSize != 0) {
            const std::string copy = checkPayload(body + ".lzma", file.lzmaSize, file.lzmaSha256);
            if (!copy.empty()) {
                // Decoded only from a place that held the right bytes; checkPayload has already
                // reported a bad copy.
                checkDecodes(
                    file, copy,
                    [&](const std::string& in, const std::string& out, std::string& error) {
                        return decodeLzmaFile(in, out, file.size, nullptr, error);
                    });
            }
        }
        if (file.zstdSize != 0) {
            const std::string copy = checkPayload(body + ".zst", file.zstdSize, file.zstdSha256);
            if (!copy.empty()) {
                checkDecodes(file, copy, zstdDecoder(file, std::string()));
            }
        }
        for (const ManifestPatch& patch : file.patches) {
            // patch.from is the hash of the version the patch applies to. The patch itself is
            // looked for at its object and its legacy name, like any payload.
            const std::string relative =
                checkPayload(patchPath(file.path, patch.from), patch.size, patch.sha256);
            if (relative.empty()) {
                continue;
            }
            // The patch decodes with the base file as its zstd reference, so a base must be found
            // in the channel or the patch cannot be checked.
            const std::string base = basePath(patch.from, manifest);
            if (base.empty()) {
                problem(relative + ": the channel keeps no file to patch from");
                continue;
            }
            checkDecodes(file, relative, zstdDecoder(file, base));
        }
    }

    // Captures file by reference: the decoder must run while that ManifestFile lives, as
    // checkCopiesAndPatches ensures by using it at once.
    static Decoder zstdDecoder(const ManifestFile& file, const std::string& reference) {
        return
            [&file, reference](const std::string& in, const std::string& out, std::string& error) {
                std::string hash;
                return decodeZstdFile(in, out, file.size, reference, nullptr, hash, error);
            };
    }

    // A file of the channel with that content: its object, one of the release's files, or a
    // version kept in delta/bases/ for patches.
    std::string basePath(const std::string& sha256, const Manifest& manifest) const {
        // Returns a path joined to the channel folder, unlike checkPayload's relative places,
        // because the result goes straight to the decoder. The search order is the object, then a
        // file of this manifest with that hash under files/, then delta/bases/; the result is
        // empty when none is found.
        std::error_code ec;
        if (!objects_.empty() && fs::is_regular_file(channel_ / objectPath(objects_, sha256), ec)) {
            return (channel_ / objectPath(objects_, sha256)).string();
        }
        for (const ManifestFile& other : manifest.files) {
            if (other.sha256 == sha256) {
                return (channel_ / "files" / other.path).string();
            }
        }
        const fs::path kept = channel_ / "delta" / "bases" / sha256;
        return fs::is_regular_file(kept, ec) ? kept.string() : std::string();
    }

    // A missing .sig is a problem. An empty one is a problem unless allowUnsigned is set, in which
    // case it is only noted. Otherwise any one of the public keys must verify the exact text read.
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
        // A channel mismatch is reported, but the expiry is still checked.
        if (manifest.versionInfo.channel != options.channel) {
            problem(name + " is for channel \"" + manifest.versionInfo.channel +
                    "\"; launchers of " + options.channel + " refuse it");
        }
        if (!manifest.expires) {
            return;
        }
        std::int64_t expires = 0;
        // Example: when nowUtcSeconds equals the parsed expiry, the manifest still passes with a
        // note; one second later it counts as expired. A manifest without expires passes silently.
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
    // A staged manifest (`staged`) is checked at its objects only: files/ and patches/ hold the
    // current release until it is made current.
    bool checkManifest(const std::string& name, const VerifyOptions& options, bool required,
                       Manifest& manifest, bool staged = false) {
        std::string text;
        // A missing optional manifest returns false without a problem; callers use false to skip
        // whatever depends on that manifest.
        if (!read(channel_ / name, text)) {
            if (required) {
                problem(name + " is missing");
            }
            return false;
        }
        // The signature is checked on the raw bytes before parsing, as they are served.
        checkSignature(name, text, options);
        std::string error;
        if (!parseManifest(text, manifest, error)) {
            problem(name + ": " + error);
            return false;
        }
        checkChannelAndExpiry(name, manifest, options);
        // From here on, checkPayload and basePath use this manifest's objects folder.
        objects_ = manifest.objects;
        std::error_code ec;
        // Legacy places are checked when there is no objects folder, since they are then the only
        // place, or for a current manifest when files/ exists. For a staged manifest they are
        // never checked, because files/ holds the current release.
        legacyPaths_ = objects_.empty() || (!staged && fs::is_directory(channel_ / "files", ec));
        if (staged && objects_.empty()) {
            problem(name + " names no objects folder; a staged release lies in objects only");
        }
        JsonValue raw;
        // A non-empty raw bundles array that parsed into no bundles means the parser dropped the
        // list, so it is reported.
        if (parseJson(text, raw) && raw.has("bundles") &&
            raw.at("bundles").type == JsonType::Array && !raw.at("bundles").elements.empty() &&
            manifest.bundles.empty()) {
            problem(name + ": the bundle list is invalid; launchers would ignore it");
        }
        for (const ManifestFile& file : manifest.files) {
            checkPayload("files/" + file.path, file.size, file.sha256);
            checkCopiesAndPatches(file, manifest);
        }
        for (const ManifestBundle& bundle : manifest.bundles) {
            checkBundle(bundle, manifest);
        }
        // True means the manifest was read and parsed, not that it had no problems.
        return true;
    }

    void checkBundle(const ManifestBundle& bundle, const Manifest& manifest) {
        const std::string place = checkPayload("files/" + bundle.path, bundle.size, bundle.sha256);
        if (place.empty()) {
            return;
        }
        std::string content;
        // Read whole into memory from whichever place held the right bytes.
        read(channel_ / place, content);
        std::uint64_t offset = 0;
        // Members lie back to back in list order, with memberSizes[i] belonging to members[i];
        // sizes 10 and 20 put the second member at bytes 10 to 29. A member name not among the
        // manifest's files is not checked, but it still advances the offset.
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

    // Each release the record lists can be read back from its manifests' objects, and the newest
    // is the one the channel serves.
    void checkReleaseRecord() {
        ReleaseRecord record;
        std::string error;
        if (!readReleaseRecord(channel_, record, error)) {
            problem(error);
            return;
        }
        const std::string name = kReleaseRecordName;
        for (const ReleaseRecordEntry& release : record) {
            // An empty hash is skipped; any other must be readable from its object and hash to its
            // own name.
            for (const std::string& hash : {release.manifest, release.launcherManifest}) {
                // Record objects are looked up in kObjectsFolder directly, not in objects_, which
                // still holds the folder of the last manifest checked.
                const std::string object = objectPath(kObjectsFolder, hash);
                std::string text;
                if (!hash.empty() && (!read(channel_ / object, text) || sha256Hex(text) != hash)) {
                    problem(name + ": a manifest of build " + std::to_string(release.build) +
                            " is not intact at " + object);
                }
            }
        }
        std::string current;
        const ReleaseRecordEntry* served = currentRelease(record);
        // Only the current entry is compared with the served manifest.json; this is skipped when
        // there is no current entry or manifest.json cannot be read.
        if (served && read(channel_ / "manifest.json", current) &&
            sha256Hex(current) != served->manifest) {
            problem(name + " does not name the channel's manifest.json as its newest release");
        }
        checkStagedRecord(record);
    }

    // The staged release keeps every entry text `release` needs, and its manifest is the
    // upcoming manifest launchers see.
    void checkStagedRecord(const ReleaseRecord& record) {
        const ReleaseRecordEntry* staged = stagedRelease(record);
        std::string upcoming;
        // The upcoming manifest and a staged entry must come together; either one without the
        // other is a problem.
        const bool shown = read(channel_ / kUpcomingManifestName, upcoming);
        if (!staged) {
            if (shown) {
                problem(std::string(kUpcomingManifestName) + " is there but " + kReleaseRecordName +
                        " names no staged release");
            }
            return;
        }
        const std::string what = "the staged build " + std::to_string(staged->build);
        if (!shown) {
            problem(what + " has no " + kUpcomingManifestName);
        }
        const auto manifest = staged->documents.find("manifest.json");
        if (manifest == staged->documents.end() || !staged->documents.count("version.json")) {
            problem(what + " keeps no manifest.json or version.json");
        } else if (shown && sha256Hex(upcoming) != manifest->second) {
            problem(std::string(kUpcomingManifestName) + " is not the manifest " + what + " keeps");
        }
        // Every kept text and base is hashed from its object file, including the kept bases that
        // release itself only checks for existence.
        for (const auto& [place, hash] : staged->documents) {
            const std::string object = objectPath(kObjectsFolder, hash);
            std::string hex;
            std::string error;
            if (!sha256FileHex((channel_ / object).string(), hex, error) || hex != hash) {
                problem(what + ": its " + place + " is not intact at " + object);
            }
        }
    }

  private:
    fs::path channel_;
    std::ostream& out_;
    // Counted by problem(); verifyChannel succeeds only while this stays zero.
    int problems_ = 0;
    std::string objects_;      // the manifest being checked: its objects folder, "" for none
    bool legacyPaths_ = true;  // and whether files/ and patches/ are to be checked
};

}  // namespace

bool verifyChannel(const VerifyOptions& options, std::ostream& out) {
    const fs::path channel = fs::path(options.outRoot) / options.channel;
    Checker checker(channel, out);
    std::error_code ec;
    // Without the channel folder nothing else can be checked, so this is the only early return.
    if (!fs::is_directory(channel, ec)) {
        checker.problem("no channel folder " + channel.string());
        return false;
    }
    std::string versionText;
    JsonValue version;
    VersionInfo info;
    // A bad version.json is counted, but checking goes on.
    if (!checker.read(channel / "version.json", versionText) || !parseJson(versionText, version) ||
        !parseVersionInfo(version, info)) {
        checker.problem("version.json is missing or not valid");
    }
    Manifest manifest;
    // The versions are compared only when manifest.json was read and parsed.
    if (checker.checkManifest("manifest.json", options, true, manifest) &&
        (manifest.versionInfo.version != info.version ||
         manifest.versionInfo.build != info.build)) {
        checker.problem("version.json and manifest.json name different versions");
    }
    Manifest launcherManifest;
    checker.checkManifest("launcher-manifest.json", options, false, launcherManifest);
    // A staged release is checked as launchers that pre-load it will see it.
    Manifest upcoming;
    // Checked as staged: only at its objects, with no legacy places.
    const bool staged =
        checker.checkManifest(kUpcomingManifestName, options, false, upcoming, true);
    // Example: with current build 41, an upcoming build of 41 or lower is a problem and 42 passes.
    if (staged && upcoming.versionInfo.build <= manifest.versionInfo.build) {
        checker.problem(std::string(kUpcomingManifestName) + " has build " +
                        std::to_string(upcoming.versionInfo.build) +
                        ", not above the current build; launchers ignore it");
    }
    checker.checkReleaseRecord();
    std::string changelog;
    // changelog.json is optional; it is a problem only when it exists and fails to parse.
    if (checker.read(channel / "changelog.json", changelog)) {
        ChangelogState state;
        std::string error;
        if (!parseChangelog(changelog, state, error)) {
            checker.problem("changelog.json: " + error);
        }
    }
    // The summary counts come from manifest.json and, when one was checked, the upcoming manifest.
    if (checker.problems() == 0) {
        out << "Channel " << options.channel << " verified: " << manifest.files.size() << " files, "
            << manifest.bundles.size() << " bundles\n";
        if (staged) {
            out << "Staged build " << upcoming.versionInfo.build
                << " verified: " << upcoming.files.size() << " files, " << upcoming.bundles.size()
                << " bundles\n";
        }
        return true;
    }
    out << checker.problems() << " problem(s) found in " << channel.string() << "\n";
    return false;
}

}  // namespace qm::publish
