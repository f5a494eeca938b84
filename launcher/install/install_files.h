#pragma once
// File operations shared by the apply and the rollback of the update journal. Each failure
// leaves the system's error code for os::lastErrorCode, for the log line that reports it.

#include <string>

namespace qm {

// The folder that holds `path`.
std::string parentFolderOf(const std::string& path);

// Creates the folder and its missing parents one level at a time. True when it is a folder
// afterwards (also when it already was).
bool makeFolders(const std::string& folder);

// Moves `from` to `to` with the given os::MoveFlags; where the system refuses the move itself
// (another volume), copies and deletes instead. A link is only ever moved, never copied (a copy
// would turn it into a file). A move that happened but could not be made durable fails without
// a copy: the source is gone by then.
bool moveOrCopy(const std::string& from, const std::string& to, unsigned moveFlags);

}  // namespace qm
