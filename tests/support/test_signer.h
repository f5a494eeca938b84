#pragma once
// Signs documents with the development key in keys/development-and-tests-only/ inside a test, so
// that tests can serve channels of their own making with real signatures on both platforms
// (OpenSSL on Linux, CNG on Windows).

#include <string>

namespace qm::test {

// Base64 of the raw r||s ECDSA P-256 signature over SHA-256 of `document`. Aborts the test
// program when the key cannot be used: every test that signs depends on it.
std::string signWithDevelopmentKey(const std::string& document);

// The key file, from the source tree.
std::string developmentKeyPath();

}  // namespace qm::test
