/*
 * Checks how a request path becomes an answer: which table key it reaches, and the content type,
 * body and policy header that come with it. Each test fills a fixture with files, builds a table
 * over its entries and passes that table and a policy to serve_asset. The fixture is declared
 * before the table so that it is destroyed after it. Expected headers are built from the constants
 * below, so they hold for the embedded policy text as it stands.
 */
#include "shell/assets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/asset_blobs.hpp"

namespace vesk::shell {
namespace {

// Compressed files that live as long as the table that points at them.
using Fixture = testing::AssetBlobs;

// The single quotes belong to the value: it is compared as it appears in the header.
const std::string kHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
// Holds neither nonce placeholder, so its body must come back byte for byte.
const std::string kPage =
    "<!doctype html><title>x</title><script type=module src=/assets/index-A1.js></script>";

// The returned table points into f, so f must outlive it. Without the index, the last fallback for
// unknown paths is gone.
AssetTable make_table(Fixture& f, bool with_index = true) {
    if (with_index)
        f.add("/index.html", kPage);
    f.add("/assets/index-A1.js", "console.log(1)");
    f.add("/assets/index-B2.css", "body{}");
    // The space in the key is reached only by decoding %20 in the request path.
    f.add("/assets/inter latin-wght-normal-C3.woff2", "font");
    f.add("/assets/plex-D4.woff", "font");
    f.add("/assets/pic-E5.png", "png");
    f.add("/help.html", "<p>help</p>");
    f.add("/docs/index.html", "<p>docs</p>");
    f.add("/empty.txt", "");
    return AssetTable(f.entries, ScriptHashes{{kHash}, {}});
}

// Lists the directives in configured order, with no semicolon at the end. There is no script-src
// here: serve_asset appends it to HTML answers.
const std::string kPolicy =
    "default-src 'self'; connect-src ipc:; img-src 'self' data: blob:; style-src 'self' "
    "'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'none'; form-action "
    "'none'; frame-ancestors 'none'";

TEST(Assets, ConfiguredPolicy) {
    EXPECT_EQ(embedded_config().policy.text(), kPolicy);
}

TEST(Assets, PathFallbacksAndContentTypes) {
    Fixture f;
    const AssetTable table = make_table(f);
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    // Fallbacks try the name with .html, a directory's index.html and the root index.
    // "/assets/pic-E5.png%FF" misses the picture because the bad byte decodes to a replacement
    // character that stays in the key.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/help", "/help.html", "text/html"},
        {"/help/", "/help.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/no/such/thing", "/index.html", "text/html"},
        {"/no/such/thing/", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
        {"/assets/index-A1.js", "/assets/index-A1.js", "text/javascript"},
        {"/assets//./index-B2.css", "/assets/index-B2.css", "text/css"},
        {"/assets/inter%20latin-wght-normal-C3.woff2", "/assets/inter latin-wght-normal-C3.woff2",
         "font/woff2"},
        {"/assets/plex-D4.woff", "/assets/plex-D4.woff", "font/woff"},
        {"/assets/pic-E5.png", "/assets/pic-E5.png", "image/png"},
        {"/assets/pic-E5.png%FF", "/index.html", "text/html"},
        {"/empty.txt", "/empty.txt", "text/plain"},
    };
    for (const Case& c : cases) {
        auto answer = serve_asset(table, embedded_config().policy, c.path);
        // Stops the test on a miss, since the lines below dereference the answer. The message is
        // evaluated only on failure, when there is an error to read.
        ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
        EXPECT_EQ(answer->key, c.key) << c.path;
        EXPECT_EQ(answer->content_type, c.type) << c.path;
        // The policy follows the key that was found, not the path asked for: "/no/such/thing" ends
        // at /index.html and so carries one.
        EXPECT_EQ(answer->policy.has_value(), std::string(c.key).ends_with(".html")) << c.path;
    }
    EXPECT_EQ(serve_asset(table, embedded_config().policy, "/assets/index-A1.js")->body,
              "console.log(1)");
    // An empty file is a good answer with an empty body, not a miss.
    EXPECT_EQ(serve_asset(table, embedded_config().policy, "/empty.txt")->body, "");
    // An encoded slash becomes an ordinary separator in the key.
    EXPECT_EQ(asset_key("/a%2Fb"), "/a/b");
    EXPECT_EQ(asset_key("/%C3%A9"), "/\xC3\xA9");
    // A lone FF is not valid UTF-8, so it becomes U+FFFD, three bytes long.
    EXPECT_EQ(asset_key("/%FF"), "/\xEF\xBF\xBD");
}

TEST(Assets, HtmlCarriesThePolicyWithTheScriptHash) {
    Fixture f;
    const AssetTable table = make_table(f);
    auto first = serve_asset(table, embedded_config().policy, "/");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, kPage);
    EXPECT_EQ(*first->policy, kPolicy + "; script-src 'self' " + kHash);
    // No nonce in the page: a second answer carries the same header.
    EXPECT_EQ(serve_asset(table, embedded_config().policy, "/x")->policy, first->policy);
}

TEST(Assets, NoncesAndPageHashes) {
    Fixture f;
    // Builds its own index because the nonces need placeholders in both a script and a style tag.
    f.add("/index.html", std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder)
                             + "\" src=//cdn></script><style nonce=\""
                             + std::string(kStyleNoncePlaceholder)
                             + "\"></style><script>1</script>");
    // The second member ties hashes to one page key. The header lists the nonce first, then the
    // shared hash, then the page's own.
    AssetTable table(f.entries, ScriptHashes{{kHash}, {{"/index.html", {"'sha256-inline='"}}}});
    auto a = serve_asset(table, embedded_config().policy, "/");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body.find(kScriptNoncePlaceholder), std::string::npos);
    // The 7 is the length of nonce=" so the position is that of the value's first character. The
    // script tag comes first in the page, so this is the script nonce.
    const auto at = a->body.find("nonce=\"") + 7;
    const std::string nonce = a->body.substr(at, a->body.find('"', at) - at);
    EXPECT_FALSE(nonce.empty());
    EXPECT_NE(
        a->policy->find("script-src 'self' 'nonce-" + nonce + "' " + kHash + " 'sha256-inline='"),
        std::string::npos)
        << *a->policy;
    // A nonce in style-src keeps the configured sources first.
    EXPECT_NE(a->policy->find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos)
        << *a->policy;
}

