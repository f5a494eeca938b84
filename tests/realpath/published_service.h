#pragma once
// The update service as deployed: one nginx for the whole test program, over TLS and HTTP/2 with
// a test CA in the system trust store, serving the channels the tests publish with the release
// tool into its document root. Set up on first use and taken down when the program ends.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "realpath/nginx_server.h"
#include "realpath/test_ca.h"
#include "support/test_support.h"

namespace qm::test {

// One access-log line: "<connection> <protocol> <status> <method> <uri> <body bytes sent>".
struct LoggedRequest {
    std::string connection;
    std::string protocol;
    int status = 0;
    std::string uri;  // an object's request: the legacy name of the bytes it fetched
    std::uint64_t bytesSent = 0;
    std::string object;  // the object name requested; empty for any other request
};

// The game client of a game folder: a script that prints "quillmere", executable.
void writeClientScript(const std::string& game);
// What an update run leaves in the install folder, without the launcher's own files.
std::map<std::string, std::string> installedGameFiles(const std::string& root);

class PublishedService {
  public:
    static PublishedService& instance();

    // Not empty: the service cannot exist here and the tests skip (they need root).
    const std::string& skipReason() const { return skipReason_; }
    // Not empty: setting the service up failed.
    const std::string& failure() const { return failure_; }

    // quillmere-publish build of `game` into the channel, signed with the development key;
    // `options` are appended. The channel's earlier manifest gives the removed list.
    bool publish(const std::string& game, const std::string& channel, const std::string& version,
                 int build, const std::vector<std::string>& options, std::string& error);
    std::string channelFolder(const std::string& channel) const;

    // "https://localhost:<port>" + path.
    std::string url(const std::string& path) const;

    const NginxServer& nginx() const { return nginx_; }
    // Takes nginx down; start() brings it back on new ports.
    void stop() { nginx_.stop(); }
    bool start(std::string& error) { return nginx_.start(site_, error); }

    std::size_t logSize() const;
    std::vector<LoggedRequest> requestsFrom(std::size_t offset) const;

    // Where tests may keep game folders of their own.
    std::string scratch(const std::string& relative) const { return dir_.file(relative); }

  private:
    PublishedService();
    ~PublishedService() = default;

    TempDir dir_;
    SystemTrustedCa trustedCa_;
    NginxSite site_;
    NginxServer nginx_;
    std::string skipReason_;
    std::string failure_;
};

}  // namespace qm::test
