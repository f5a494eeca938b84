/*
 * Runs a one-node Ceph cluster with a RADOS Gateway and an nginx caching edge for the object-store
 * tests, all inside one scratch folder. start writes a generated ceph.conf, puts every key into
 * one keyring, builds and launches the monitor, manager, OSD and gateway as forked foreground
 * children, waits for the gateway to answer, then creates an S3 user and starts the edge. Shell
 * steps go through run, which collects stdout and appends stderr to log/commands.err, while ceph
 * adds the cluster's configuration. createPublicBucket signs with the user's keys, so it needs a
 * successful start. stop, which the destructor also calls, stops the edge and then the daemons,
 * newest first.
 */
#include "objectstore/ceph_store.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "support/loopback_listener.h"
#include "support/test_support.h"

namespace qm::test {
namespace {

// Returns 32 random hex digits with a dash before digits 8, 12, 16 and 20, giving 8-4-4-4-12
// groups. It is used for the cluster fsid and the OSD uuid.
std::string randomUuid() {
    std::random_device device;
    std::mt19937_64 generator(device());
    std::uniform_int_distribution<int> digit(0, 15);
    std::string uuid;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            uuid += '-';
        }
        uuid += "0123456789abcdef"[digit(generator)];
    }
    return uuid;
}

// The value of "name": "value" in radosgw-admin's JSON, first match.
std::string jsonField(const std::string& text, const std::string& name) {
    // A plain text search, not a JSON parser: the marker needs exactly one space after the colon.
    // For example, "access_key": "AB12" gives AB12, and a missing field gives an empty string.
    const std::string marker = "\"" + name + "\": \"";
    const auto start = text.find(marker);
    if (start == std::string::npos) {
        return {};
    }
    const auto begin = start + marker.size();
    // The value ends at the next double quote. With no closing quote, find returns npos and substr
    // takes the rest of the text.
    return text.substr(begin, text.find('"', begin) - begin);
}

// f is the scratch folder. Ceph expands $name per daemon, so monitor a logs to f/log/mon.a.log and
// the gateway to f/log/client.rgw.gw.log, the file read when it fails to answer.
std::string configuration(const std::string& f, int monPort, int gatewayPort) {
    std::string c = "[global]\n";
    c += "fsid = " + randomUuid() + "\n";
    c += "mon_host = 127.0.0.1:" + std::to_string(monPort) + "\n";
    c += "auth_cluster_required = cephx\nauth_service_required = cephx\n";
    c += "auth_client_required = cephx\n";
    // Everything of the cluster stays in the scratch folder.
    c += "run_dir = " + f + "/run\nadmin_socket = " + f + "/run/$name.asok\n";
    c += "log_file = " + f + "/log/$name.log\nkeyring = " + f + "/keyring\n";
    c += "mon_data = " + f + "/mon/$name\nosd_data = " + f + "/osd/$name\n";
    c += "mgr_data = " + f + "/mgr/$name\nrgw_data = " + f + "/rgw\n";
    // One OSD holds every copy.
    c += "osd_pool_default_size = 1\nosd_pool_default_min_size = 1\n";
    c += "mon_allow_pool_size_one = true\nosd_pool_default_pg_num = 8\n";
    // Chooseleaf type 0 makes CRUSH choose among OSDs rather than hosts, so the one OSD on one
    // host can hold every placement group.
    c += "mon_max_pg_per_osd = 1000\nosd_crush_chooseleaf_type = 0\n";
    c += "osd_pool_default_pg_autoscale_mode = off\n";
    // Memory starts faster than a block file.
    c += "osd_objectstore = memstore\nmemstore_device_bytes = 2147483648\n";
    // The section name matches the gateway's -n client.rgw.gw in start and its key in the keyring.
    c +=
        "[client.rgw.gw]\nrgw_frontends = beast endpoint=127.0.0.1:" + std::to_string(gatewayPort) +
        "\n";
    return c;
}

}  // namespace

// Checks root first, then each tool for execute permission, and names the first one missing. An
// empty result means the store can run.
std::string CephStore::unavailableReason() {
    if (::geteuid() != 0) {
        return "the object store tests run as root (the nginx edge and Ceph's daemons)";
    }
    for (const char* tool :
         {"/usr/bin/ceph-mon", "/usr/bin/ceph-mgr", "/usr/bin/ceph-osd", "/usr/bin/radosgw",
          "/usr/bin/radosgw-admin", "/usr/bin/ceph", "/usr/sbin/nginx", "/usr/bin/curl"}) {
        if (::access(tool, X_OK) != 0) {
            return std::string(tool) +
                   " is missing (scripts/setup installs Ceph, nginx-light and curl)";
        }
    }
    return {};
}

