/*
 * Makes a staged release current. It first checks that the record's staged entry is the requested
 * build and is above the current one. It then reads the staged entry texts back from their objects
 * and confirms that every payload's object exists. The manifests are either signed again with a
 * new expiry, or refused if they are about to expire. A fresh channel folder is then assembled in
 * a hidden staging directory (objects carried over, legacy links, kept bases, manifests as
 * objects, the entry texts, the record without upcoming entries, version.json last) and swapped
 * in.
 */
#include "tools/publish/channel_release.h"

#include "launcher/core/json.h"
#include "launcher/core/utc_time.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_payload.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/digest.h"
#include "tools/publish/object_store.h"
#include "tools/publish/release_record.h"
#include "tools/publish/signing.h"
#include "tools/publish/upcoming_stage.h"

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

constexpr const char* kManifestNames[] = {"manifest.json", "launcher-manifest.json"};

// When text is shorter than prefix, compare weighs the whole of text against prefix and returns
// nonzero, so the result is false.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// `target` as another name of `object` (a copy where links are not possible).
bool linkObject(const fs::path& object, const fs::path& target, std::string& error) {
    // Parent folders are created first because targets can be nested paths; the copy runs only
    // when linking fails.
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!ec) {
        fs::create_hard_link(object, target, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(object, target, ec);
        }
    }
    if (ec) {
        error = "cannot place " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The staged release's entry texts read back from their objects, each checked against its name.
bool readDocuments(const ObjectStore& objects, const ReleaseRecordEntry& staged,
                   std::map<std::string, std::string>& texts, std::string& error) {
    for (const auto& [place, hash] : staged.documents) {
        // Kept bases are only checked for existence, never read or hashed, and no text is kept for
        // them; releaseChannel links them into place later.
        if (startsWith(place, kKeptBasesFolder)) {
            if (!objects.has(hash)) {
                error = "the staged release's " + place + " is missing from objects/";
                return false;
            }
            continue;
        }
        std::string text;
        // Each text must hash to the name it is stored under; a failed read and a mismatch give
        // the same message, which replaces readWhole's own.
        if (!readWhole(objects.pathOf(hash), text, error) || sha256Hex(text) != hash) {
            error = "the staged release's " + place + " is not intact at " +
                    objects.pathOf(hash).string() + "; stage it again with build --upcoming";
            return false;
        }
        texts[place] = std::move(text);
    }
    // Both are required because releaseChannel parses manifest.json and writes version.json with
    // texts.at, which has no fallback.
    if (!texts.count("manifest.json") || !texts.count("version.json")) {
        error =
            "the staged release keeps no manifest.json or version.json; stage it again with "
            "build --upcoming";
        return false;
    }
    return true;
}

// The manifests with a new generatedAt and expiry, signed with `key`.
bool signAgain(std::map<std::string, std::string>& texts, const SigningKey& key,
               const std::string& generatedAt, const std::string& expires, std::string& error) {
    // A manifest not among the staged texts is skipped, so a release without a launcher manifest
    // signs only manifest.json.
    for (const char* name : kManifestNames) {
        const auto text = texts.find(name);
        if (text == texts.end()) {
            continue;
        }
        JsonValue root;
        if (!parseJson(text->second, root) || root.type != JsonType::Object) {
            error = std::string("the staged ") + name + " is not valid JSON";
            return false;
        }
        // Each member is reset to a fresh value before being set, so whatever it held before, even
        // a non-string, is replaced entirely.
        root.members["generatedAt"] = JsonValue{};
        root.members["generatedAt"].type = JsonType::String;
        root.members["generatedAt"].text = generatedAt;
        root.members["expires"] = JsonValue{};
        root.members["expires"].type = JsonType::String;
        root.members["expires"].text = expires;
        text->second = toJsonText(root);
        std::string signature;
        if (!key.signDocument(text->second, signature, error)) {
            return false;
        }
        // The new signature replaces any staged .sig text under the same key, so no old signature
        // is ever written beside the changed manifest.
        texts[std::string(name) + ".sig"] = signature;
    }
    return true;
}

// Players are refused a manifest past its expiry, so none goes out expired or about to be.
bool expiryAllows(const Manifest& manifest, const ReleaseOptions& options, std::string& error) {
    std::int64_t expires = 0;
    // Example: with nowUtcSeconds 1000 and expires 87399, the margin is 86399, which is below
    // 86400, so the release is refused as within a day; expires 87400 passes. An expiry at or
    // before now is reported as already past, and a manifest with no expires passes.
    if (!manifest.expires || !parseUtcTimestamp(*manifest.expires, expires) ||
        expires - options.nowUtcSeconds >= kReleaseExpiryMargin) {
        return true;
    }
    error = "the staged build " + std::to_string(options.build) + "'s manifests expire on " +
            *manifest.expires +
            (expires <= options.nowUtcSeconds ? " (already past)" : " (within a day)") +
            "; give --key KEY.pem --expires-in DAYS to sign them again as they are made "
            "current, or stage the build again with build --upcoming";
    return false;
}

// files/ and patches/ for launchers that do not know objects, each linked to its object.
bool placeLegacyPaths(const fs::path& staging, const ObjectStore& objects,
                      const std::map<std::string, std::string>& texts, std::string& error) {
    for (const char* name : kManifestNames) {
        const auto text = texts.find(name);
        if (text == texts.end()) {
            continue;
        }
        Manifest manifest;
        if (!parseManifest(text->second, manifest, error)) {
            error = std::string("the staged ") + name + ": " + error;
            return false;
        }
        bool placed = true;
        // The lambda cannot stop the walk, so `placed` turns false on the first failure and later
        // payloads are skipped. A legacy path that already exists in staging is not placed again.
        forEachPayload(manifest, [&](const std::string& sha256, const std::string& legacy) {
            std::error_code ec;
            if (placed && !fs::exists(staging / legacy, ec)) {
                placed = linkObject(objects.pathOf(sha256), staging / legacy, error);
            }
        });
        if (!placed) {
            return false;
        }
    }
    return true;
}

// Every payload the staged manifests name must be an object already: the release moves none.
bool payloadsPresent(const ObjectStore& objects, const std::map<std::string, std::string>& texts,
                     std::string& error) {
    for (const char* name : kManifestNames) {
        const auto text = texts.find(name);
        Manifest manifest;
        // An absent or unparsable manifest is skipped here; releaseChannel parses manifest.json
        // again and reports its error there.
        if (text == texts.end() || !parseManifest(text->second, manifest, error)) {
            continue;
        }
        // error doubles as a stop flag: only the first missing object is recorded, and the loop
        // ends after the manifest that produced it.
        forEachPayload(manifest, [&](const std::string& sha256, const std::string& legacy) {
            if (error.empty() && !objects.has(sha256)) {
                error = "the object of " + legacy + " (" + sha256 +
                        ") is missing; stage the build again with build --upcoming";
            }
        });
        if (!error.empty()) {
            return false;
        }
    }
    // Cleared because a skipped parse failure may have left its message in error.
    error.clear();
    return true;
}

}  // namespace

