/*
 * Runs the quillmere-publish command line. runPublishTool takes the command from the first word
 * and hands the remaining words to parseArguments, together with the value, flag and list options
 * that command accepts. The matching run function then checks the required options and number
 * ranges, fills that module's options struct and calls the module. A usage error prints its
 * message followed by kUsage and returns 2, a failure the module reports prints "error:" and
 * returns 1, and success returns 0. prune and push share makeTarget, which turns --to into an S3
 * store or a folder target.
 */
#include "tools/publish/cli.h"

#include "launcher/build_settings.h"
#include "launcher/core/utc_time.h"
#include "launcher/platform/console.h"
#include "tools/publish/channel_builder.h"
#include "tools/publish/channel_prune.h"
#include "tools/publish/channel_refresh.h"
#include "tools/publish/channel_release.h"
#include "tools/publish/channel_verify.h"
#include "tools/publish/dev_server.h"
#include "tools/publish/digest.h"
#include "tools/publish/push.h"
#include "tools/publish/signing.h"
#include "tools/publish/target_prune.h"

#include <charconv>
#include <map>
#include <memory>
#include <set>

namespace qm::publish {

namespace {

// Printed for --help, after every usage error, and on err when there are no arguments at all; an
// option described here is accepted only if runPublishTool also lists it in that command's option
// sets.
const char* const kUsage =
    "Usage: quillmere-publish COMMAND [OPTIONS]\n"
    "\n"
    "  keygen --out KEY.pem\n"
    "      Writes a new ECDSA P-256 signing key (mode 0600, never overwrites) and prints its\n"
    "      public key as 128 hex digits, the form of the launcher's QM_UPDATE_SIGNING_KEY.\n"
    "\n"
    "  build --game DIR --out ROOT --channel NAME --version TEXT --build N\n"
    "        (--key KEY.pem | --unsigned) [--protocol-build N] [--launcher-dir DIR]\n"
    "        [--changelog FILE] [--maintenance TEXT] [--generated-at TEXT]\n"
    "        [--expires-in DAYS] [--allow-same-build] [--delta-history N] [--no-lzma]\n"
    "        [--no-legacy-paths] [--upcoming]\n"
    "      Publishes the game folder as ROOT/NAME/. generatedAt comes from --generated-at,\n"
    "      else SOURCE_DATE_EPOCH, else the current UTC time. --expires-in makes the\n"
    "      manifests expire DAYS days after generatedAt (keep it fresh with refresh).\n"
    "      The build must be higher than the channel's current one; --allow-same-build\n"
    "      publishes the same build again. --unsigned writes empty signatures that only\n"
    "      launchers in development mode accept. Changed files get patches from the last\n"
    "      N releases (default 3, 0: none) when they save half the download; --no-lzma\n"
    "      writes .zst copies only. Every payload is also kept under its hash in\n"
    "      objects/, never overwritten (the objects of earlier builds stay); files/ and\n"
    "      patches/ serve launchers that do not know objects, unless --no-legacy-paths.\n"
    "      releases.json records each release's manifests. --upcoming stages the build\n"
    "      instead: its objects and upcoming-manifest.json(.sig) appear beside the current\n"
    "      release, which stays as it is, so launchers can pre-load it; a later build\n"
    "      replaces it.\n"
    "\n"
    "  release --out ROOT --channel NAME --build N [--key KEY.pem --expires-in DAYS]\n"
    "          [--generated-at TEXT]\n"
    "      Makes the staged build N current (legacy paths, manifests, changelog and\n"
    "      version.json, swapped in whole) and withdraws the upcoming manifest. A staged\n"
    "      manifest that expires within a day is refused unless --key and --expires-in\n"
    "      sign the manifests again as they are made current.\n"
    "\n"
    "  refresh --out ROOT --channel NAME --key KEY.pem --expires-in DAYS\n"
    "          [--generated-at TEXT] [--public-key HEX]...\n"
    "      Signs the manifests of ROOT/NAME/ again with a new generatedAt and an expiry\n"
    "      DAYS days later, leaving every other file as it is. Their current signatures\n"
    "      must verify with KEY.pem or a --public-key (the previous key after a change).\n"
    "\n"
    "  verify --out ROOT --channel NAME [--public-key HEX]... [--allow-unsigned]\n"
    "      Checks signatures, channel, expiry, files, compressed copies, patches,\n"
    "      bundles, their objects and releases.json of ROOT/NAME/, and a staged release\n"
    "      as launchers that pre-load it see it. A signature passes\n"
    "      with any --public-key given; the default keys are the ones this build of the\n"
    "      launcher trusts.\n"
    "\n"
    "  prune --out ROOT --channel NAME --keep N [--dry-run]\n"
    "        [--to (s3://BUCKET[/PREFIX] | DIR) [--endpoint URL] [--region R] [--virtual-hosted]]\n"
    "      Removes the objects of ROOT/NAME/ that none of the last N releases of its\n"
    "      releases.json references, nor the next build's patches need; prints each one\n"
    "      and the bytes freed. --dry-run only prints what it would remove. With --to, the\n"
    "      same from a store or mirror that push fills (ROOT/NAME/ is only read); objects\n"
    "      the target's current manifests name stay too.\n"
    "\n"
    "  push --out ROOT --channel NAME --to (s3://BUCKET[/PREFIX] | DIR) [--endpoint URL]\n"
    "       [--region R] [--jobs N] [--dry-run] [--virtual-hosted]\n"
    "      Copies ROOT/NAME/ to an S3 store (keys PREFIX/NAME/...) or a mirror's folder\n"
    "      (DIR/NAME/...): new objects first, then changed files, the manifests, and\n"
    "      version.json last, so clients always see one whole release; an upcoming\n"
    "      manifest the channel no longer has is then deleted there. Run it again after\n"
    "      a failure: it sends only what is missing. Credentials: AWS_ACCESS_KEY_ID,\n"
    "      AWS_SECRET_ACCESS_KEY (AWS_SESSION_TOKEN), else the AWS_PROFILE profile in\n"
    "      ~/.aws/credentials; AWS_REGION or --region (default us-east-1). --jobs: uploads\n"
    "      at once (default 8); --virtual-hosted: BUCKET.host addressing.\n"
    "\n"
    "  serve --out ROOT --port P\n"
    "      Serves ROOT over HTTP on 127.0.0.1 (with Range requests) until Ctrl+C. Objects\n"
    "      are sent as cacheable for a year, everything else as to be revalidated.\n";

// The options of one command as parsed; keys keep their leading dashes, e.g. "--out".
struct Arguments {
    // Options given once with one value; a second occurrence is a usage error.
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;  // options that may be repeated
    // Switches that were present; repeating one just leaves it in the set.
    std::set<std::string> flags;
};

// Walks the words after args[0], which is the command, and accepts only known options, so any
// positional word fails as "unknown option". For example {"verify", "--public-key", "A",
// "--public-key", "B", "--allow-unsigned"} gives lists["--public-key"] = {A, B} and the flag
// "--allow-unsigned". The word after a value option is taken as its value even if it starts with
// dashes: "--out --channel" sets --out to "--channel". On failure `out` may already hold the
// earlier options.
bool parseArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                    const std::set<std::string>& flagOptions, Arguments& out, std::string& error,
                    const std::set<std::string>& listOptions = {}) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Flags are tested first, so a name passed both as a flag and as a value option acts as a
        // flag.
        if (flagOptions.count(arg)) {
            out.flags.insert(arg);
        } else if (valueOptions.count(arg) || listOptions.count(arg)) {
            // A value option as the last word has nothing left to take.
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // The pre-increment consumes the value, so the loop does not read it again as an
            // option.
            const std::string& value = args[++i];
            // List options win over value options, so repeats are collected in order rather than
            // refused.
            if (listOptions.count(arg)) {
                out.lists[arg].push_back(value);
            } else if (!out.values.emplace(arg, value).second) {
                error = arg + " is given twice";
                return false;
            }
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

// Looks only in `values`, so flags and list options cannot be required here; the first missing
// name is the one reported.
bool require(const Arguments& arguments, const std::vector<std::string>& names,
             std::string& error) {
    for (const std::string& name : names) {
        if (!arguments.values.count(name)) {
            error = "missing " + name;
            return false;
        }
    }
    return true;
}

// The whole text must be one number: "12x" and "" fail, and so do " 12" and "+12", because
// from_chars skips no space and takes no plus sign. "-3" passes, so callers check the range
// themselves. A value beyond 32 bits, e.g. "3000000000", fails with result_out_of_range.
bool parseInt32(const std::string& text, std::int32_t& out) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, out);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Days of validity: at least one, at most ten years.
bool parseDays(const std::string& text, std::int32_t& out) {
    // 3650 is ten years of 365 days; 0 and negative counts are refused.
    return parseInt32(text, out) && out >= 1 && out <= 3650;
}

// The --public-key values; false names the one that is not a key.
bool parsePublicKeys(const Arguments& arguments, std::vector<PublicKey>& keys, std::string& error) {
    // Without --public-key the vector is left as the caller passed it and parsing succeeds.
    const auto given = arguments.lists.find("--public-key");
    if (given == arguments.lists.end()) {
        return true;
    }
    // Keys are appended in the order given; parsing stops at the first one that does not parse,
    // and the earlier ones stay in `keys`.
    for (const std::string& hex : given->second) {
        PublicKey key{};
        if (!parsePublicKeyHex(hex, key)) {
            error = "--public-key needs 128 hex digits (X then Y), not " + hex;
            return false;
        }
        keys.push_back(key);
    }
    return true;
}

// Exit status 2 marks a usage error, as opposed to 1 for a command that ran and failed.
int usageError(std::ostream& err, const std::string& message) {
    err << "error: " << message << "\n\n" << kUsage;
    return 2;
}

// The public key alone goes to `out`, so a script can capture it; a failure to write the key file
// is exit 1, not a usage error.
int runKeygen(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--out"}, error)) {
        return usageError(err, error);
    }
    std::string publicHex;
    if (!generateSigningKey(arguments.values.at("--out"), publicHex, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    out << publicHex << "\n";
    return 0;
}

int runBuild(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--game", "--out", "--channel", "--version", "--build"}, error)) {
        return usageError(err, error);
    }
    BuildOptions options;
    options.gameDir = arguments.values.at("--game");
    options.outRoot = arguments.values.at("--out");
    options.channel = arguments.values.at("--channel");
    options.version = arguments.values.at("--version");
    // Only the number's form is checked here, so a negative build passes this step.
    if (!parseInt32(arguments.values.at("--build"), options.build)) {
        return usageError(err, "--build needs a whole number");
    }
    // Optional; when absent, protocolBuild keeps the default BuildOptions gives it.
    if (arguments.values.count("--protocol-build") &&
        !parseInt32(arguments.values.at("--protocol-build"), options.protocolBuild)) {
        return usageError(err, "--protocol-build needs a whole number");
    }
    const bool hasKey = arguments.values.count("--key") != 0;
    options.unsignedOutput = arguments.flags.count("--unsigned") != 0;
    // Equality catches both cases at once: neither --key nor --unsigned, and both together.
    if (hasKey == options.unsignedOutput) {
        return usageError(err, "give exactly one of --key KEY.pem and --unsigned");
    }
    if (hasKey) {
        options.keyPath = arguments.values.at("--key");
    }
    // Copies an optional value only when given, so the BuildOptions default stays otherwise.
    auto optional = [&](const char* name, std::string& target) {
        if (arguments.values.count(name)) {
            target = arguments.values.at(name);
        }
    };
    // 0 is allowed and, per the usage text, writes no patches.
    if (arguments.values.count("--delta-history") &&
        (!parseInt32(arguments.values.at("--delta-history"), options.deltaHistory) ||
         options.deltaHistory < 0)) {
        return usageError(err, "--delta-history needs a whole number of 0 or more");
    }
    options.noLzma = arguments.flags.count("--no-lzma") != 0;
    options.noLegacyPaths = arguments.flags.count("--no-legacy-paths") != 0;
    options.upcoming = arguments.flags.count("--upcoming") != 0;
    optional("--launcher-dir", options.launcherDir);
    optional("--changelog", options.changelogPath);
    optional("--generated-at", options.generatedAt);
    // Set only when given, so without --expires-in the default from BuildOptions remains.
    if (arguments.values.count("--expires-in")) {
        std::int32_t days = 0;
        if (!parseDays(arguments.values.at("--expires-in"), days)) {
            return usageError(err, "--expires-in needs a whole number of days from 1 to 3650");
        }
        options.expiresInDays = days;
    }
    options.allowSameBuild = arguments.flags.count("--allow-same-build") != 0;
    if (arguments.values.count("--maintenance")) {
        options.maintenanceMessage = arguments.values.at("--maintenance");
    }
    // buildChannel is told whether standard output is a terminal.
    options.terminal = os::standardOutputIsTerminal();
    if (options.unsignedOutput) {
        // Printed to `out` before the build starts, so it appears even if the build then fails.
        out << "Development mode: --unsigned writes empty signatures\n";
    }
    if (!buildChannel(options, out, err, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    return 0;
}

// Runs releaseChannel with the staged build number; signing again is optional but needs both --key
// and --expires-in.
int runRelease(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--out", "--channel", "--build"}, error)) {
        return usageError(err, error);
    }
    ReleaseOptions options;
    options.outRoot = arguments.values.at("--out");
    options.channel = arguments.values.at("--channel");
    if (!parseInt32(arguments.values.at("--build"), options.build)) {
        return usageError(err, "--build needs a whole number");
    }
    const bool hasKey = arguments.values.count("--key") != 0;
    // Both or neither: true != false and false != true are refused.
    if (hasKey != (arguments.values.count("--expires-in") != 0)) {
        return usageError(err, "--key and --expires-in go together");
    }
    if (hasKey) {
        options.keyPath = arguments.values.at("--key");
        std::int32_t days = 0;
        if (!parseDays(arguments.values.at("--expires-in"), days)) {
            return usageError(err, "--expires-in needs a whole number of days from 1 to 3650");
        }
        options.expiresInDays = days;
    }
    if (arguments.values.count("--generated-at")) {
        options.generatedAt = arguments.values.at("--generated-at");
    }
    // The current time is read once here and passed in, so releaseChannel judges expiry against a
    // single moment.
    options.nowUtcSeconds = utcNowSeconds();
    if (!releaseChannel(options, out, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    return 0;
}

// Once the arguments parse, the result is only 0 or 1; verifyChannel writes the problems it finds
// to `out`, not `err`.
int runVerify(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--out", "--channel"}, error)) {
        return usageError(err, error);
    }
    VerifyOptions options;
    options.outRoot = arguments.values.at("--out");
    options.channel = arguments.values.at("--channel");
    options.allowUnsigned = arguments.flags.count("--allow-unsigned") != 0;
    options.nowUtcSeconds = utcNowSeconds();
    if (!parsePublicKeys(arguments, options.publicKeys, error)) {
        return usageError(err, error);
    }
    // The keys built into this launcher apply only when no --public-key was given; any
    // --public-key replaces them rather than adding to them.
    if (options.publicKeys.empty()) {
        options.publicKeys.assign(build::kUpdateSigningKeys.begin(),
                                  build::kUpdateSigningKeys.end());
    }
    return verifyChannel(options, out) ? 0 : 1;
}

// The --public-key values become previousKeys, the other keys refreshChannel may verify the
// current signatures with besides the one in --key.
int runRefresh(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--out", "--channel", "--key", "--expires-in"}, error)) {
        return usageError(err, error);
    }
    RefreshOptions options;
    options.outRoot = arguments.values.at("--out");
    options.channel = arguments.values.at("--channel");
    options.keyPath = arguments.values.at("--key");
    // parseDays writes straight into the options, which are only used after it succeeds.
    if (!parseDays(arguments.values.at("--expires-in"), options.expiresInDays)) {
        return usageError(err, "--expires-in needs a whole number of days from 1 to 3650");
    }
    if (arguments.values.count("--generated-at")) {
        options.generatedAt = arguments.values.at("--generated-at");
    }
    if (!parsePublicKeys(arguments, options.previousKeys, error)) {
        return usageError(err, error);
    }
    if (!refreshChannel(options, out, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    return 0;
}

// The store or folder --to names, with --endpoint, --region and --virtual-hosted; 0, or the
// exit status after the error is printed.
int makeTarget(const Arguments& arguments, const std::string& channel,
               std::unique_ptr<PushTarget>& target, std::ostream& err) {
    // at() requires --to to be present: runPush requires it, and runPrune calls this only when it
    // is given.
    const std::string& to = arguments.values.at("--to");
    S3TargetOptions s3;
    // A destination that parseS3Destination accepts becomes an S3 store, and credentials must load
    // before anything else because the default region comes from them.
    if (parseS3Destination(to, s3.bucket, s3.prefix)) {
        S3Credentials credentials;
        std::string error;
        if (!loadS3Credentials(credentials, error)) {
            err << "error: " << error << "\n";
            return 1;
        }
        s3.region = arguments.values.count("--region") ? arguments.values.at("--region")
                                                       : credentials.region;
        s3.endpoint = arguments.values.count("--endpoint")
                          ? arguments.values.at("--endpoint")
                          : "https://s3." + s3.region + ".amazonaws.com";
        while (!s3.endpoint.empty() && s3.endpoint.back() == '/') {
            s3.endpoint.pop_back();
        }
        s3.virtualHosted = arguments.flags.count("--virtual-hosted") != 0;
        target = makeS3Target(s3, credentials, channel);
    } else if (to.rfind("s3:", 0) == 0) {
        return usageError(err, "--to needs s3://BUCKET[/PREFIX] or a folder, not " + to);
    } else {
        // Anything else is a folder path; --endpoint, --region and --virtual-hosted are then
        // ignored.
        target = makeFolderTarget(to, channel);
    }
    return 0;
}

// Prunes the local channel, or with --to the remote store or mirror; --keep below 1 is refused.
int runPrune(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--out", "--channel", "--keep"}, error)) {
        return usageError(err, error);
    }
    PruneOptions options;
    options.outRoot = arguments.values.at("--out");
    options.channel = arguments.values.at("--channel");
    options.dryRun = arguments.flags.count("--dry-run") != 0;
    if (!parseInt32(arguments.values.at("--keep"), options.keep) || options.keep < 1) {
        return usageError(err, "--keep needs a whole number of 1 or more");
    }
    std::unique_ptr<PushTarget> target;
    if (arguments.values.count("--to")) {
        // A nonzero status from makeTarget has already been printed, so it is returned as is.
        if (const int status = makeTarget(arguments, options.channel, target, err); status != 0) {
            return status;
        }
    }
    // A target exists only when --to was given; without one the pruning runs on ROOT/NAME/ itself.
    if (!(target ? pruneTarget(options, *target, out, error) : pruneChannel(options, out, error))) {
        err << "error: " << error << "\n";
        return 1;
    }
    return 0;
}

int runServe(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--out", "--port"}, error)) {
        return usageError(err, error);
    }
    std::int32_t port = 0;
    // The range check is done here because parseInt32 allows any 32-bit value, including negative
    // ones.
    if (!parseInt32(arguments.values.at("--port"), port) || port < 0 || port > 65535) {
        return usageError(err, "--port needs a number from 0 to 65535");
    }
    // Whatever serveUntilInterrupted returns becomes the exit status.
    return serveUntilInterrupted(arguments.values.at("--out"), port, out, err);
}

// Copies ROOT/NAME/ to the --to target; --jobs is checked against 1 to 64 only when given, and
// otherwise PushOptions keeps its default.
int runPush(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!require(arguments, {"--out", "--channel", "--to"}, error)) {
        return usageError(err, error);
    }
    PushOptions options;
    options.outRoot = arguments.values.at("--out");
    options.channel = arguments.values.at("--channel");
    options.dryRun = arguments.flags.count("--dry-run") != 0;
    if (arguments.values.count("--jobs") &&
        (!parseInt32(arguments.values.at("--jobs"), options.jobs) || options.jobs < 1 ||
         options.jobs > 64)) {
        return usageError(err, "--jobs needs a whole number from 1 to 64");
    }
    std::unique_ptr<PushTarget> target;
    // makeTarget sets `target` in both of its paths that return 0.
    if (const int status = makeTarget(arguments, options.channel, target, err); status != 0) {
        return status;
    }
    if (!pushChannel(options, *target, out, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

// With no arguments the usage goes to `err` with status 2; an explicit help as the first word goes
// to `out` with status 0. The word "help" counts only as the command.
int runPublishTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? 2 : 0;
    }
    // --help or -h anywhere wins before any parsing, even where an option expects a value: "build
    // --out -h" prints the usage.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        }
    }
    const std::string& command = args[0];
    Arguments arguments;
    std::string error;
    // Each command has its own option sets, so an option valid for one command is "unknown" for
    // another; a new option must be added both here and in its run function.
    if (command == "keygen") {
        if (!parseArguments(args, {"--out"}, {}, arguments, error)) {
            return usageError(err, error);
        }
        return runKeygen(arguments, out, err);
    }
    if (command == "build") {
        if (!parseArguments(args,
                            {"--game", "--out", "--channel", "--version", "--build",
                             "--protocol-build", "--key", "--launcher-dir", "--changelog",
                             "--maintenance", "--generated-at", "--expires-in", "--delta-history"},
                            {"--unsigned", "--allow-same-build", "--no-lzma", "--no-legacy-paths",
                             "--upcoming"},
                            arguments, error)) {
            return usageError(err, error);
        }
        return runBuild(arguments, out, err);
    }
    if (command == "release") {
        if (!parseArguments(
                args, {"--out", "--channel", "--build", "--key", "--expires-in", "--generated-at"},
                {}, arguments, error)) {
            return usageError(err, error);
        }
        return runRelease(arguments, out, err);
    }
    if (command == "refresh") {
        if (!parseArguments(args, {"--out", "--channel", "--key", "--expires-in", "--generated-at"},
                            {}, arguments, error, {"--public-key"})) {
            return usageError(err, error);
        }
        return runRefresh(arguments, out, err);
    }
    if (command == "verify") {
        // --public-key is a list option, so it may be repeated and each key is kept.
        if (!parseArguments(args, {"--out", "--channel"}, {"--allow-unsigned"}, arguments, error,
                            {"--public-key"})) {
            return usageError(err, error);
        }
        return runVerify(arguments, out, err);
    }
    if (command == "prune") {
        if (!parseArguments(args,
                            {"--out", "--channel", "--keep", "--to", "--endpoint", "--region"},
                            {"--dry-run", "--virtual-hosted"}, arguments, error)) {
            return usageError(err, error);
        }
        return runPrune(arguments, out, err);
    }
    if (command == "serve") {
        if (!parseArguments(args, {"--out", "--port"}, {}, arguments, error)) {
            return usageError(err, error);
        }
        return runServe(arguments, out, err);
    }
    if (command == "push") {
        if (!parseArguments(args,
                            {"--out", "--channel", "--to", "--endpoint", "--region", "--jobs"},
                            {"--dry-run", "--virtual-hosted"}, arguments, error)) {
            return usageError(err, error);
        }
        return runPush(arguments, out, err);
    }
    // Reached for any first word that is not a command, including an option such as "--out".
    return usageError(err, "unknown command " + command);
}

}  // namespace qm::publish