bool CephStore::run(const std::string& command, std::string& output, std::string& error) {
    // stderr is appended, not overwritten, so a failure message quotes the whole file, including
    // output left by earlier commands.
    const std::string full = command + " 2>>" + folder_ + "/log/commands.err";
    // pclose is the deleter, so an early return still closes the pipe. On success the pointer is
    // released before its own pclose, so the pipe is closed once and its exit status checked.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(full.c_str(), "r"), ::pclose);
    output.clear();
    if (!pipe) {
        error = "cannot run " + command;
        return false;
    }
    std::array<char, 4096> buffer{};
    // fgets reads at most 4095 characters at a time, so a longer line arrives in pieces that are
    // appended in order.
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        output += buffer.data();
    }
    if (::pclose(pipe.release()) != 0) {
        error = command + " failed: " + readText(folder_ + "/log/commands.err");
        return false;
    }
    return true;
}

bool CephStore::ceph(const std::string& command, std::string& output, std::string& error) {
    // The configuration option goes at the end, so it reaches the last program in a command such
    // as "timeout 120 ceph ...".
    return run(command + " -c " + folder_ + "/ceph.conf", output, error);
}

bool CephStore::startDaemon(const std::vector<std::string>& args, const std::string& log,
                            std::string& error) {
    const std::string conf = folder_ + "/ceph.conf";
    const std::string logPath = folder_ + "/log/" + log;
    // The child sends stdout to the named log and points stderr at the same file before exec. The
    // parent only records the pid, which stop later signals and waits on.
    const pid_t pid = ::fork();
    if (pid == 0) {
        FILE* out = std::freopen(logPath.c_str(), "w", stdout);
        if (out != nullptr) {
            ::dup2(::fileno(out), 2);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        // "-f" keeps each daemon in the foreground, so the forked pid stays the daemon itself and
        // is not left behind by a detach.
        for (const char* extra : {"-f", "-c"}) {
            argv.push_back(const_cast<char*>(extra));
        }
        argv.push_back(const_cast<char*>(conf.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    daemons_.push_back(pid);
    return true;
}

bool CephStore::start(const std::string& folder, std::string& error) {
    folder_ = folder;
    for (const char* sub : {"run", "log", "mon", "osd", "mgr", "rgw"}) {
        std::filesystem::create_directories(folder_ + "/" + sub);
    }
    // Both ports are picked before the configuration is written, because ceph.conf and the monmap
    // embed them.
    const int monPort = unusedLoopbackPort();
    gatewayPort_ = unusedLoopbackPort();
    writeText(folder_ + "/ceph.conf", configuration(folder_, monPort, gatewayPort_));
    const std::string keyring = folder_ + "/keyring";
    std::string out;
    // One keyring holds every key: each daemon finds its own there by name.
    const std::vector<std::string> keys = {
        "--create-keyring " + keyring + " --gen-key -n mon. --cap mon 'allow *'",
        keyring +
            " --gen-key -n client.admin --cap mon 'allow *' --cap osd 'allow *' --cap mgr "
            "'allow *' --cap mds 'allow *'",
        keyring +
            " --gen-key -n mgr.x --cap mon 'allow profile mgr' --cap osd 'allow *' --cap "
            "mds 'allow *'",
        keyring + " --gen-key -n client.rgw.gw --cap mon 'allow rw' --cap osd 'allow rwx'"};
    // The first entry creates the keyring; the others add keys to it.
    for (const std::string& key : keys) {
        if (!run("ceph-authtool " + key, out, error)) {
            return false;
        }
    }
    const std::string conf = folder_ + "/ceph.conf";
    const std::string monmap = folder_ + "/monmap";
    // The monmap takes its fsid from ceph.conf through ceph-conf, so the monitor and the
    // configuration agree. The steps run in order, and the first failure stops the rest.
    if (!run("monmaptool --create --add a 127.0.0.1:" + std::to_string(monPort) +
                 " --fsid $(ceph-conf -c " + conf + " --lookup fsid) " + monmap,
             out, error) ||
        !ceph("ceph-mon --mkfs -i a --monmap " + monmap + " --keyring " + keyring, out, error) ||
        !startDaemon({"ceph-mon", "-i", "a"}, "mon.out", error) ||
        !startDaemon({"ceph-mgr", "-i", "x"}, "mgr.out", error)) {
        return false;
    }
    const std::string uuid = randomUuid();
    std::string osdKey;
    if (!run("ceph-authtool --gen-print-key", osdKey, error)) {
        return false;
    }
    // The printed key ends with a newline, which must not go into the JSON.
    while (!osdKey.empty() && (osdKey.back() == '\n' || osdKey.back() == '\r')) {
        osdKey.pop_back();
    }
    writeText(folder_ + "/osd.json", "{\"cephx_secret\": \"" + osdKey + "\"}");
    std::string id;
    // `timeout`: a monitor that never forms would otherwise hold the test forever.
    if (!ceph("timeout 120 ceph osd new " + uuid + " -i " + folder_ + "/osd.json", id, error)) {
        return false;
    }
    // "ceph osd new" prints the new OSD's id. Its first line, for example "0", names the folder
    // osd.0, which matches osd_data's f/osd/$name.
    id = id.substr(0, id.find_first_of("\r\n"));
    std::filesystem::create_directories(folder_ + "/osd/osd." + id);
    // The OSD's key is added to the keyring under osd.<id> before its mkfs and start, so the
    // daemon finds it by name.
    if (!run("ceph-authtool " + keyring + " --add-key " + osdKey + " -n osd." + id, out, error) ||
        !ceph("timeout 120 ceph-osd -i " + id + " --mkfs --osd-uuid " + uuid, out, error) ||
        !startDaemon({"ceph-osd", "-i", id}, "osd.out", error) ||
        !startDaemon({"radosgw", "-n", "client.rgw.gw"}, "rgw.out", error)) {
        return false;
    }
    // The gateway answers once its pools exist; bounded only so that a broken set-up ends.
    bool answering = false;
    // 600 tries 200 ms apart give the gateway about two minutes.
    for (int i = 0; i < 600 && !answering; ++i) {
        answering =
            run("curl -s -o /dev/null -f http://127.0.0.1:" + std::to_string(gatewayPort_) + "/",
                out, error);
        if (!answering) {
            ::usleep(200 * 1000);
        }
    }
    if (!answering) {
        error = "the gateway did not answer: " + readText(folder_ + "/log/client.rgw.gw.log");
        return false;
    }
    std::string user;
    if (!ceph("timeout 120 radosgw-admin user create --uid=publisher --display-name=publisher",
              user, error)) {
        return false;
    }
    // Both keys come from the first match in radosgw-admin's output.
    accessKey_ = jsonField(user, "access_key");
    secretKey_ = jsonField(user, "secret_key");
    if (accessKey_.empty() || secretKey_.empty()) {
        error = "radosgw-admin gave no keys";
        return false;
    }
    // The edge serves plain HTTP from its own subfolder and caches the gateway's endpoint.
    NginxSite site;
    site.folder = folder_ + "/edge";
    site.tls = false;
    site.cachingOrigin = endpoint();
    return edge_.start(site, error);
}

bool CephStore::createPublicBucket(const std::string& bucket, std::string& error) {
    // curl as a reference client, signing with its own AWS Signature V4.
    const std::string emptyHash =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // The policy lets any principal read every object in the bucket.
    const std::string policy =
        "{\"Version\":\"2012-10-17\",\"Statement\":[{\"Effect\":\"Allow\",\"Principal\":\"*\","
        "\"Action\":[\"s3:GetObject\"],\"Resource\":[\"arn:aws:s3:::" +
        bucket + "/*\"]}]}";
    const std::string policyPath = folder_ + "/policy-" + bucket + ".json";
    writeText(policyPath, policy);
    // curl signs each request for service s3 in region us-east-1, and -f turns an HTTP error into
    // a failed command.
    const std::string sign =
        "curl -sS -f --aws-sigv4 aws:amz:us-east-1:s3 -u '" + accessKey_ + ":" + secretKey_ + "' ";
    std::string out;
    std::string policyHash;
    // Three steps chained by &&: hash the policy file, create the bucket, then upload the policy.
    // The first failure stops the rest.
    return run("sha256sum " + policyPath + " | cut -c1-64", policyHash, error) &&
           run(sign + "-X PUT -H 'x-amz-content-sha256: " + emptyHash + "' " + endpoint() + "/" +
                   bucket,
               out, error) &&
           run(sign + "-X PUT -T " + policyPath + " -H 'x-amz-content-sha256: " +
                   policyHash.substr(0, 64) + "' '" + endpoint() + "/" + bucket + "?policy='",
               out, error);
}

void CephStore::stop() {
    edge_.stop();
    // The gateway first, the monitor last: each stops cleanly while the ones it talks to live.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        int status = 0;
        ::waitpid(*it, &status, 0);
    }
    // Clearing the list means a second stop, such as the destructor's after an explicit stop,
    // signals no process.
    daemons_.clear();
}

CephStore::~CephStore() {
    stop();
}

}  // namespace qm::test
