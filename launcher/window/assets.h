#pragma once
// The window's two images and where they are found, and the process's drawing resources.

#include <string>

#include "launcher/platform/canvas.h"
#include "launcher/window/theme.h"

namespace qm {

inline constexpr const char* kArtFileName = "art.png";
inline constexpr const char* kLogoFileName = "launcher_logo.png";
// The application icon as an image, for window systems that take the icon from the window
// (X11); the build draws it with resources/make_icon.py.
inline constexpr const char* kIconFileName = "quillmere.png";

// The first existing file (not a folder) among, below the folder `executableFolder`:
// launcher/<name>, ../launcher/assets/<name> and assets/<name> (the copy the build places
// beside its programs). Empty when none exists.
std::string findAssetPathIn(const std::string& executableFolder, const std::string& name);
// The same below the running executable's folder.
std::string findAssetPath(const std::string& name);

// The image from its file, or an empty image when it is missing, unreadable or of zero size.
// Nothing is reported: the window draws its fallbacks instead.
os::Image loadAssetFile(const std::string& path);
os::Image loadAsset(const std::string& name);

// Fonts and images that live from the window's start to its end.
struct DrawingResources {
    FontSlots fonts;
    os::Image art;   // empty: the content area gets a gradient instead
    os::Image logo;  // empty: no logos are drawn

    // Loads art.png and launcher_logo.png, replacing what was there.
    void loadImages();
    void release();
};

}  // namespace qm
