#pragma once
// Signs documents inside a test, so that tests can serve channels of their own making with real
// signatures on both platforms (OpenSSL on Linux, CNG on Windows): with the development key in
// keys/development-and-tests-only/, or with a key made at run time for the key-rotation tests.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qm::test {

// Base64 of the raw r||s ECDSA P-256 signature over SHA-256 of `document`. Aborts the test
// program when the key cannot be used: every test that signs depends on it.
std::string signWithDevelopmentKey(const std::string& document);

// The key file, from the source tree.
std::string developmentKeyPath();

// A fresh P-256 key that lives only as long as the object: a second trusted key or an unknown
// one, without a second private key in the repository. Aborts when no key can be made.
class GeneratedKey {
  public:
    GeneratedKey();
    ~GeneratedKey();
    GeneratedKey(const GeneratedKey&) = delete;
    GeneratedKey& operator=(const GeneratedKey&) = delete;

    // As signWithDevelopmentKey, with this key.
    std::string sign(const std::string& document) const;
    // X then Y, the form the launcher trusts keys in.
    std::array<std::uint8_t, 64> publicKey() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace qm::test
