#pragma once
// A test suite over the shared nginx service whose channels (`Channels`, with `publish()` and a
// `failure` text) are published once for the whole suite. Skips where nginx cannot run.

#include <gtest/gtest.h>

#include <memory>

#include "launcher/core/log.h"
#include "realpath/published_service.h"

namespace qm::test {

template <class Channels>
class ChannelsOverNginx : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        channels_ = std::make_unique<Channels>();
        channels_->publish();
    }
    static void TearDownTestSuite() { channels_.reset(); }

    void SetUp() override {
        if (!service().skipReason().empty()) {
            GTEST_SKIP() << service().skipReason();
        }
        ASSERT_EQ(service().failure(), "");
        ASSERT_EQ(channels_->failure, "");
    }
    void TearDown() override { LauncherLog::instance().open(""); }

    static PublishedService& service() { return PublishedService::instance(); }
    static const Channels& channels() { return *channels_; }

  private:
    static inline std::unique_ptr<Channels> channels_;
};

}  // namespace qm::test
