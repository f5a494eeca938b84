#include "support/test_support.h"
#include "tools/publish/dev_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qm::test {
namespace {

TEST(PublishServe, ServesFilesOnLoopbackWithRanges) {
    TempDir dir;
    writeText(dir.file("stable/files/data.bin"), "0123456789abcdef");
    publish::DevServer server;
    std::string error;
    ASSERT_TRUE(server.start(dir.path(), 0, error)) << error;

    httplib::Client client("127.0.0.1", server.port());
    const auto whole = client.Get("/stable/files/data.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdef");

    const auto part = client.Get("/stable/files/data.bin", {{"Range", "bytes=10-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "abcdef");

    const auto missing = client.Get("/stable/files/none.bin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    server.stop();
}

TEST(PublishServe, RefusesARootThatIsNotAFolder) {
    TempDir dir;
    publish::DevServer server;
    std::string error;
    EXPECT_FALSE(server.start(dir.file("absent"), 0, error));
    EXPECT_NE(error.find("absent"), std::string::npos);
}

}  // namespace
}  // namespace qm::test
