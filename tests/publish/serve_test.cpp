/*
 * Runs the publish tool's development HTTP server over a temporary folder and questions it with a
 * cpp-httplib client. The tests cover whole and ranged reads, 404s, keep-alive across many
 * connections, paths that try to leave the root, Cache-Control chosen by path, and a root that
 * does not exist. Files are written before start(). Each server asks for port 0, reads the real
 * port back through port(), and is stopped at the end.
 */
#include "support/test_support.h"
#include "tools/publish/cache_rules.h"
#include "tools/publish/dev_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace qm::test {
namespace {

TEST(PublishServe, ServesFilesOnLoopbackWithRanges) {
    TempDir dir;
    writeText(dir.file("stable/files/data.bin"), "0123456789abcdef");
    publish::DevServer server;
    std::string error;
    // Port 0 lets the system pick any free port; port() returns the one actually bound, and the
    // client connects to that.
    ASSERT_TRUE(server.start(dir.path(), 0, error)) << error;

    httplib::Client client("127.0.0.1", server.port());
    const auto whole = client.Get("/stable/files/data.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdef");

    // "bytes=10-" is an open range from offset 10 to the end. Of the 16 bytes "0123456789abcdef",
    // that is the last six, "abcdef", answered with 206.
    const auto part = client.Get("/stable/files/data.bin", {{"Range", "bytes=10-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "abcdef");

    // Offset 16 is one past the last byte (offset 15), so no byte satisfies the range and the
    // answer is 416.
    const auto pastEnd = client.Get("/stable/files/data.bin", {{"Range", "bytes=16-"}});
    ASSERT_TRUE(pastEnd);
    EXPECT_EQ(pastEnd->status, 416);

    const auto missing = client.Get("/stable/files/none.bin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    server.stop();
}

// More connections than a launcher opens, all kept alive at once, each carrying many requests:
// every request is answered on its connection's first socket. A server with a small pool, or one
// that closes a connection after a few requests, answers some only after reconnecting.
TEST(PublishServe, KeepsManyConnectionsAliveAtOnce) {
    TempDir dir;
    writeText(dir.file("stable/files/a.bin"), "first file");
    writeText(dir.file("stable/files/b.bin"), "second");
    publish::DevServer server;
    std::string error;
    ASSERT_TRUE(server.start(dir.path(), 0, error)) << error;

    constexpr int kConnections = 12;
    constexpr int kRounds = 8;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    // Counts the sockets each client opens. set_socket_options runs its callback once per new
    // socket, so a count above 1 means that client had to reconnect.
    std::vector<int> sockets(kConnections, 0);
    for (int i = 0; i < kConnections; ++i) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        client->set_keep_alive(true);
        client->set_socket_options([&sockets, i](auto) { ++sockets[i]; });
        clients.push_back(std::move(client));
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kConnections; ++i) {
            // (round + i) % 2 alternates the file both by round and by connection, so neighbouring
            // connections ask for different files in the same round.
            const bool first = (round + i) % 2 == 0;
            const auto response =
                clients[i]->Get(first ? "/stable/files/a.bin" : "/stable/files/b.bin");
            ASSERT_TRUE(response) << "connection " << i << ", round " << round;
            EXPECT_EQ(response->body, first ? "first file" : "second");
        }
    }
    for (int i = 0; i < kConnections; ++i) {
        EXPECT_EQ(sockets[i], 1) << "connection " << i << " was opened again";
    }
    // The clients are destroyed, closing their kept-alive connections, before the server is
    // stopped.
    clients.clear();
    server.stop();
}

TEST(PublishServe, RefusesPathsOutsideTheRoot) {
    TempDir dir;
    writeText(dir.file("root/stable/version.json"), "{}");
    writeText(dir.file("secret.txt"), "not served");
    publish::DevServer server;
    std::string error;
    ASSERT_TRUE(server.start(dir.file("root"), 0, error)) << error;

    httplib::Client client("127.0.0.1", server.port());
    // Each path tries to climb from the root to secret.txt beside it. The forms are a literal
    // "..", two levels up from stable/, ".." written as %2e%2e, and '/' written as %2f. Each one
    // must get a 404 whose body does not hold the file's text.
    for (const char* path : {"/../secret.txt", "/stable/../../secret.txt", "/%2e%2e/secret.txt",
                             "/stable/..%2f..%2fsecret.txt"}) {
        const auto response = client.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 404) << path;
        EXPECT_EQ(response->body.find("not served"), std::string::npos) << path;
    }
    // A path inside the root still answers after the refusals, so the 404s above come from the
    // path check and not from a server that stopped working.
    ASSERT_TRUE(client.Get("/stable/version.json"));
    server.stop();
}

// Objects may be kept by every cache for a year; entry documents and the legacy names, which
// change in place, are asked for again.
TEST(PublishServe, ObjectsAreCachedForAYearAndEverythingElseRevalidated) {
    // A 64-character lowercase hex name; its first two characters, "aa", are the folder it sits in
    // below objects/.
    const std::string hash(64, 'a');
    const std::string object = "stable/objects/aa/" + hash;
    TempDir dir;
    // 31536000 seconds is 365 days. Only the object path is immutable. The patch path also
    // contains the hash, but it sits below patches/ and ends in .zst, so it is revalidated like
    // the entry documents.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {object, "public, max-age=31536000, immutable"},
        {"stable/version.json", "no-cache"},
        {"stable/manifest.json", "no-cache"},
        {"stable/manifest.json.sig", "no-cache"},
        {"stable/launcher-manifest.json", "no-cache"},
        {"stable/changelog.json", "no-cache"},
        {"stable/upcoming-manifest.json", "no-cache"},
        {"stable/upcoming-manifest.json.sig", "no-cache"},
        {"stable/files/data.bin", "no-cache"},
        {"stable/patches/data.bin/" + hash + ".zst", "no-cache"},
    };
    for (const auto& [path, expected] : cases) {
        writeText(dir.file(path), "bytes of " + path);
    }
    publish::DevServer server;
    std::string error;
    ASSERT_TRUE(server.start(dir.path(), 0, error)) << error;
    httplib::Client client("127.0.0.1", server.port());
    for (const auto& [path, expected] : cases) {
        const auto response = client.Get("/" + path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 200) << path;
        EXPECT_EQ(response->get_header_value("Cache-Control"), expected) << path;
        // A Range answer must carry the same Cache-Control as the full answer for the same path.
        const auto part = client.Get("/" + path, {{"Range", "bytes=1-"}});
        ASSERT_TRUE(part) << path;
        EXPECT_EQ(part->get_header_value("Cache-Control"), expected) << path;
    }
    server.stop();

    // Only a name that is its own hash below objects/ is immutable.
    for (const std::string& near :
         {"objects/ab/" + hash, "objects/aa/" + hash + ".zst", "objects/aa/" + std::string(64, 'A'),
          "xobjects/aa/" + hash, "objects/aa" + hash, "aa/" + hash}) {
        EXPECT_FALSE(publish::isObjectPath(near)) << near;
    }
    EXPECT_TRUE(publish::isObjectPath("objects/aa/" + hash));
    // Any prefix may come before objects/, such as a channel kept below other folders.
    EXPECT_TRUE(publish::isObjectPath("prefix/stable/objects/aa/" + hash));
}

TEST(PublishServe, RefusesARootThatIsNotAFolder) {
    TempDir dir;
    publish::DevServer server;
    std::string error;
    // The error text contains the path it was given, so the message says which root was refused.
    EXPECT_FALSE(server.start(dir.file("absent"), 0, error));
    EXPECT_NE(error.find("absent"), std::string::npos);
}

}  // namespace
}  // namespace qm::test
