/*
 * Creates the run's certificates with openssl and puts the CA into the system trust store.
 * makeTestCertificates() must run first, since install() copies the ca.crt it writes. install()
 * records the copied file, and the destructor removes it and rebuilds the store; both rebuilds
 * take one lock file so that concurrent test programs do not rewrite the bundle at once. Commands
 * go through the shell with their output discarded, so a failure is known only from the exit
 * status.
 */
#include "realpath/test_ca.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qm::test {
namespace {

constexpr const char* kTrustFolder = "/usr/local/share/ca-certificates";
// update-ca-certificates rewrites one bundle; runs of other test programs must not interleave.
constexpr const char* kRefreshStore = "flock /run/quillmere-test-ca.lock update-ca-certificates";

std::string quoted(const std::string& text) {
    // Single quotes make the shell pass a path containing spaces as one word.
    return "'" + text + "'";
}

// EC keys keep the set-up quick on a busy machine.
std::string newKey(const std::string& keyPath) {
    // -nodes leaves the key unencrypted, so openssl asks for no passphrase.
    return "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + quoted(keyPath);
}

}  // namespace

bool runCommand(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

bool makeTestCertificates(const std::string& folder, std::string& error) {
    const std::string f = folder + "/";
    {
        // The enclosing block closes the stream, so server.ext is complete on disk before openssl
        // reads it as -extfile.
        std::ofstream ext(f + "server.ext");
        ext << "subjectAltName=DNS:localhost\n"
               "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n";
    }
    const std::string ca = "openssl req -x509 -days 2 " + newKey(f + "ca.key") + " -out " +
                           quoted(f + "ca.crt") +
                           " -subj '/CN=Quillmere Test CA'"
                           " -addext basicConstraints=critical,CA:TRUE"
                           " -addext keyUsage=critical,keyCertSign,cRLSign";
    const std::string request = "openssl req " + newKey(f + "server.key") + " -out " +
                                quoted(f + "server.csr") + " -subj /CN=localhost";
    const std::string sign = "openssl x509 -req -days 2 -in " + quoted(f + "server.csr") + " -CA " +
                             quoted(f + "ca.crt") + " -CAkey " + quoted(f + "ca.key") +
                             " -CAcreateserial -out " + quoted(f + "server.crt") + " -extfile " +
                             quoted(f + "server.ext");
    const std::string untrusted = "openssl req -x509 -days 2 " + newKey(f + "untrusted.key") +
                                  " -out " + quoted(f + "untrusted.crt") +
                                  " -subj /CN=localhost -addext subjectAltName=DNS:localhost";
    // Order matters: the CA and the request must exist before sign uses them; the first failing
    // command stops the loop.
    for (const std::string& command : {ca, request, sign, untrusted}) {
        if (!runCommand(command)) {
            error = "openssl failed: " + command;
            return false;
        }
    }
    return true;
}

bool SystemTrustedCa::install(const std::string& caCertificatePath, std::string& error) {
    const std::string target =
        std::string(kTrustFolder) + "/quillmere-test-ca-" + std::to_string(::getpid()) + ".crt";
    std::error_code ec;
    std::filesystem::create_directories(kTrustFolder, ec);
    std::filesystem::copy_file(caCertificatePath, target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    // ec is checked only after copy_file, which clears or sets it, so a create_directories error
    // shows through the copy's outcome.
    if (ec) {
        error = "cannot copy the test CA to " + target + ": " + ec.message();
        return false;
    }
    // Set before the refresh, so the destructor removes the copy even when update-ca-certificates
    // fails.
    installedPath_ = target;
    if (!runCommand(kRefreshStore)) {
        error = "update-ca-certificates failed";
        return false;
    }
    return true;
}

SystemTrustedCa::~SystemTrustedCa() {
    if (installedPath_.empty()) {
        return;
    }
    std::error_code ec;
    // Errors are ignored here; the refresh after removal drops the CA from the bundle.
    std::filesystem::remove(installedPath_, ec);
    runCommand(kRefreshStore);
}

}  // namespace qm::test
