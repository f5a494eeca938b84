#pragma once
// How a browser reads the host of a link that the launcher hands over, written apart from the
// launcher's own URL code so that the two can be compared: the text as the operating system
// passes it on (up to its first NUL byte), read by the WHATWG URL standard's rules for https
// (surrounding blanks and controls dropped, tabs and line breaks removed, '\' taken as '/', user
// information skipped, the host percent-decoded and lowercased). Non-ASCII names are left as they
// are: IDNA mapping never changes the ASCII ending that the allowed-host rule looks at.

#include <optional>
#include <string>
#include <vector>

namespace qm::fuzz {

// The host of an https link as a browser reads it; nothing when the link is not https or a
// browser would refuse it.
std::optional<std::string> browserHttpsHost(const std::string& link);

// Checks a link that the launcher accepted for `allowedHosts`: the browser that opens it must
// read in it an allowed host, "www." before one, or a subdomain of one.
void checkBrowserReadsAllowedHost(const std::string& link,
                                  const std::vector<std::string>& allowedHosts);

}  // namespace qm::fuzz
