/*
 * Tests fetchManifest, which downloads a manifest and its detached signature from a local test
 * server, checks the signature, parses the manifest and sorts the outcome into one
 * ManifestFetchResult with an error text and, for some outcomes, a log line. The fixture clears
 * the unsigned-allowed environment variable in SetUp and restores it in TearDown. It shares one
 * curl handle across a test's calls and points the launcher log at a file in a temporary folder,
 * so each test can read back what was logged.
 */
#include "launcher/update/manifest_fetch.h"

#include <gtest/gtest.h>

#include <optional>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/platform/system.h"
#include "launcher/update/http_fetch.h"
#include "support/signing_fixture.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Setting this variable to "1" puts fetchManifest in development mode, where a manifest whose
// signature is not published (HTTP 404) is still accepted.
constexpr const char* kUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";

class FetchManifestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedVariable = os::environmentVariable(kUnsignedVariable);
        // Without this, a value inherited from the shell could turn on development mode and let a
        // missing signature through in the cases that expect SignatureRejected.
        ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, std::nullopt));
        ensureCurlGlobalInit();
        curl = CurlEasyHandle::create();
        ASSERT_TRUE(curl);
        // Each test gets its own log file inside dir, so logText sees only the lines written
        // during this test.
        LauncherLog::instance().open(dir.file("launcher.log"));
    }
    void TearDown() override {
        LauncherLog::instance().open("");
        os::setEnvironmentVariable(kUnsignedVariable, savedVariable);
    }

    std::string logText() const { return test::readText(dir.file("launcher.log")); }

    std::optional<std::string> savedVariable;
    test::TempDir dir;
    test::TestHttpServer server;
    CurlEasyHandle curl;
};

TEST_F(FetchManifestTest, AcceptsASignedManifestAndHandsBackTheExactTexts) {
    server.serve("/stable/manifest.json", {.body = test::kSignedDocument});
    server.serve("/stable/manifest.json.sig", {.body = test::kSignedDocumentSignature});
    Manifest manifest;
    std::string manifestText;
    std::string signatureText;
    std::string error;
    ASSERT_EQ(fetchManifest(curl.get(), server.url("/stable/manifest.json"),
                            server.url("/stable/manifest.json.sig"), manifest, manifestText,
                            signatureText, error, nullptr, nullptr),
              ManifestFetchResult::Fetched)
        << error;
    EXPECT_EQ(manifestText, test::kSignedDocument);
    EXPECT_EQ(signatureText, test::kSignedDocumentSignature);
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].path, "Quillmere.exe");
    EXPECT_EQ(manifest.versionInfo.version, "1.2.3");
    // An empty log shows that a successful signed fetch writes no line, not even a warning.
    EXPECT_EQ(logText(), "");
}

