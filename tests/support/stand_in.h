#pragma once
// The stand-in program (tests/support/stand_in_client.cpp): placing copies of it, reading what
// a started copy reported and stopping it again.

#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

// Copies the stand-in built beside the test program to `target` (parent folders created).
void placeStandIn(const std::string& target);

struct StandInReport {
    std::string workingFolder;
    std::vector<std::string> arguments;
    // "N target" for each open descriptor, where the system lists them (Linux).
    std::vector<std::string> descriptors;
};

// Waits (up to a minute, so a slow machine does not fail the test) for the copy at `program`
// to report after its start; false when it never does.
bool waitForReport(const std::string& program, StandInReport& report);

// Asks the copy at `program` to end and waits for `pid` to exit; true when it did.
bool stopStandIn(const std::string& program, std::uint32_t pid);

// The id of a running process whose image is the file at `program`, or 0.
std::uint32_t findProcess(const std::string& program);

// True when both name the same existing file or folder.
bool samePlace(const std::string& a, const std::string& b);

}  // namespace qm::test
