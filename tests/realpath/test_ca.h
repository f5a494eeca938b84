#pragma once
// A certificate authority made for one test run, its server certificate for "localhost", and
// its place in the system trust store for as long as the object lives.

#include <string>

namespace qm::test {

// Runs a shell command; true when it exits with 0.
bool runCommand(const std::string& command);

// Installing into the system trust store needs root.
bool runningAsRoot();

// Makes ca.crt, server.crt/server.key (signed by the CA, DNS:localhost) and a self-signed
// untrusted.crt/untrusted.key for the same name in `folder`.
bool makeTestCertificates(const std::string& folder, std::string& error);

// Installs a CA certificate where the system's TLS clients look (the Debian trust store) and
// takes it out again when it goes. The file name carries the process id so that two test runs
// on one machine never remove each other's CA.
class SystemTrustedCa {
  public:
    SystemTrustedCa() = default;
    ~SystemTrustedCa();
    SystemTrustedCa(const SystemTrustedCa&) = delete;
    SystemTrustedCa& operator=(const SystemTrustedCa&) = delete;

    bool install(const std::string& caCertificatePath, std::string& error);

  private:
    std::string installedPath_;
};

}  // namespace qm::test
