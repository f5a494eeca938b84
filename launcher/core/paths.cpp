/*
 * Converts between UTF-8 text and native path objects, builds and creates folders, and checks
 * paths that come from outside. The text checks run normalizeRelativePath first, so '\\' and
 * leading "./" never change a verdict. isStrictlyInside and isEntryStrictlyInside resolve paths on
 * disk with weakly_canonical and compare them with canonicalIsStrictlyInside. isProtectedPath and
 * isProtectedFolder share one list of protected folder prefixes.
 */
#include "launcher/core/paths.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "launcher/core/text.h"
#include "launcher/platform/system.h"
#include "launcher/platform/text.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// '\\' counts as a separator only where the platform's separator is '\\'; elsewhere it is an
// ordinary file-name character.
bool isNativeSeparator(fs::path::value_type c) {
    return c == '/' || (os::kPathSeparator == '\\' && c == '\\');
}

// Lowercases ASCII letters only: the launcher folds case for ASCII and leaves every other
// character as it is, so the result does not depend on the process locale.
fs::path::string_type foldCase(fs::path::string_type text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<fs::path::value_type>(c - 'A' + 'a');
        }
    }
    return text;
}

// The native text of a path: UTF-16 on Windows, the UTF-8 bytes themselves elsewhere.
template <typename Char>
std::basic_string<Char> nativeFromUtf8(const std::string& text) {
    if constexpr (std::is_same_v<Char, wchar_t>) {
        return os::utf8ToWide(text);
    } else {
        // Built from c_str(), so the text ends at its first NUL byte.
        return std::string(text.c_str());
    }
}

[[maybe_unused]] std::string utf8FromNative(const std::wstring& text) {
    return os::wideToUtf8(text);
}
[[maybe_unused]] std::string utf8FromNative(const std::string& text) {
    return text;
}

}  // namespace

fs::path pathFromUtf8(const std::string& text) {
    return nativeFromUtf8<fs::path::value_type>(text);
}

std::string pathToUtf8(const fs::path& path) {
    return utf8FromNative(path.native());
}

std::string joinPath(const std::string& base, const std::string& second) {
    fs::path joined = pathFromUtf8(base) / pathFromUtf8(second);
    // Example on Windows: "C:/game" joined with "a/../b.txt" gives "C:\\game\\b.txt".
    return pathToUtf8(joined.lexically_normal().make_preferred());
}

std::string displayPath(const std::string& path) {
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '/', os::kPathSeparator);
    return shown;
}

bool ensureDirectory(const std::string& path) {
    const fs::path p = pathFromUtf8(path);
    if (p.empty()) {
        return false;
    }
    // A failed create is not reported by itself; the is_directory check decides, so an already
    // existing folder gives true.
    std::error_code ec;
    fs::create_directories(p, ec);
    return fs::is_directory(p, ec);
}

bool ensureParentDirectory(const std::string& path) {
    const fs::path parent = pathFromUtf8(path).parent_path();
    if (parent.empty()) {
        return true;
    }
    return ensureDirectory(pathToUtf8(parent));
}

bool removePathTree(const std::string& path) {
    const fs::path p = pathFromUtf8(path);
    if (p.empty()) {
        return false;
    }
    std::error_code ec;
    // Errors of remove_all are ignored; success is judged by symlink_status, which looks at the
    // entry itself, so only a path that no longer exists gives true.
    fs::remove_all(p, ec);
    const fs::file_status status = fs::symlink_status(p, ec);
    return status.type() == fs::file_type::not_found;
}

std::string executablePath() {
    return os::executablePath();
}

std::string installFolderOf(const std::string& executable) {
    if (executable.empty()) {
        return {};
    }
    std::string folder = pathToUtf8(pathFromUtf8(executable).parent_path());
    if (folder.empty()) {
        return {};
    }
    const char last = folder.back();
    if (last != '/' && last != '\\') {
        folder += os::kPathSeparator;
    }
    return folder;
}

std::string installFolder() {
    return installFolderOf(executablePath());
}

std::string normalizeRelativePath(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::size_t skip = 0;
    // The size test guards the index before each pair; "././a" becomes "a", while "../a" is left
    // as it is.
    while (out.size() - skip >= 2 && out[skip] == '.' && out[skip + 1] == '/') {
        skip += 2;
    }
    return out.substr(skip);
}

