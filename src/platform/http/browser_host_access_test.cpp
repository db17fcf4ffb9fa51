// Who the host answers: the token, the page's own origin and host name, and refusals
// made from a request's head.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/http/access_checks.hpp"
#include "platform/http/browser_host_fixture.hpp"

namespace vesk::platform::http {
namespace {

// `text` deflated in the gzip (window bits 31) or the zlib (15) wrapping.
std::string zlib_coded(const std::string& text, int window_bits) {
    // Value-initialised because deflateInit2 reads zalloc, zfree and opaque: null there selects
    // zlib's own allocator, while leftover values would be called as functions.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound comes after deflateInit2 so that it allows for the chosen wrapping. With that
    // much room and the whole input set, a single deflate call with Z_FINISH must reach
    // Z_STREAM_END, so no loop is needed.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One-shot Brotli at quality 5. `size` goes in as the room in `out` and comes back as the length
// written, so the final resize drops the unused tail.
std::string brotli_coded(const std::string& text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

TEST_F(BrowserHostTest, CommandsNeedTheTokenAndOwnAddress) {
    const std::string body = R"({"cmd": "count", "args": {}})";
    const std::string origin = host->origin();
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    // As long as the real token, so its refusal has to come from the characters; the short token
    // below covers the length.
    const std::string wrong = std::string(token.size(), 'a');
    const Case cases[] = {
        {"no token", {}, 401},
        {"wrong token", bearer(wrong), 401},
        {"short token", bearer(token.substr(1)), 401},
        {"token in query only for events", {}, 401},
        {"foreign origin",
         {{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}},
         403},
        {"null origin", {{"Authorization", "Bearer " + token}, {"Origin", "null"}}, 403},
        {"other port origin",
         {{"Authorization", "Bearer " + token}, {"Origin", "http://127.0.0.1:1"}},
         403},
        {"wrong host",
         {{"Authorization", "Bearer " + token},
          {"Host", "evil.example:" + std::to_string(host->port())}},
         403},
        {"localhost host",
         {{"Authorization", "Bearer " + token},
          {"Host", "localhost:" + std::to_string(host->port())}},
         403},
    };
    for (const Case& c : cases) {
        auto res = ipc(body, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
    }
    // Only the event stream may carry the token in its address.
    auto query = client->Post("/ipc?t=" + token, body, "application/json");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->status, 401);
    EXPECT_EQ(runs.load(), 0);  // no command ran

    // The same body now passes with the host's own Origin. The value 1 is the first count, so none
    // of the refused calls above was counted.
    auto ok = ipc(body, {{"Authorization", "Bearer " + token}, {"Origin", origin}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"ok":true,"value":1})");
    auto refused = ipc(R"({"cmd": "refuse"})", bearer(token));
    EXPECT_EQ(refused->body, R"({"ok":false,"error":"Sample not found"})");
    // Command names are matched by case: `Count` is unknown though `count` exists.
    auto missing = ipc(R"({"cmd": "Count", "args": {}})", bearer(token));
    EXPECT_EQ(missing->body, R"({"ok":false,"error":"Command Count not found"})");
    auto acl = ipc(R"({"cmd": "plugin:process|exit", "args": {}})", bearer(token));
    EXPECT_EQ(acl->body,
              R"({"ok":false,"error":"Command plugin:process|exit not allowed by ACL"})");
    auto version = ipc(R"({"cmd": "plugin:app|version"})", bearer(token));
    EXPECT_EQ(version->body, R"({"ok":true,"value":"1.0.6"})");
    EXPECT_EQ(ipc("not json", bearer(token))->status, 400);
}

// Without the token nothing but the page's files is answered, and the refusal comes from
// the head alone: a client that announces a body of 15 MiB gets its answer without
// sending a byte of it, and the connection ends there.
TEST_F(SlowClientsTest, RequestsWithoutTheTokenAreRefusedFromTheirHead) {
    const std::string own = "Host: 127.0.0.1:" + std::to_string(host->port()) + "\r\n";
    // Ends with the blank line that closes the head, so it must be the last part of each request
    // that uses it. 15728640 is 15 * 1024 * 1024; those bytes are never sent.
    const std::string large = "Content-Length: 15728640\r\n\r\n";
    const std::string wrong = "Authorization: Bearer " + std::string(token.size(), 'a') + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        const char* status;
    };
    // The 401 does not depend on route, method or body framing. Only the foreign page's case has
    // the right token, and there the Origin gives 403.
    const Case cases[] = {
        {"a call", "POST /ipc HTTP/1.1\r\n" + own + large, "401"},
        {"a wrong token", "POST /ipc HTTP/1.1\r\n" + own + wrong + large, "401"},
        {"a download", "POST /download HTTP/1.1\r\n" + own + large, "401"},
        {"a scripted answer", "POST /__test/dialog HTTP/1.1\r\n" + own + large, "401"},
        {"a post to a file", "POST /assets/a.js HTTP/1.1\r\n" + own + large, "401"},
        {"another method", "PUT /ipc HTTP/1.1\r\n" + own + large, "401"},
        {"a chunked body", "POST /ipc HTTP/1.1\r\n" + own + "Transfer-Encoding: chunked\r\n\r\n",
         "401"},
        {"a call asking to send its body",
         "POST /ipc HTTP/1.1\r\n" + own + "Expect: 100-continue\r\n" + large, "401"},
        {"the token from a foreign page",
         "POST /ipc HTTP/1.1\r\n" + own + "Authorization: Bearer " + token
             + "\r\nOrigin: http://evil.example\r\n" + large,
         "403"},
        {"an event stream", "GET /events HTTP/1.1\r\n" + own + "\r\n", "401"},
    };
    for (const Case& c : cases) {
        const int fd = connect_from();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.head.size()));
        const std::string answer = answer_of(fd);  // until the server closes
        ::close(fd);
        // The check is on the first bytes received, so an interim `HTTP/1.1 100 Continue` in the
        // Expect case would fail it: the client must not be invited to send a body that is going
        // to be refused.
        ASSERT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << c.what << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << answer;
    }
    // A body sent whole behind its head is not read as a request; its client still gets
    // the answer rather than a reset.
    const int fd = connect_from();
    ASSERT_GE(fd, 0);
    const std::string body(64 * 1024, 'x');
    const std::string whole = "POST /ipc HTTP/1.1\r\n" + own + "Content-Length: "
                              + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Head and body go out in one call, so unread body bytes can be waiting when the server
    // closes. On Linux such a close sends a reset, which can cost the client the answer.
    ASSERT_EQ(::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(whole.size()));
    const std::string answer = answer_of(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
    EXPECT_NE(answer.find(R"({"ok":false,"error":"A token is required"})"), std::string::npos);
    // If the 64 KiB of `x` were taken for the next request on the connection, they would be
    // malformed and a second answer with 400 could follow the first.
    EXPECT_EQ(answer.find("HTTP/1.1 400"), std::string::npos) << answer;
    EXPECT_EQ(runs.load(), 0);
}

// A compressed body would be inflated whole by the HTTP library, however far past the
// body limit it grows: a call with the token is refused from its head, before a byte of
// its body is read, and one without the token still gets the token's refusal.
TEST_F(SlowClientsTest, CompressedCallsAreRefusedFromTheirHead) {
    // A call, then 24 MiB of white space: a few kilobytes as sent.
    const std::string inflated = R"({"cmd": "count"})" + std::string(24u << 20, ' ');
    // Window bits 31 are 15 plus 16, which asks zlib for the gzip wrapping. HTTP's deflate coding
    // means the zlib wrapping and not a raw stream, hence 15 on the next line.
    const std::string gzip = zlib_coded(inflated, 31);
    const std::string deflate = zlib_coded(inflated, 15);
    const std::string br = brotli_coded(inflated);
    // The 25165840 bytes of text must shrink to under 65536 here, so that the cases are about
    // growth and not about the number of bytes sent.
    ASSERT_LT(gzip.size(), 64u * 1024);
    const std::string own = "Host: 127.0.0.1:" + std::to_string(host->port()) + "\r\n";
    const std::string with_token = own + "Authorization: Bearer " + token + "\r\n";
    // `fields` must end in a line break because the coding line is joined straight on.
    // Content-Length counts the coded bytes as sent, not the inflated text.
    const auto request = [](const std::string& fields, const std::string& coding,
                            const std::string& body) {
        return "POST /ipc HTTP/1.1\r\n" + fields + "Content-Encoding: " + coding
               + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // With the token these all give 415: capitals make no difference, an identity before the real
    // coding hides nothing, in one list or in two fields, and an unknown name is refused too.
    // Without the token the answer is 401, so that check wins.
    const Case cases[] = {
        {"gzip", request(with_token, "gzip", gzip), "415"},
        {"deflate", request(with_token, "deflate", deflate), "415"},
        {"br", request(with_token, "br", br), "415"},
        {"a coding in capitals", request(with_token, "GZIP", gzip), "415"},
        {"identity and then gzip", request(with_token, "identity, gzip", gzip), "415"},
        {"a second field", request(with_token + "Content-Encoding: identity\r\n", "br", br), "415"},
        {"a coding the library does not know", request(with_token, "x-pack", gzip), "415"},
        {"asking to send its body",
         "POST /ipc HTTP/1.1\r\n" + with_token
             + "Expect: 100-continue\r\nContent-Encoding: gzip\r\nContent-Length: 15728640\r\n\r\n",
         "415"},
        {"without the token", request(own, "gzip", gzip), "401"},
        {"a download",
         "POST /download HTTP/1.1\r\n" + with_token + "Content-Encoding: gzip\r\nContent-Length: "
             + std::to_string(gzip.size()) + "\r\n\r\n" + gzip,
         "415"},
    };
    for (const Case& c : cases) {
        const int fd = connect_from();
        ASSERT_GE(fd, 0);
        // Sends from a second thread so that the answer can be read while the send is still under
        // way. The result is ignored because the server may close before it has taken the body.
        // The join must come before the close, as the sender still uses `fd`.
        std::thread sender(
            [fd, &c] { (void)::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL); });
        const std::string answer = answer_of(fd);  // until the server closes
        sender.join();
        ::close(fd);
        ASSERT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << c.what << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << answer;
        // The 401 has another body, and for the download only the status and the close are
        // checked. std::string makes these comparisons of text and not of pointers.
        if (std::string(c.status) == "415" && std::string(c.what) != "a download") {
            EXPECT_NE(answer.find("Accept-Encoding: identity"), std::string::npos) << c.what;
            EXPECT_NE(answer.find(R"({"ok":false,"error":"A call must be sent uncompressed"})"),
                      std::string::npos)
                << c.what << answer;
        }
    }
    EXPECT_EQ(runs.load(), 0);
    // Said to be identity, a body is read as sent.
    const int fd = connect_from();
    ASSERT_GE(fd, 0);
    const std::string call = request(with_token, "identity", R"({"cmd": "count"})");
    ASSERT_EQ(::send(fd, call.data(), call.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(call.size()));
    // This request does not ask for the connection to close, so some_of is used in place of
    // answer_of, which reads until the server closes.
    const std::string answer = some_of(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_EQ(runs.load(), 1);
}

TEST(TokenMatches, OnlyTheWholeToken) {
    EXPECT_TRUE(token_matches("abc", "abc"));
    EXPECT_FALSE(token_matches("abc", "abd"));
    EXPECT_FALSE(token_matches("abc", "ab"));
    // Two empty strings are equal, yet must not match: otherwise an empty token would let in a
    // caller that shows none.
    EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace vesk::platform::http
