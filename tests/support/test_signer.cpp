#include "support/test_signer.h"

namespace qm::test {

std::string developmentKeyPath() {
    return std::string(QM_SOURCE_DIR) + "/keys/development-and-tests-only/update-signing-key.pem";
}

}  // namespace qm::test
