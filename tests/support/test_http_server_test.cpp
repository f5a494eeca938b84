/*
 * Checks that TestHttpServer really produces each configured fault by fetching with libcurl
 * directly. One table of cases runs in order against a single server, then the request log is
 * checked.
 */
#include "support/test_http_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "launcher/update/http_fetch.h"

namespace qm::test {
namespace {

struct Answer {
    long status = 0;
    std::string body;
    CURLcode code = CURLE_OK;
};

// Returning size * count tells libcurl that every byte was taken; any other count would abort the
// transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// A plain GET, optionally with a Range, without the launcher's own checks in the way.
Answer fetch(const std::string& url, const char* range) {
    ensureCurlGlobalInit();
    CurlEasyHandle curl = CurlEasyHandle::create();
    Answer answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    if (range != nullptr) {
        // libcurl adds the "bytes=" prefix itself, so "4-" arrives as "bytes=4-", as the log check
        // below expects.
        curl_easy_setopt(curl.get(), CURLOPT_RANGE, range);
    }
    answer.code = curl_easy_perform(curl.get());
    // The status is read even when the transfer failed; it then stays as libcurl reports it.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// The download engine's tests lean on these faults; check that the server really makes them.
TEST(TestHttpServer, MakesTheConfiguredFaults) {
    TestHttpServer server;
    server.serve("/ranges", {.body = "0123456789"});
    server.serve("/noranges", {.body = "0123456789", .honourRange = false});
    server.serve("/extra", {.body = "0123456789", .extraBytes = "XY"});
    server.serve("/corrupt", {.body = "0123456789", .corruptAt = 2});
    // The first request gets 503 and every later one gets "ok", because the last response repeats.
    server.serveSequence("/flaky", {{.status = 503}, {.body = "ok"}});

    struct Case {
        const char* path;
        const char* range;
        long status;
        std::string body;
    };
    // The order matters: the three /flaky rows rely on their place in the sequence.
    const Case cases[] = {
        {"/ranges", "4-", 206, "456789"},
        {"/ranges", "2-4", 206, "234"},
        {"/ranges", nullptr, 200, "0123456789"},
        {"/noranges", "4-", 200, "0123456789"},
        {"/extra", nullptr, 200, "0123456789XY"},
        {"/corrupt", nullptr, 200, std::string("01") + static_cast<char>(~'2') + "3456789"},
        {"/flaky", nullptr, 503, ""},
        {"/flaky", nullptr, 200, "ok"},
        {"/flaky", nullptr, 200, "ok"},
        {"/unknown", nullptr, 404, "not found"},
    };
    for (const Case& c : cases) {
        const Answer answer = fetch(server.url(c.path), c.range);
        EXPECT_EQ(answer.code, CURLE_OK) << c.path;
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
    }

    const auto requests = server.requests();
    // One request is recorded per case, the 404 for /unknown included, so the log holds ten.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].path, "/ranges");
    EXPECT_EQ(requests[0].range, "bytes=4-");
    EXPECT_EQ(server.requestCount("/flaky"), 3u);
}

}  // namespace
}  // namespace qm::test
