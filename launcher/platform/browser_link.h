#pragma once
// Links the launcher hands to the desktop's browser: the rule each must pass, and the hand-over.

#include <string>

namespace qm::os {

// True for a link that names the same server for the browser as for the launcher: it starts
// with "https://" (exact, case-sensitive); its host is ASCII letters, digits, '-' and '.' only,
// optionally followed by ':' and a decimal port of 1 to 65535 (or no digits); it carries no user
// information; and nowhere in it is a backslash, a space or a control character. A browser ends
// a host at a backslash and drops or cuts at control characters, so a host text that kept them
// would be checked as one server and opened as another.
bool isHttpsLink(const std::string& url);

// The host of a link that isHttpsLink accepts, ASCII-lowercased; empty for any other link.
std::string httpsLinkHost(const std::string& url);

// Opens a link that isHttpsLink accepts with the desktop's browser; any other link is refused
// (false).
bool openLinkInBrowser(const std::string& url);

}  // namespace qm::os
