/*
 * Finds S3 credentials in the environment first, otherwise in an INI-style credentials file, then
 * settles the region. loadS3Credentials reads the key variables and, only when the key id or
 * secret is missing, reads the file with readWhole and parses one profile section through
 * parseCredentialsProfile. The region variables override whatever the profile gave, and us-east-1
 * fills in when neither supplies one.
 */
#include "tools/publish/s3_credentials.h"

#include <sstream>

#include "launcher/platform/system.h"
#include "tools/publish/channel_files.h"

namespace qm::publish {
namespace {

// Strips spaces, tabs and carriage returns at both ends; the '\r' covers CRLF files, whose lines
// getline leaves ending in it. An all-blank line gives empty.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// An unset variable becomes empty, so unset and set-to-empty are treated alike.
std::string variable(const char* name) {
    return os::environmentVariable(name).value_or("");
}

}  // namespace

// `out` is not reset here: fields the text does not set keep their old values, and a repeated key
// overwrites the earlier one. Lines outside the profile's section, and lines without '=', are
// skipped.
bool parseCredentialsProfile(const std::string& text, const std::string& profile,
                             S3Credentials& out) {
    std::istringstream lines(text);
    std::string line;
    bool inSection = false;
    bool found = false;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        // Section names are compared after trimming, so "[ default ]" selects "default"; a later
        // section of the same name is entered again.
        if (line.front() == '[' && line.back() == ']') {
            inSection = trimmed(line.substr(1, line.size() - 2)) == profile;
            // Once any matching header is seen, found stays true whatever sections follow.
            found = found || inSection;
            continue;
        }
        // Split on the first '=', so a value may itself contain '='.
        const auto equals = line.find('=');
        if (!inSection || equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == "aws_access_key_id") {
            out.accessKeyId = value;
        } else if (key == "aws_secret_access_key") {
            out.secretAccessKey = value;
        } else if (key == "aws_session_token") {
            out.sessionToken = value;
        } else if (key == "region") {
            out.region = value;
        }
    }
    // The session token and region are optional; only the section and both key parts are required.
    return found && !out.accessKeyId.empty() && !out.secretAccessKey.empty();
}

bool loadS3Credentials(S3Credentials& out, std::string& error) {
    // Reset so no field the caller left behind survives.
    out = {};
    out.accessKeyId = variable("AWS_ACCESS_KEY_ID");
    out.secretAccessKey = variable("AWS_SECRET_ACCESS_KEY");
    // Both parts are needed; one without the other is dropped.
    if (!out.accessKeyId.empty() && !out.secretAccessKey.empty()) {
        out.sessionToken = variable("AWS_SESSION_TOKEN");
    } else {
        // Cleared so a key id from the environment is never paired with the file's secret.
        out = {};
        std::string profile = variable("AWS_PROFILE");
        if (profile.empty()) {
            profile = "default";
        }
        std::string file = variable("AWS_SHARED_CREDENTIALS_FILE");
        if (file.empty()) {
            const std::string home = variable("HOME");
            // Without HOME there is no path to read, and the message names "~/.aws/credentials"
            // instead.
            file = home.empty() ? std::string() : home + "/.aws/credentials";
        }
        std::string text;
        std::string readError;
        if (file.empty() || !readWhole(file, text, readError) ||
            !parseCredentialsProfile(text, profile, out)) {
            error =
                "no S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give "
                "the profile \"" +
                profile + "\" aws_access_key_id and aws_secret_access_key in " +
                (file.empty() ? std::string("~/.aws/credentials") : file);
            return false;
        }
    }
    // The first non-empty variable wins, and it overrides any region from the profile.
    for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
        const std::string region = variable(name);
        if (!region.empty()) {
            out.region = region;
            break;
        }
    }
    if (out.region.empty()) {
        out.region = "us-east-1";
    }
    return true;
}

}  // namespace qm::publish
