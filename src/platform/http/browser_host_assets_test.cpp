// The page's files: the content security policy with the host's own origin, and stored
// compressed streams sent as they are.

#include <string>

#include <gtest/gtest.h>

#include "platform/http/browser_host_fixture.hpp"

namespace vesk::platform::http {
namespace {

TEST_F(BrowserHostTest, AssetsCarryThePolicyWithItsOwnOrigin) {
    auto page = client->Get("/some/route/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'self'; connect-src ipc: " + host->origin() +
                  "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' "
                  "data:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors "
                  "'none'; script-src 'self' 'sha256-abc='");
    auto script = client->Get("/assets/a.js");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
    EXPECT_FALSE(script->has_header("Content-Security-Policy"));
    EXPECT_EQ(client->Get("/", {{"Host", "evil.example"}})->status, 403);
}

// A client that takes Brotli gets a file's stored stream once compressed, not a fresh
// compression of the body (slow) nor the stream compressed twice.
TEST_F(BrowserHostTest, StoredStreamsGoOutAsTheyAre) {
    client->set_decompress(false);
    auto script = client->Get("/assets/b.js", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value_count("Content-Encoding"), 1u);
    EXPECT_EQ(script->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(script->body, std::string(blobs.data[2].begin(), blobs.data[2].end()));
    EXPECT_EQ(client->Get("/assets/a.js")->body, "1");
}

}  // namespace
}  // namespace vesk::platform::http
