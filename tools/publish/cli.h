#pragma once
// The command line of quillmere-publish: keygen, build, refresh, verify, push, serve.

#include <ostream>
#include <string>
#include <vector>

namespace qm::publish {

// `args` excludes the program name. Returns the exit status: 0 success, 1 failure, 2 usage error.
int runPublishTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qm::publish
