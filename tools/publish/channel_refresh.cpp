/*
 * Refreshes a published channel by building a full copy of it in a hidden staging folder beside
 * it, then swapping that copy in. Every file except the two manifests, their signatures and the
 * release record is hard-linked or copied into the copy. Each manifest that exists is checked
 * against the trusted keys, given the new generatedAt and expires, signed again, written and
 * stored as an object. The release record then gets an entry for the current build naming the new
 * manifest objects. The record is written last, just before the swap.
 */
#include "tools/publish/channel_refresh.h"

#include "launcher/core/json.h"
#include "launcher/update/manifest.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/object_store.h"
#include "tools/publish/release_record.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

// Only these two are signed again; an upcoming manifest, if the channel has one, is linked like
// any other file.
constexpr const char* kManifestNames[] = {"manifest.json", "launcher-manifest.json"};

// The documents a refresh writes anew rather than links (a link would change the live copy).
bool isRewrittenDocument(const fs::path& relative) {
    // The generic form of the relative path is compared, so only documents at the channel root
    // match; a manifest.json inside a subfolder is linked like any other file.
    const std::string name = relative.generic_string();
    if (name == kReleaseRecordName) {
        return true;
    }
    for (const char* manifest : kManifestNames) {
        if (name == manifest || name == std::string(manifest) + ".sig") {
            return true;
        }
    }
    return false;
}

// The channel's manifest `name` with the new times, signed again. `present` is false when the
// (optional) document does not exist.
bool resign(const fs::path& channel, const std::string& name, const std::vector<PublicKey>& trusted,
            const SigningKey& key, const std::string& generatedAt, const std::string& expires,
            bool& present, std::string& text, std::string& signature, std::string& error) {
    std::error_code ec;
    // A missing optional document is not an error: the caller sees present false, with an empty
    // text and signature, and stores no object for it.
    present = fs::exists(channel / name, ec);
    if (!present) {
        return true;
    }
    std::string current;
    std::string currentSignature;
    if (!readWhole(channel / name, current, error)) {
        return false;
    }
    if (!readWhole(channel / (name + ".sig"), currentSignature, error)) {
        // The read error is replaced: without a signature there is nothing to verify, so an
        // unsigned channel is refused rather than signed for the first time.
        error = name + ".sig cannot be read; only a signed channel can be refreshed";
        return false;
    }
    if (!verifiedByAnyKey(trusted, current, currentSignature)) {
        error = name +
                ".sig does not verify with the signing key or a --public-key; a manifest "
                "this service did not sign is never signed again";
        return false;
    }
    Manifest manifest;
    JsonValue root;
    // parseManifest only checks that the text is a manifest; the JsonValue tree is what gets
    // edited, so members the Manifest type does not carry are kept.
    if (!parseManifest(current, manifest, error) || !parseJson(current, root)) {
        error = name + " is not a valid manifest: " + error;
        return false;
    }
    // Only these two members change; each is created as a string if it was missing.
    root.members["generatedAt"].type = JsonType::String;
    root.members["generatedAt"].text = generatedAt;
    root.members["expires"].type = JsonType::String;
    root.members["expires"].text = expires;
    text = toJsonText(root);
    // The signature covers the serialized text exactly as it will be written, so the caller must
    // write `text` unchanged.
    return key.signDocument(text, signature, error);
}

