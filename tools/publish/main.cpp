/*
 * Entry point: hands the command-line arguments after the program name to runPublishTool, together
 * with standard output and error, and returns its result as the exit status.
 */
#include "tools/publish/cli.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qm::publish::runPublishTool(args, std::cout, std::cerr);
}
