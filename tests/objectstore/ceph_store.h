#pragma once
// A real S3 object store for the tests: Debian's Ceph on one node (monitor, manager, one OSD on
// memory, RADOS Gateway on 127.0.0.1), every daemon a child in the foreground with its PID
// kept, every path inside one scratch folder; plus an nginx caching edge in front of it.

#include <sys/types.h>

#include <string>
#include <vector>

#include "realpath/nginx_server.h"

namespace qm::test {

class CephStore {
  public:
    CephStore() = default;
    ~CephStore();
    CephStore(const CephStore&) = delete;
    CephStore& operator=(const CephStore&) = delete;

    // Empty when the store can run here; else why not (not root, Ceph missing).
    static std::string unavailableReason();

    // Starts the cluster and the gateway in `folder`, creates an S3 user and the edge.
    bool start(const std::string& folder, std::string& error);
    void stop();

    // A bucket whose objects anyone may read (s3:GetObject for "*").
    bool createPublicBucket(const std::string& bucket, std::string& error);

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(gatewayPort_); }
    std::string edgeEndpoint() const {
        return "http://127.0.0.1:" + std::to_string(edge_.plainPort());
    }
    const std::string& accessKey() const { return accessKey_; }
    const std::string& secretKey() const { return secretKey_; }
    std::string edgeAccessLog() const { return edge_.accessLogPath(); }

  private:
    bool startDaemon(const std::vector<std::string>& args, const std::string& log,
                     std::string& error);
    bool run(const std::string& command, std::string& output, std::string& error);
    // `command` with the cluster's configuration.
    bool ceph(const std::string& command, std::string& output, std::string& error);

    std::string folder_;
    std::vector<pid_t> daemons_;
    int gatewayPort_ = 0;
    std::string accessKey_;
    std::string secretKey_;
    NginxServer edge_;
};

}  // namespace qm::test