bool isSafeRelativePath(const std::string& path) {
    static constexpr std::array<std::string_view, 22> kReservedNames = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

    if (path.empty() || path.size() > 400) {
        return false;
    }
    const std::string normalized = normalizeRelativePath(path);
    if (normalized.empty() || normalized[0] == '/') {
        return false;
    }
    for (char c : normalized) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and the characters Windows forbids in names are refused on every platform,
        // so a manifest path is valid everywhere.
        if (byte < 0x20 || std::string_view("\"*:<>?|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = normalized.find('/', start);
        const std::size_t end = slash == std::string::npos ? normalized.size() : slash;
        const std::string segment = normalized.substr(start, end - start);
        // An empty segment catches "//" and a trailing '/'; a name ending in '.' or ' ' is refused
        // too.
        if (segment.empty() || segment == "." || segment == ".." || segment.back() == '.' ||
            segment.back() == ' ') {
            return false;
        }
        // The stem is the text before the first '.', so "CON.txt" and "lpt1.tar.gz" are refused
        // like "con" itself.
        const std::string stem = asciiLower(segment.substr(0, segment.find('.')));
        for (std::string_view reserved : kReservedNames) {
            if (stem == reserved) {
                return false;
            }
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

namespace {

// Trailing separators of the folder are dropped first. The path must be at least two characters
// longer and continue with a separator, so "/game" holds "/game/a" but neither "/game" nor
// "/games/a".
bool canonicalIsStrictlyInside(const fs::path& canonicalFolder, const fs::path& canonicalPath) {
    fs::path::string_type f = canonicalFolder.native();
    fs::path::string_type p = canonicalPath.native();
    if (os::kPathsIgnoreCase) {
        f = foldCase(std::move(f));
        p = foldCase(std::move(p));
    }
    while (!f.empty() && isNativeSeparator(f.back())) {
        f.pop_back();
    }
    return p.size() >= f.size() + 2 && p.compare(0, f.size(), f) == 0 &&
           isNativeSeparator(p[f.size()]);
}

}  // namespace

bool isStrictlyInside(const std::string& folder, const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves symbolic links and ".." in the part that exists, so a link inside
    // the folder that points out of it is judged by its target.
    const fs::path canonicalFolder = fs::weakly_canonical(pathFromUtf8(folder), ec);
    if (ec) {
        return false;
    }
    const fs::path canonicalPath = fs::weakly_canonical(pathFromUtf8(path), ec);
    if (ec) {
        return false;
    }
    return canonicalIsStrictlyInside(canonicalFolder, canonicalPath);
}

bool isEntryStrictlyInside(const std::string& folder, const std::string& path) {
    const fs::path entry = pathFromUtf8(path);
    const fs::path name = entry.filename();
    // A name of "." or "..", or a path without a parent, is refused because the entry would not be
    // a single name below a resolved parent.
    if (name.empty() || name == "." || name == ".." || entry.parent_path().empty()) {
        return false;
    }
    std::error_code ec;
    const fs::path canonicalFolder = fs::weakly_canonical(pathFromUtf8(folder), ec);
    if (ec) {
        return false;
    }
    const fs::path canonicalParent = fs::weakly_canonical(entry.parent_path(), ec);
    if (ec) {
        return false;
    }
    // Only the parent is resolved and the name is appended as written, so a final link is judged
    // by where it sits, not by its target.
    return canonicalIsStrictlyInside(canonicalFolder, canonicalParent / name);
}

namespace {

// Each prefix ends in '/', so it matches only paths below that folder, not a sibling such as
// "automapx".
constexpr std::array<std::string_view, 3> kProtectedFolderPrefixes = {"automap/", "characterdata/",
                                                                      "launcher/state/"};

}  // namespace

bool isProtectedPath(const std::string& relativePath) {
    static constexpr std::array<std::string_view, 5> kExactNames = {
        "launcher.json", "version.json", "launcher.log", "saved_accounts.qmg",
        "features-local.lua"};
    static constexpr std::array<std::string_view, 3> kNameEndings = {".qmg", ".pkx", ".qmtmp"};

    const std::string text = asciiLower(normalizeRelativePath(relativePath));
    const std::string_view view = text;
    for (std::string_view name : kExactNames) {
        if (view == name) {
            return true;
        }
    }
    for (std::string_view prefix : kProtectedFolderPrefixes) {
        if (view.starts_with(prefix)) {
            return true;
        }
    }
    for (std::string_view ending : kNameEndings) {
        if (view.ends_with(ending)) {
            return true;
        }
    }
    return false;
}

bool isProtectedFolder(const std::string& relativeFolder) {
    // The folder is tested as given and with a '/' appended, so "automap" itself matches
    // "automap/"; the last loop then protects each ancestor of a protected folder, as "launcher/"
    // is a prefix of "launcher/state/".
    const std::string folder = asciiLower(normalizeRelativePath(relativeFolder)) + "/";
    if (isProtectedPath(relativeFolder) || isProtectedPath(folder)) {
        return true;
    }
    for (std::string_view prefix : kProtectedFolderPrefixes) {
        if (prefix.starts_with(folder)) {
            return true;
        }
    }
    return false;
}

}  // namespace qm
