#pragma once
// What a manifest from the update service must be besides signed and well formed. A signature
// proves who made a manifest, not that it is the one meant for now: whoever answers for the
// service could replay an older genuine manifest to undo a fix (rollback, never installed), keep
// serving one forever (freeze), or serve another channel's (mix-and-match). The stored copy of the
// installed manifest, which offline play trusts, is not held to these checks.

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/update/manifest.h"

namespace qm {

struct LauncherConfig;

struct ManifestExpectations {
    std::string channel;                         // the configured update.channel
    std::optional<std::int32_t> installedBuild;  // none: nothing of this channel is installed
    std::int64_t nowUtcSeconds = 0;
};

// How far this computer's clock may run ahead of the service's before a manifest counts as
// expired.
inline constexpr std::int64_t kExpiryAllowanceSeconds = 24 * 60 * 60;

// False when the manifest must not be used: of another channel, past "expires" plus the
// allowance, or with an "expires" that is not "YYYY-MM-DDTHH:MM:SSZ". `reason` says why in plain
// words for the player, `logDetail` with the numbers for the log.
bool meetsExpectations(const Manifest& manifest, const ManifestExpectations& expected,
                       std::string& reason, std::string& logDetail);

// True when the manifest's build is lower than the installed one (an equal build is a repair).
// Such a manifest never installs: it would undo a release. A genuine one is what a cache serves
// until it learns of the last release, so it is told apart from the refusals above.
bool isOlderThanInstalled(const Manifest& manifest, const ManifestExpectations& expected);

// The expectations for the install of `config`: its build is the one recorded in
// installed-manifest.json, else in version.json, taken only from a record of the configured
// channel (a player who switches channels starts that channel's numbering afresh).
ManifestExpectations expectationsFor(const LauncherConfig& config, std::int64_t nowUtcSeconds);

}  // namespace qm
