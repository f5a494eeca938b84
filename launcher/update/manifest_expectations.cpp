/*
 * Works out what a fetched manifest must satisfy, then checks a manifest against it.
 * expectationsFor takes the configured channel and the installed build, read from the stored
 * manifest record or, failing that, from version.json. meetsExpectations then refuses a manifest
 * of another channel or one past its expiry. isOlderThanInstalled tells a lower build apart. The
 * expectations are plain values built once, so neither check reads a file.
 */
#include "launcher/update/manifest_expectations.h"

#include "launcher/core/config.h"
#include "launcher/core/file_io.h"
#include "launcher/core/json_document.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/core/utc_time.h"

namespace qm {

namespace {

constexpr std::uint64_t kRecordCap = 67108864;  // the file reader's 64 MiB limit

// "2026-01-02 03:04:05 UTC" for the player.
std::string readableUtc(std::int64_t seconds) {
    // Relies on utcTimestamp giving the YYYY-MM-DDTHH:MM:SSZ form: position 10 is the T and the
    // last character is the Z, and both become spaces before "UTC" is appended.
    std::string text = utcTimestamp(seconds);
    text[10] = ' ';
    text.back() = ' ';
    return text + "UTC";
}

// The build of a manifest or version record at `path`, when it is of `channel`. Both documents
// default the channel to "stable" and the build to 0, as their readers do.
std::optional<std::int32_t> recordedBuild(const std::string& path, const std::string& channel) {
    std::string text;
    JsonDocument document;
    // Any read, parse or shape failure, or a record of another channel, gives no build at all; a
    // matching record that lacks "build" gives 0 instead.
    if (!readFile(path, text, kRecordCap) || !document.parse(text) || !document.root().isObject() ||
        document.root().stringOr("channel", "stable") != channel) {
        return std::nullopt;
    }
    return document.root().intOr("build", 0);
}

}  // namespace

bool meetsExpectations(const Manifest& manifest, const ManifestExpectations& expected,
                       std::string& reason, std::string& logDetail) {
    const VersionInfo& info = manifest.versionInfo;
    if (info.channel != expected.channel) {
        reason = "the update data is for another channel: " + info.channel;
        logDetail = "channel \"" + info.channel + "\" instead of \"" + expected.channel + "\"";
        return false;
    }
    if (manifest.expires) {
        std::int64_t expires = 0;
        if (!parseUtcTimestamp(*manifest.expires, expires)) {
            reason = "the update data has an unreadable expiry date";
            logDetail = "expires \"" + *manifest.expires +
                        "\" is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ";
            return false;
        }
        // The test is strictly greater, so a manifest is still accepted at exactly its expiry plus
        // 86400 seconds and refused one second later.
        if (expected.nowUtcSeconds > expires + kExpiryAllowanceSeconds) {
            reason = "the update data expired on " + readableUtc(expires);
            logDetail = "expired on " + utcTimestamp(expires) + ", now " +
                        utcTimestamp(expected.nowUtcSeconds) + " (24 h allowance)";
            return false;
        }
    }
    return true;
}

bool isOlderThanInstalled(const Manifest& manifest, const ManifestExpectations& expected) {
    // With no installed build nothing counts as older; an equal build is not older, so with 12
    // installed, 12 passes and 11 is older.
    return expected.installedBuild && manifest.versionInfo.build < *expected.installedBuild;
}

ManifestExpectations expectationsFor(const LauncherConfig& config, std::int64_t nowUtcSeconds) {
    ManifestExpectations expected;
    expected.channel = config.channel;
    expected.nowUtcSeconds = nowUtcSeconds;
    if (config.installDir.empty()) {
        return expected;  // no folder, no record: bare names would point into the working folder
    }
    expected.installedBuild = recordedBuild(installedManifestPath(config), config.channel);
    // version.json is read only when the stored manifest gives nothing, which includes a stored
    // manifest of another channel.
    if (!expected.installedBuild) {
        expected.installedBuild =
            recordedBuild(joinPath(config.installDir, "version.json"), config.channel);
    }
    return expected;
}

}  // namespace qm
