// The version document. A document is accepted exactly when it is an object with a string
// "version", and the record the launcher then writes as its installed version.json reads back
// with the same four values, its keys in the order build, channel, protocolBuild, version.

#include <cstdint>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "launcher/core/file_io.h"
#include "launcher/core/json.h"
#include "launcher/update/version_info.h"

namespace {

using qm::fuzz::printable;

// Names the four values that are compared on the round trip, for failure messages.
std::string describe(const qm::VersionInfo& info) {
    return printable(info.version) + " build " + std::to_string(info.build) + " protocol " +
           std::to_string(info.protocolBuild) + " channel " + printable(info.channel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static so that one folder serves every run; each run overwrites version.json in it.
    static const qm::fuzz::ScratchFolder installFolder("version");
    const std::string text(reinterpret_cast<const char*>(data), size);
    qm::JsonValue document;
    // Text that is not JSON says nothing about parseVersionInfo, so it is skipped.
    if (!qm::parseJson(text, document)) {
        return 0;
    }
    qm::VersionInfo info;
    const bool accepted = qm::parseVersionInfo(document, info);
    FUZZ_CHECK(accepted == (document.type == qm::JsonType::Object && document.hasString("version")),
               "acceptance does not follow the string \"version\"");
    if (!accepted) {
        return 0;
    }
    // Only version and maintenance are compared with the document here; build, protocolBuild and
    // channel are compared after the round trip.
    FUZZ_CHECK(info.version == document.stringOr("version", "") &&
                   info.maintenance == document.boolOr("maintenance", false),
               "fields differ from the document: " + describe(info));

    const std::string path = installFolder.pathOf("version.json");
    FUZZ_CHECK(qm::writeInstalledVersion(path, info), "cannot write " + path);
    std::string written;
    // The read limit is 1 << 20, that is 1048576 bytes.
    FUZZ_CHECK(qm::readFile(path, written, 1 << 20), "cannot read back " + path);
    // The record must open with build, the first of its keys in the required order.
    FUZZ_CHECK(written.starts_with("{\"build\":"), "keys out of order: " + printable(written));
    qm::JsonValue reread;
    qm::VersionInfo back;
    FUZZ_CHECK(qm::parseJson(written, reread) && qm::parseVersionInfo(reread, back),
               "the written record is not a version document: " + printable(written));
    // Maintenance and its message must not survive the round trip: a document with maintenance
    // true must read back as false with an empty message.
    FUZZ_CHECK(back.version == info.version && back.build == info.build &&
                   back.protocolBuild == info.protocolBuild && back.channel == info.channel &&
                   !back.maintenance && back.maintenanceMessage.empty(),
               "wrote " + describe(info) + ", read back " + describe(back));
    // Exactly four members, together with build coming first, rules out any extra keys in the
    // record.
    FUZZ_CHECK(reread.members.size() == 4, "the record holds other keys: " + printable(written));
    return 0;
}
