/*
 * Finds the window's image files near the executable and loads them, turning every failure into an
 * empty image. findAssetPathIn tries three relative places in a fixed order and takes the first
 * regular file. findAssetPath roots that search at installFolder(), and DrawingResources loads the
 * art and the logo through it and clears them again on release.
 */
#include "launcher/window/assets.h"

#include "launcher/core/paths.h"
#include "launcher/platform/files.h"

namespace qm {

std::string findAssetPathIn(const std::string& executableFolder, const std::string& name) {
    if (executableFolder.empty() || name.empty()) {
        return {};
    }
    const std::string candidates[] = {
        joinPath(executableFolder, "launcher/" + name),
        joinPath(executableFolder, "../launcher/assets/" + name),
        joinPath(executableFolder, "assets/" + name),
    };
    // The order decides which copy wins when several exist: launcher/ first, then
    // ../launcher/assets/, then assets/.
    for (const std::string& candidate : candidates) {
        if (os::isRegularFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::string findAssetPath(const std::string& name) {
    return findAssetPathIn(installFolder(), name);
}

os::Image loadAssetFile(const std::string& path) {
    os::Image image;
    std::string error;
    // The error text is dropped, so an empty path, a failed decode and a zero-size image all give
    // the same empty image.
    if (path.empty() || !os::loadPngImage(path, image, error) || image.empty()) {
        return {};
    }
    return image;
}

os::Image loadAsset(const std::string& name) {
    return loadAssetFile(findAssetPath(name));
}

void DrawingResources::loadImages() {
    art = loadAsset(kArtFileName);
    logo = loadAsset(kLogoFileName);
}

void DrawingResources::release() {
    fonts.release();
    art = {};
    logo = {};
}

}  // namespace qm
