#include "objectstore/store_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/test_support.h"

namespace qm::test {
namespace {

class StoreEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        reason_ = CephStore::unavailableReason();
        if (!reason_.empty()) {
            return;
        }
        folder_ = std::make_unique<TempDir>();
        store_ = std::make_unique<CephStore>();
        std::string error;
        if (!store_->start(folder_->path(), error)) {
            reason_ = "the object store did not start: " + error;
            store_.reset();
        }
    }

    void TearDown() override {
        store_.reset();  // stops every daemon by its PID
        folder_.reset();
    }

    CephStore* store(std::string& reason) {
        reason = reason_;
        return store_.get();
    }

  private:
    std::unique_ptr<TempDir> folder_;
    std::unique_ptr<CephStore> store_;
    std::string reason_;
};

StoreEnvironment* environment = nullptr;

}  // namespace

CephStore* sharedStore(std::string& reason) {
    return environment->store(reason);
}

}  // namespace qm::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qm::test::environment = new qm::test::StoreEnvironment;
    ::testing::AddGlobalTestEnvironment(qm::test::environment);
    return RUN_ALL_TESTS();
}