TEST_F(FetchManifestTest, SortsEachFailureIntoItsOutcome) {
    const test::TestResponse signedManifest{.body = test::kSignedDocument};
    const test::TestResponse signature{.body = test::kSignedDocumentSignature};
    struct Case {
        const char* name;
        test::TestResponse manifest;
        test::TestResponse signature;
        bool developmentMode;
        ManifestFetchResult result;
        const char* error;
        const char* logLine;  // the path is appended for the signature line
    };
    // A missing signature (404) is rejected unless development mode is on, while a 503 is a fetch
    // failure, the same outcome as a missing manifest. A manifest changed after signing is
    // rejected. In development mode, a manifest that passes the signature step can still come back
    // Invalid with the parse error.
    const Case cases[] = {
        {"signature not published",
         signedManifest,
         {.status = 404},
         false,
         ManifestFetchResult::SignatureRejected,
         "manifest signature rejected",
         "[ERROR] Manifest signature verification failed: "},
        {"unsigned in development mode",
         signedManifest,
         {.status = 404},
         true,
         ManifestFetchResult::Fetched,
         "",
         nullptr},
        {"signature service down",
         signedManifest,
         {.status = 503},
         false,
         ManifestFetchResult::FetchFailed,
         "HTTP status 503",
         nullptr},
        {"manifest missing",
         {.status = 404},
         signature,
         false,
         ManifestFetchResult::FetchFailed,
         "HTTP status 404",
         nullptr},
        {"one byte added after signing",
         {.body = std::string(test::kSignedDocument) + "\n"},
         signature,
         false,
         ManifestFetchResult::SignatureRejected,
         "manifest signature rejected",
         "[ERROR] Manifest signature verification failed: "},
        {"accepted but invalid",
         {.body = R"({"version":"1.0.0","files":[]})"},
         {.status = 404},
         true,
         ManifestFetchResult::Invalid,
         "manifest has no files",
         "[ERROR] Manifest rejected: manifest has no files"},
    };
    // Each case gets its own folder, /case0 to /case5, so a response served for one case never
    // answers another case's request.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = "/case" + std::to_string(n++);
        server.serve(root + "/manifest.json", c.manifest);
        server.serve(root + "/manifest.json.sig", c.signature);
        ASSERT_TRUE(os::setEnvironmentVariable(
            kUnsignedVariable, c.developmentMode ? std::optional<std::string>("1") : std::nullopt));

        Manifest manifest;
        std::string manifestText;
        // Prefilled so the check below proves that fetchManifest clears signatureText when the
        // signature was not published, rather than leaving it unchanged.
        std::string signatureText = "stale";
        std::string error;
        const std::string manifestUrl = server.url(root + "/manifest.json");
        EXPECT_EQ(fetchManifest(curl.get(), manifestUrl, server.url(root + "/manifest.json.sig"),
                                manifest, manifestText, signatureText, error, nullptr, nullptr),
                  c.result);
        EXPECT_EQ(error, c.error);
        if (c.logLine != nullptr) {
            // For a rejected signature the expected line ends with the manifest URL; for example,
            // the first case looks for the failure text followed by the URL of
            // /case0/manifest.json. Other log lines are matched as written.
            const std::string line =
                std::string(c.logLine) +
                (c.result == ManifestFetchResult::SignatureRejected ? manifestUrl : "");
            // A substring search, because the log keeps the lines of every earlier case in this
            // loop.
            EXPECT_NE(logText().find(line), std::string::npos) << logText();
        }
        if (c.signature.status == 404 && c.manifest.status == 200) {
            EXPECT_EQ(signatureText, "");
        }
    }
}

// update.allowUnsignedOnLan vouches for the LAN host it names: an unsigned manifest that host
// serves itself passes, even after a redirect within the host; one it redirects to another LAN
// host (another port is another host) does not, and neither does a signature from there.
TEST_F(FetchManifestTest, TheLanSwitchCoversOnlyWhatTheLanHostItselfServed) {
    test::TestHttpServer elsewhere;
    const std::string document = test::kSignedDocument;
    elsewhere.serve("/stable/manifest.json", {.body = document});
    // Every signature body here is empty, so only the LAN flag can decide whether a manifest is
    // accepted.
    elsewhere.serve("/stable/manifest.json.sig", {.body = ""});
    server.serve("/own/manifest.json", {.redirectTo = server.url("/stable/manifest.json")});
    server.serve("/own/manifest.json.sig", {.body = ""});
    server.serve("/stable/manifest.json", {.body = document});
    // /away sends the manifest request to the other server, and /awaysig below does the same for
    // the signature only.
    server.serve("/away/manifest.json", {.redirectTo = elsewhere.url("/stable/manifest.json")});
    server.serve("/away/manifest.json.sig", {.body = ""});
    server.serve("/awaysig/manifest.json", {.body = document});
    server.serve("/awaysig/manifest.json.sig",
                 {.redirectTo = elsewhere.url("/stable/manifest.json.sig")});

    struct Case {
        const char* folder;
        ManifestFetchResult expected;
    };
    // lanUnsignedAllowed is shared process-wide; the loop uses EXPECT rather than ASSERT, so a
    // failing case does not return early and skip the reset below.
    lanUnsignedAllowed.store(true);
    for (const Case c : {Case{"/own", ManifestFetchResult::Fetched},
                         Case{"/away", ManifestFetchResult::SignatureRejected},
                         Case{"/awaysig", ManifestFetchResult::SignatureRejected}}) {
        Manifest manifest;
        std::string manifestText;
        std::string signatureText;
        std::string error;
        EXPECT_EQ(fetchManifest(curl.get(), server.url(std::string(c.folder) + "/manifest.json"),
                                server.url(std::string(c.folder) + "/manifest.json.sig"), manifest,
                                manifestText, signatureText, error, nullptr, nullptr),
                  c.expected)
            << c.folder << ": " << error;
    }
    lanUnsignedAllowed.store(false);
}

}  // namespace
}  // namespace qm
