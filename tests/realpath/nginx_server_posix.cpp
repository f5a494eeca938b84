/*
 * Runs nginx as a child process for tests. Starting picks three free loopback ports, writes a
 * configuration into the site's folder, forks and execs nginx with that folder as its prefix, then
 * polls until the ports accept connections or the child exits. The configuration serves the
 * document root over TLS with HTTP/2, over plain http, and on a second TLS port with another
 * certificate; with a caching origin set, the plain port proxies and caches instead. Stopping
 * sends SIGTERM and reaps the child, and the destructor stops too.
 */
#include "realpath/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/loopback_listener.h"
#include "support/test_support.h"

namespace qm::test {
namespace {

// Returns true if a connect to this loopback port succeeds; the socket is closed at once, so each
// probe opens and drops one connection.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Both TLS servers and the redirect are written only when site.tls is set; the plain server is
// always written.
std::string configuration(const NginxSite& site, int tls, int plain, int untrusted) {
    const std::string f = site.folder + "/";
    const std::string tlsPort = std::to_string(tls);
    const std::string plainPort = std::to_string(plain);
    std::string c;
    // With daemon off, the forked pid stays the master process, which is what stop signals and
    // waitpid reaps.
    c += "daemon off;\nmaster_process on;\nworker_processes 1;\n";
    // The test's temporary folder belongs to root; workers must read it.
    c += "user root root;\n";
    c += "pid " + f + "nginx.pid;\n";
    c += "error_log " + f + "error.log warn;\n";
    c += "events { worker_connections 128; }\n";
    c += "http {\n";
    c += "  types { application/json json; }\n  default_type application/octet-stream;\n";
    c += "  log_format requests '$connection $server_protocol $status $request_method $uri "
         "$body_bytes_sent';\n";
    c += "  access_log " + f + "access.log requests;\n";
    // As the README's recipe: a document with a .gz beside it goes precompressed to a client
    // that accepts gzip.
    c += "  gzip_static on;\n";
    // Points every temporary path below the site's folder, whose temp directory startOnce creates
    // before writing this file.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        c += std::string("  ") + kind + "_temp_path " + f + "temp/" + kind + ";\n";
    }
    if (!site.cachingOrigin.empty()) {
        c += "  proxy_cache_path " + f +
             "cache levels=1:2 keys_zone=edge:10m max_size=1g "
             "inactive=1h use_temp_path=off;\n";
    }
    // A request without a Range header maps to 64k; any Range value maps to 0, which limit_rate
    // takes as no limit, so resumed downloads run at full speed.
    c += "  map $http_range $qm_first_rate { \"\" 64k; default 0; }\n";
    if (site.tls) {
        c += "  server {\n    listen 127.0.0.1:" + tlsPort + " ssl http2;\n";
        c += "    server_name localhost;\n";
        c += "    ssl_certificate " + site.certificate + ";\n";
        c += "    ssl_certificate_key " + site.key + ";\n";
        c += "    root " + site.documentRoot + ";\n";
        c += "    location = " + site.redirectPath + " { return 302 http://127.0.0.1:" + plainPort +
             "/stable/version.json; }\n";
        if (!site.throttledPrefix.empty()) {
            c += "    location " + site.throttledPrefix + " { limit_rate $qm_first_rate; }\n";
        }
        c += "  }\n";
    }
    c += "  server {\n    listen 127.0.0.1:" + plainPort + ";\n";
    if (site.cachingOrigin.empty()) {
        c += "    root " + site.documentRoot + ";\n";
    } else {
        // A cache hit through sendfile stalls kept-alive connections; the edge copies instead.
        c += "    sendfile off;\n    location / {\n      proxy_pass " + site.cachingOrigin + ";\n";
        c += "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n";
        // Keying on $uri leaves out the query string, so "/a?x=1" and "/a" share one cache entry.
        c += "      proxy_cache edge;\n      proxy_cache_key $uri;\n";
        // The origin's Cache-Control rules; an hour for answers that carry none.
        c += "      proxy_cache_valid 200 206 1h;\n";
        // A request with a non-empty Cache-Control header other than "0" skips the cached copy and
        // goes to the origin.
        c += "      proxy_cache_bypass $http_cache_control;\n    }\n";
    }
    c += "  }\n";
    if (site.tls) {
        c += "  server {\n    listen 127.0.0.1:" + std::to_string(untrusted) + " ssl http2;\n";
        c += "    ssl_certificate " + site.untrustedCertificate + ";\n";
        c += "    ssl_certificate_key " + site.untrustedKey + ";\n";
        c += "    root " + site.documentRoot + ";\n  }\n";
    }
    c += "}\n";
    return c;
}

}  // namespace

bool nginxHasTlsAndHttp2(std::string& error) {
    // pclose as deleter closes the pipe on every return; 2>&1 is needed because nginx -V prints to
    // stderr.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("nginx -V 2>&1", "r"), ::pclose);
    if (!pipe) {
        error = "nginx cannot be run";
        return false;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        text += buffer.data();
    }
    if (text.find("--with-http_ssl_module") == std::string::npos ||
        text.find("--with-http_v2_module") == std::string::npos) {
        error = "nginx is missing or lacks http_ssl/http_v2 (scripts/setup installs nginx-light)";
        return false;
    }
    return true;
}

bool NginxServer::start(const NginxSite& site, std::string& error) {
    // Another program may take a free port before nginx binds it; new ports then cure it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(site, error)) {
            return true;
        }
    }
    return false;
}

bool NginxServer::startOnce(const NginxSite& site, std::string& error) {
    site_ = site;
    tlsPort_ = unusedLoopbackPort();
    plainPort_ = unusedLoopbackPort();
    untrustedPort_ = unusedLoopbackPort();
    if (tlsPort_ == 0 || plainPort_ == 0 || untrustedPort_ == 0) {
        error = "no free loopback port";
        return false;
    }
    std::filesystem::create_directories(site.folder + "/temp");
    const std::string conf = site.folder + "/nginx.conf";
    writeText(conf, configuration(site, tlsPort_, plainPort_, untrustedPort_));

    pid_ = ::fork();
    // The child only execs; _exit(127) ends it if exec fails, without running the test's exit
    // handlers.
    if (pid_ == 0) {
        // -e: the start-up messages too stay in the test's folder.
        ::execlp("nginx", "nginx", "-p", site.folder.c_str(), "-c", conf.c_str(), "-e",
                 errorLogPath().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    // Bounded only so that a broken set-up ends; a working one answers at once.
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        // With WNOHANG, waitpid returns the pid only once the child has exited; the error log then
        // says why.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "nginx exited: " + readText(errorLogPath());
            return false;
        }
        if (accepts(plainPort_) && (!site.tls || (accepts(tlsPort_) && accepts(untrustedPort_)))) {
            return true;
        }
        ::usleep(50 * 1000);
    }
    error = "nginx did not listen: " + readText(errorLogPath());
    // Ends a child that is still running but never listened, so no stray nginx outlives the
    // attempt.
    stop();
    return false;
}

void NginxServer::stop() {
    // The pid check makes stop a no-op after a failed start or a second call.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

NginxServer::~NginxServer() {
    stop();
}

}  // namespace qm::test
