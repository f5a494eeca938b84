// The parts of the S3 client that read what stores and publishers write: listing pages, error
// answers, credentials files, destinations.
#include <gtest/gtest.h>

#include "tools/publish/push_target.h"
#include "tools/publish/s3_client.h"
#include "tools/publish/s3_credentials.h"

namespace qm::publish {
namespace {

// The page entity-decodes keys and ETags ("&amp;" becomes "&"), strips the quotes around an ETag,
// and keeps a multipart ETag's "-2" suffix. Child elements may come in any order inside Contents:
// the second entry puts Size before ETag.
TEST(S3ClientTest, AListingPageGivesKeysSizesEtagsAndTheNextToken) {
    const std::string page =
        "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
        "<Contents><Key>stable/files/a &amp; b.bin</Key><ETag>&quot;b1946ac9&quot;</ETag>"
        "<Size>6</Size></Contents><Contents><Key>stable/version.json</Key><Size>120</Size>"
        "<ETag>&quot;9a0364b9e99bb480dd25e1f0284c8555-2&quot;</ETag></Contents>"
        "<NextContinuationToken>1/x+y=</NextContinuationToken></ListBucketResult>";
    std::vector<S3ObjectInfo> objects;
    std::string token;
    parseListAnswer(page, objects, token);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].key, "stable/files/a & b.bin");
    EXPECT_EQ(objects[0].etag, "b1946ac9");
    EXPECT_EQ(objects[0].size, 6u);
    EXPECT_EQ(objects[1].size, 120u);
    EXPECT_EQ(objects[1].etag, "9a0364b9e99bb480dd25e1f0284c8555-2");
    // The token is handed back exactly as it appeared, with '/', '+' and '=' not percent-encoded.
    EXPECT_EQ(token, "1/x+y=");
    // The last page has no token, whatever else it holds.
    parseListAnswer(
        "<IsTruncated>false</IsTruncated><NextContinuationToken>t"
        "</NextContinuationToken>",
        objects, token);
    EXPECT_EQ(token, "");
}

TEST(S3ClientTest, KeysAndQueryValuesAreEncodedAsSignatureV4SignsThem) {
    // In key mode (true), '/' is kept and space and '+' become %20 and %2B, while '~', '_' and '.'
    // pass through unchanged. With false, '/' and '=' are encoded as well, as in a query value.
    EXPECT_EQ(s3Encode("stable/files/data/sound one+1~_.ogg", true),
              "stable/files/data/sound%20one%2B1~_.ogg");
    EXPECT_EQ(s3Encode("a/b=", false), "a%2Fb%3D");
    // With only endpoint and bucket given, the bucket becomes the first path segment after the
    // endpoint, and the key is encoded as in s3Encode.
    S3Client pathStyle({"http://127.0.0.1:7480", "games"}, {});
    EXPECT_EQ(pathStyle.url("stable/a b.json"), "http://127.0.0.1:7480/games/stable/a%20b.json");
    // With the third field set, the bucket is put in front of the endpoint's host name instead of
    // into the path.
    S3Client virtualHosted({"https://s3.eu-west-1.amazonaws.com", "games", true}, {});
    EXPECT_EQ(virtualHosted.url("stable/version.json"),
              "https://games.s3.eu-west-1.amazonaws.com/stable/version.json");
}

TEST(S3ClientTest, AnErrorNamesTheObjectTheStatusTheCodeAndWhatToCheck) {
    // The text is key, status and error Code. With AccessDenied and an empty Message, a hint about
    // credentials and bucket policy is added. A non-empty Message, as in the next case, is used as
    // it stands.
    EXPECT_EQ(s3ErrorText("stable/version.json", 403,
                          "<Error><Code>AccessDenied</Code><Message></Message></Error>"),
              "stable/version.json: 403 AccessDenied: check the credentials and the bucket "
              "policy");
    EXPECT_EQ(s3ErrorText("stable/x", 400,
                          "<Error><Code>EntityTooLarge</Code><Message>too big</Message></Error>"),
              "stable/x: 400 EntityTooLarge: too big");
    // A body with no Error Code, such as a proxy's HTML page, leaves only the key and the status.
    EXPECT_EQ(s3ErrorText("stable/x", 502, "<html>Bad Gateway</html>"), "stable/x: 502");
}

TEST(S3ClientTest, ACredentialsFileProfileIsReadByName) {
    // The text mixes a comment line, optional spaces around '=', CRLF endings in the ci profile,
    // and a secret holding '/', '+' and '='. Trimming must remove the '\r' and the spaces without
    // cutting into the values.
    const std::string text =
        "# keys\n[default]\naws_access_key_id = DEFAULTKEY\naws_secret_access_key=defaultsecret\n"
        "\n[ci]\r\naws_access_key_id = CIKEY\r\naws_secret_access_key = ci/secret+=\r\n"
        "aws_session_token = token\r\nregion = eu-north-1\r\n[empty]\n";
    S3Credentials ci;
    ASSERT_TRUE(parseCredentialsProfile(text, "ci", ci));
    EXPECT_EQ(ci.accessKeyId, "CIKEY");
    EXPECT_EQ(ci.secretAccessKey, "ci/secret+=");
    EXPECT_EQ(ci.sessionToken, "token");
    EXPECT_EQ(ci.region, "eu-north-1");
    S3Credentials fallback;
    ASSERT_TRUE(parseCredentialsProfile(text, "default", fallback));
    EXPECT_EQ(fallback.secretAccessKey, "defaultsecret");
    S3Credentials none;
    // A profile header with no keys below it counts as not found, just like a name with no header
    // at all.
    EXPECT_FALSE(parseCredentialsProfile(text, "empty", none));
    EXPECT_FALSE(parseCredentialsProfile(text, "missing", none));
}

TEST(S3ClientTest, DestinationsSplitIntoBucketAndPrefix) {
    struct Case {
        const char* text;
        bool valid;
        const char* bucket;
        const char* prefix;
    };
    for (const Case& c :
         {Case{"s3://games", true, "games", ""}, Case{"s3://games/", true, "games", ""},
          Case{"s3://games/quillmere//", true, "games", "quillmere/"},
          Case{"s3://games/a/b", true, "games", "a/b/"}, Case{"s3:///prefix", false, "", ""},
          Case{"/srv/mirror", false, "", ""}}) {
        std::string bucket;
        std::string prefix;
        EXPECT_EQ(parseS3Destination(c.text, bucket, prefix), c.valid) << c.text;
        // Bucket and prefix are compared only on success; after a refusal their contents are not
        // checked.
        if (c.valid) {
            EXPECT_EQ(bucket, c.bucket) << c.text;
            EXPECT_EQ(prefix, c.prefix) << c.text;
        }
    }
}

}  // namespace
}  // namespace qm::publish
