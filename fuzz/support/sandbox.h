#pragma once
// Confinement for harnesses that let the code under test move and delete files named by the
// fuzzer's input: a fault in that code must show up as a finding, never as a damaged machine.

#include <string>
#include <vector>

namespace qm::fuzz {

// Moves the process into a private mount namespace in which every mount is read-only and without
// devices, except a fresh in-memory file system at `scratchMount` (created if missing), the
// folders in `writable` (libFuzzer's corpus and artifact folders) and /dev/null. Aborts when any
// step fails: such a harness must not run unconfined.
void confineWritesTo(const std::string& scratchMount, const std::vector<std::string>& writable);

// The folders libFuzzer writes to, from its command line: corpus folders and the folders of
// -artifact_prefix= and -exact_artifact_path=; and TMPDIR when it is set, where fork mode and its
// jobs work (scripts/fuzz sets it to a folder of its own; a TMPDIR of /tmp would leave all of
// /tmp writable).
std::vector<std::string> libFuzzerOutputFolders(int argc, char** argv);

}  // namespace qm::fuzz