// The channel's tree below `staging`, every file hard-linked (copied where links are not
// possible) except the manifests and the release record, which are written new.
bool linkChannel(const fs::path& channel, const fs::path& staging, std::string& error) {
    std::error_code ec;
    // Iterator errors land in ec and end the loop; the check after the loop tells a failed walk
    // from a finished one, while errors in the body return at once.
    for (auto it = fs::recursive_directory_iterator(channel, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(channel);
        const fs::path copy = staging / relative;
        // Nothing is placed for these here; refreshChannel writes each one into the staging folder
        // afterwards.
        if (isRewrittenDocument(relative)) {
            continue;
        }
        if (it->is_directory(ec)) {
            fs::create_directories(copy, ec);
        } else {
            // A hard link shares the live file's bytes without copying them; if linking fails, the
            // file is copied instead, with symlinks kept as links.
            fs::create_hard_link(it->path(), copy, ec);
            if (ec) {
                ec.clear();
                fs::copy(it->path(), copy, fs::copy_options::copy_symlinks, ec);
            }
        }
        if (ec) {
            error = "cannot link " + it->path().string() + " into " + copy.string() + ": " +
                    ec.message();
            return false;
        }
    }
    if (ec) {
        error = "cannot read " + channel.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool refreshChannel(const RefreshOptions& options, std::ostream& out, std::string& error) {
    if (!validChannelName(options.channel, error)) {
        return false;
    }
    const fs::path root(options.outRoot);
    const fs::path channel = root / options.channel;
    std::error_code ec;
    // Only the presence of manifest.json marks a published channel; the launcher manifest is
    // optional.
    if (!fs::is_regular_file(channel / "manifest.json", ec)) {
        error = "no published channel at " + channel.string() + " (manifest.json is missing)";
        return false;
    }
    SigningKey key;
    if (!loadSigningKey(options.keyPath, key, error)) {
        return false;
    }
    // The trusted keys are the --public-key keys plus the signing key's own, so a channel signed
    // by a previous key can be signed again with the new one.
    std::vector<PublicKey> trusted = options.previousKeys;
    PublicKey own{};
    parsePublicKeyHex(key.publicKeyHex(), own);
    trusted.push_back(own);

    const std::string generatedAt = resolveGeneratedAt(options.generatedAt);
    std::string expires;
    // expires is counted from generatedAt, not from the clock, so the two times stay consistent.
    if (!expiryAfter(generatedAt, options.expiresInDays, expires, error)) {
        return false;
    }

    // The staging folder gets a dot name and a unique suffix under the output root, so it sits
    // beside the channel and runs do not collide.
    StagingFolder staging(root / ("." + options.channel + ".refreshing-" + uniqueSuffix()));
    fs::create_directories(staging.path(), ec);
    if (ec) {
        error = "cannot create " + staging.path().string() + ": " + ec.message();
        return false;
    }
    ReleaseRecord record;
    // The record is read from the live channel before anything is staged; a failure here leaves
    // the channel untouched.
    if (!readReleaseRecord(channel, record, error)) {
        return false;
    }
    // Linked first: a manifest text that is already an object keeps that object.
    if (!linkChannel(channel, staging.path(), error)) {
        return false;
    }
    ObjectStore objects(staging.path());
    std::vector<std::string> hashes;
    ReleaseRecordEntry release;
    // Each name adds exactly one entry to hashes, in kManifestNames order, and a missing manifest
    // adds an empty one. So hashes[0] and hashes[1] below always exist; with no
    // launcher-manifest.json, hashes is {hash of manifest.json, ""}.
    for (const char* name : kManifestNames) {
        bool present = false;
        std::string text;
        std::string signature;
        if (!resign(channel, name, trusted, key, generatedAt, expires, present, text, signature,
                    error)) {
            return false;
        }
        std::string sha256;
        if (present &&
            (!writeWhole(staging.path() / name, text, error) ||
             !writeWhole(staging.path() / (std::string(name) + ".sig"), signature, error) ||
             !objects.storeText(text, sha256, error))) {
            return false;
        }
        hashes.push_back(sha256);
        JsonValue root;
        // Only the first name, manifest.json, supplies the build and version of the release entry.
        if (hashes.size() == 1 && parseJson(text, root)) {
            release.build = root.intOr("build", 0);
            release.version = root.stringOr("version", "");
        }
    }
    // The record follows: the current release now reads back from the new texts.
    release.manifest = hashes[0];
    release.launcherManifest = hashes[1];
    release.generatedAt = generatedAt;
    // The entry carries the new manifest hashes and generatedAt. The record file is written only
    // after every manifest, signature and object is in place, and the staging folder is swapped in
    // after that.
    recordRelease(record, release);
    if (!writeWhole(staging.path() / kReleaseRecordName, releaseRecordText(record), error) ||
        !staging.swapInto(channel, error)) {
        return false;
    }
    out << "Channel " << options.channel << " refreshed: generatedAt " << generatedAt
        << ", the manifests expire on " << expires << "\n";
    return true;
}

}  // namespace qm::publish
