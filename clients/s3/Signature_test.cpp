#include "clients/s3/Signature.h"

#include <gtest/gtest.h>

#include "common/digest.h"

namespace clients::s3 {
namespace {

// The vectors that the service's documentation publishes ("Signature Calculations for the Authorization Header").

const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string host = "examplebucket.s3.amazonaws.com";
const std::string date = "20130524T000000Z";

crypto::sec_bytes_t Secret(const std::string& text) { return {text.begin(), text.end()}; }

SCredentials Credentials() { return {"AKIAIOSFODNN7EXAMPLE", Secret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), {}}; }

std::string Sign(const SSignedParts& request) { return Authorization(request, Credentials(), "us-east-1", "s3", date); }

TEST(Signature, GetObjectOfARange) {
    EXPECT_EQ(Sign({"GET",
                    "/test.txt",
                    {},
                    {{"range", "bytes=0-9"}, {"host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", emptyHash}},
                    emptyHash}),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(Signature, PutObject) {
    const std::string hash = digest::Sha256(std::string_view("Welcome to Amazon S3.")).ToAStr();
    EXPECT_EQ(hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    EXPECT_EQ(Sign({"PUT",
                    "/test$file.text",
                    {},
                    {{"host", host},
                     {"date", "Fri, 24 May 2013 00:00:00 GMT"},
                     {"x-amz-date", date},
                     {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                     {"x-amz-content-sha256", hash}},
                    hash}),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
              "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"
              "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(Signature, GetBucketLifecycle) {
    EXPECT_TRUE(Sign({"GET",
                      "/",
                      {{"lifecycle", ""}},
                      {{"host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", emptyHash}},
                      emptyHash})
                    .ends_with("Signature=fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"));
}

TEST(Signature, ListObjects) {
    EXPECT_TRUE(Sign({"GET",
                      "/",
                      {{"prefix", "J"}, {"max-keys", "2"}},
                      {{"host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", emptyHash}},
                      emptyHash})
                    .ends_with("Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"));
}

// "get-vanilla" of the published test suite, for another service.
TEST(Signature, GetVanilla) {
    const SCredentials credentials{"AKIDEXAMPLE", Secret("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), {}};
    EXPECT_EQ(Authorization(
                  {"GET", "/", {}, {{"host", "example.amazonaws.com"}, {"x-amz-date", "20150830T123600Z"}}, emptyHash},
                  credentials, "us-east-1", "service", "20150830T123600Z"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request,"
              "SignedHeaders=host;x-amz-date,"
              "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(Signature, EncodesByTheStrictRules) {
    EXPECT_EQ(UriEncode("AZaz09-._~", false), "AZaz09-._~");
    EXPECT_EQ(UriEncode("a b+c%d/e\xC3\xA9&=?#", true), "a%20b%2Bc%25d/e%C3%A9%26%3D%3F%23");
    EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
    EXPECT_EQ(CanonicalQuery({}), "");
    EXPECT_EQ(CanonicalQuery({{"b", "2 3"}, {"a", ""}, {"B", "/"}, {"a-b", "1"}}), "B=%2F&a=&a-b=1&b=2%203");
}

TEST(Signature, WritesTimesInUtc) {
    EXPECT_EQ(AmzDate(std::chrono::system_clock::from_time_t(1369353600)), "20130524T000000Z");
    EXPECT_EQ(AmzDate(std::chrono::system_clock::from_time_t(0)), "19700101T000000Z");
}

}  // namespace
}  // namespace clients::s3
