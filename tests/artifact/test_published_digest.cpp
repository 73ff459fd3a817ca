// fetch_published_digest against the tests' own server on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "artifact/verified_artifact.h"
#include "http/http_client.h"
#include "support/http_test_server.h"

namespace {

using namespace std::chrono_literals;
using ostrel::test::Framing;
using ostrel::test::HttpTestServer;
using ostrel::test::Reply;

const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The digest body is read whole, so it is held to the client's cap: a body
// of exactly the cap (the digest padded with white space) still gives the
// digest; one byte more fails as a body failure, declared or not.
TEST(FetchPublishedDigest, BodyIsCapped) {
    constexpr std::size_t cap = ostrel::http::kMaxWholeBodyBytes;
    const std::string at_cap = std::string(cap - kDigest.size() - 1, ' ') + kDigest + "\n";
    ASSERT_EQ(at_cap.size(), cap);
    struct Case {
        const char* name;
        std::string body;
        Framing framing;
        bool ok;
    };
    const Case cases[] = {
        {"declared, at the cap", at_cap, Framing::content_length, true},
        {"chunked, at the cap", at_cap, Framing::chunked, true},
        {"declared, one over", at_cap + " ", Framing::content_length, false},
        {"chunked, one over", at_cap + " ", Framing::chunked, false},
        {"close-delimited, one over", at_cap + " ", Framing::close_delimited, false},
    };
    HttpTestServer server;
    for (const Case& c : cases) {
        const std::string path = "/artifact.zip.sha256." + std::to_string(&c - cases);
        server.route(path, Reply::text(c.body).framing(c.framing));
        const std::string url = server.url(path);
        auto digest = ostrel::fetch_published_digest(url, 10s);
        if (c.ok) {
            ASSERT_TRUE(digest.ok()) << c.name << ": " << digest.error();
            EXPECT_EQ(digest.value(), kDigest) << c.name;
            continue;
        }
        ASSERT_FALSE(digest.ok()) << c.name;
        EXPECT_EQ(digest.error(), "Failed to read checksum body from " + url + ": " +
                                      std::string(ostrel::http::display_text(ostrel::http::ErrorKind::body)))
            << c.name;
    }
}

}  // namespace
