#pragma once
// Windows also reaches many files by a short (8.3) alias, such as "LAUNCH~1.JSO" for
// "launcher.json". The rules for manifest paths (protected names, the launcher's programs) are
// written for long names, so a path that reaches an existing entry through an alias is refused.

#include <string>

namespace qm {

// True when a component of `manifestPath` is a short alias of an existing entry with another
// long name; `longName` is then the manifest path as the file system spells it. `targetPath` is
// the manifest path joined to the install root. Never true where there are no short names.
bool namesShortAlias(const std::string& targetPath, const std::string& manifestPath,
                     std::string& longName);

}  // namespace qm