TEST(Assets, MissingIndexAndBrokenEntries) {
    Fixture f;
    const AssetTable table = make_table(f, false);
    // With no index to fall back to, an unknown path is an error, while exact keys still answer.
    EXPECT_FALSE(serve_asset(table, embedded_config().policy, "/nothing"));
    EXPECT_TRUE(serve_asset(table, embedded_config().policy, "/assets/index-A1.js"));

    const unsigned char junk[] = {1, 2, 3, 4};
    // The table accepts the broken entry; the failure shows only when the entry is served.
    AssetTable broken({AssetEntry{"/index.html", junk, 10}}, {});
    EXPECT_FALSE(serve_asset(broken, embedded_config().policy, "/"));
    // A stream longer than recorded is refused too.
    Fixture g;
    g.add("/index.html", "0123456789");
    // The stream unpacks to ten bytes against a recorded five. The size is changed before the
    // table is built from the entries.
    g.entries[0].size = 5;
    EXPECT_FALSE(serve_asset(AssetTable(g.entries, {}), embedded_config().policy, "/"));
}

TEST(Assets, BrowserHostPolicyExtendsConnectSources) {
    Fixture f;
    const AssetTable table = make_table(f);
    // Works on a copy, since the embedded policy is one constant object shared by every caller.
    ContentPolicy policy = embedded_config().policy;
    for (auto& d : policy.directives) {
        if (d.name == "connect-src")
            d.sources.push_back("http://127.0.0.1:5000");
    }
    auto a = serve_asset(table, policy, "/");
    ASSERT_TRUE(a);
    // The closing semicolon shows that the added origin ends its own directive and the next one
    // still follows.
    EXPECT_NE(a->policy->find("connect-src ipc: http://127.0.0.1:5000;"), std::string::npos);
}

}  // namespace
}  // namespace vesk::shell