bool releaseChannel(const ReleaseOptions& options, std::ostream& out, std::string& error) {
    if (!validChannelName(options.channel, error)) {
        return false;
    }
    const fs::path root(options.outRoot);
    const fs::path channel = root / options.channel;
    ReleaseRecord record;
    if (!readReleaseRecord(channel, record, error)) {
        return false;
    }
    const ReleaseRecordEntry* found = stagedRelease(record);
    // Only the record's staged entry can be released, and only when its build is the one
    // requested; the message names the staged build when it differs.
    if (!found || found->build != options.build) {
        error = "channel " + options.channel + " has no staged release of build " +
                std::to_string(options.build) +
                (found ? "; build " + std::to_string(found->build) + " is staged"
                       : "; stage one with build --upcoming");
        return false;
    }
    ReleaseRecordEntry release = *found;
    // Example: with build 41 current, releasing 41 or 40 is refused and 42 proceeds. A channel
    // with no current release accepts any build.
    if (const ReleaseRecordEntry* current = currentRelease(record);
        current && current->build >= release.build) {
        error = "build " + std::to_string(release.build) +
                " is not above the channel's current build " + std::to_string(current->build);
        return false;
    }

    // This store reads the live channel; stagedObjects below writes into the new folder.
    const ObjectStore objects(channel);
    std::map<std::string, std::string> texts;
    Manifest manifest;
    if (!readDocuments(objects, release, texts, error) || !payloadsPresent(objects, texts, error)) {
        return false;
    }
    // Parsed from the staged text before any signing; it is used only by expiryAllows, which runs
    // when the manifests are not signed again.
    if (!parseManifest(texts.at("manifest.json"), manifest, error)) {
        error = "the staged manifest.json: " + error;
        return false;
    }
    // expiresInDays is tested for presence, not value: with a key path and an expiry of 0 days,
    // the manifests are still signed again.
    if (!options.keyPath.empty() && options.expiresInDays) {
        SigningKey key;
        std::string expires;
        const std::string generatedAt = resolveGeneratedAt(options.generatedAt);
        if (!loadSigningKey(options.keyPath, key, error) ||
            !expiryAfter(generatedAt, *options.expiresInDays, expires, error) ||
            !signAgain(texts, key, generatedAt, expires, error)) {
            return false;
        }
        // The entry's generatedAt follows the new signing time; otherwise it keeps the staged one.
        release.generatedAt = generatedAt;
        out << "The manifests are signed again: they expire on " << expires << "\n";
    } else if (!expiryAllows(manifest, options, error)) {
        return false;
    }

    // Every write below targets the staging folder, so a failure before swapInto leaves the live
    // channel as it was.
    StagingFolder staging(root / ("." + options.channel + ".releasing-" + uniqueSuffix()));
    ObjectStore stagedObjects(staging.path());
    std::error_code ec;
    fs::create_directories(staging.path(), ec);
    if (ec) {
        error = "cannot create " + staging.path().string() + ": " + ec.message();
        return false;
    }
    // Legacy files/ and patches/ paths are placed only when the staged entry was built with them.
    if (!stagedObjects.carryFrom(channel, error) ||
        (release.legacyPaths && !placeLegacyPaths(staging.path(), objects, texts, error))) {
        return false;
    }
    for (const auto& [place, hash] : release.documents) {
        if (startsWith(place, kKeptBasesFolder) &&
            !linkObject(objects.pathOf(hash), staging.path() / place, error)) {
            return false;
        }
    }
    // The record names the texts as they go out, each an object like every manifest before.
    for (const char* name : kManifestNames) {
        // hash refers into the entry, so storeText writes the new object hash straight into
        // release.manifest or release.launcherManifest.
        std::string& hash =
            std::string(name) == "manifest.json" ? release.manifest : release.launcherManifest;
        if (texts.count(name) && !stagedObjects.storeText(texts.at(name), hash, error)) {
            return false;
        }
    }
    // The entry becomes a current release and keeps no entry texts: they are now the channel's own
    // files.
    release.upcoming = false;
    release.documents.clear();
    release.legacyPaths = true;
    recordRelease(record, release);
    // After this no entry is upcoming, so stagedRelease finds no staged release in the written
    // record.
    std::erase_if(record, [](const ReleaseRecordEntry& entry) { return entry.upcoming; });
    // version.json is skipped here and written last below. The create_directories error is not
    // checked; a folder that could not be made surfaces as a writeWhole failure.
    for (const char* name : kReleaseDocuments) {
        if (std::string(name) == "version.json") {
            continue;
        }
        const auto text = texts.find(name);
        if (text != texts.end()) {
            fs::create_directories((staging.path() / name).parent_path(), ec);
            if (!writeWhole(staging.path() / name, text->second, error)) {
                return false;
            }
        }
    }
    // Last: a client that sees the new version finds everything it names.
    if (!writeWhole(staging.path() / kReleaseRecordName, releaseRecordText(record), error) ||
        !writeWhole(staging.path() / "version.json", texts.at("version.json"), error) ||
        !staging.swapInto(channel, error)) {
        return false;
    }
    out << "Channel " << options.channel << " " << release.version << " (build " << release.build
        << ") is current; the upcoming manifest is withdrawn\n";
    return true;
}

}  // namespace qm::publish
