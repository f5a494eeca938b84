#include "launcher/platform/gdiplus_win32.h"

namespace qm::os::gdiplus {

namespace {

const char* statusName(GpStatus status) {
    static const char* const names[] = {"Ok",
                                        "GenericError",
                                        "InvalidParameter",
                                        "OutOfMemory",
                                        "ObjectBusy",
                                        "InsufficientBuffer",
                                        "NotImplemented",
                                        "Win32Error",
                                        "WrongState",
                                        "Aborted",
                                        "FileNotFound",
                                        "ValueOverflow",
                                        "AccessDenied",
                                        "UnknownImageFormat",
                                        "FontFamilyNotFound",
                                        "FontStyleNotFound",
                                        "NotTrueTypeFont",
                                        "UnsupportedGdiplusVersion",
                                        "GdiplusNotInitialized",
                                        "PropertyNotFound",
                                        "PropertyNotSupported",
                                        "ProfileNotFound"};
    const auto index = static_cast<std::size_t>(status);
    return index < std::size(names) ? names[index] : "unknown status";
}

struct Session {
    ULONG_PTR token = 0;
    GpStatus status = Gdiplus::GenericError;
};

const Session& session() {
    // A function-local static is initialised exactly once, also when threads race to it.
    static const Session started = [] {
        Session s;
        const Gdiplus::GdiplusStartupInput input;  // version 1, default options
        s.status = Gdiplus::GdiplusStartup(&s.token, &input, nullptr);
        return s;
    }();
    return started;
}

}  // namespace

bool ready(std::string& error) {
    const Session& s = session();
    if (s.status != Gdiplus::Ok) {
        error = failure("start-up", s.status);
        return false;
    }
    return true;
}

std::string failure(const char* what, GpStatus status) {
    return std::string("GDI+ ") + what + " failed: " + statusName(status);
}

}  // namespace qm::os::gdiplus
