// The host's address: the token file beside it, the address kept from one start to the
// next, and the private line it is written as.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/http/browser_host_fixture.hpp"
#include "platform/http/kept_address.hpp"
#include "shell/assets.hpp"
#include "test_support/asset_blobs.hpp"
#include "test_support/host_rig.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::platform::http {
namespace {

using Blobs = shell::testing::AssetBlobs;

TEST_F(BrowserHostTest, TokenFileIsPrivateAndHoldsTheAddress) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / "token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(dir / "token");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, host->address());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(line.starts_with("http://127.0.0.1:" + std::to_string(host->port()) + "/#t="));
}

// The address outlives a restart of the host, so a bookmark and what the browser keeps
// for it stay valid: the same port and token; another port only when the kept one is
// taken, the token renewed only when asked.
TEST(BrowserHostAddress, KeptFromOneStartToTheNext) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    Blobs blobs;
    blobs.add("/index.html", "<!doctype html>");
    const shell::AssetTable assets(blobs.entries, shell::ScriptHashes{});
    const fs::path kept = dir / "config" / "local.brimloft.rururazer" / "browser-address";
    struct Start {
        std::string address;
        std::uint16_t port = 0;
        std::optional<std::uint16_t> displaced;
    };
    auto start = [&](BrowserHostOptions options) {
        shell::testing::HostRig<BrowserHost> rig(std::vector<shell::CommandEntry>{}, assets, false);
        options.kept_address = kept;
        auto started = rig.host.start(options);
        EXPECT_TRUE(started) << started.error().message;
        return Start{rig.host.address(), rig.host.port(), rig.host.displaced_port()};
    };
    auto token_of = [](const std::string& address) {
        return address.substr(address.find("#t="));
    };
    auto kept_text = [&] {
        std::ifstream in(kept);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    const Start first = start({});
    EXPECT_EQ(kept_text(), first.address + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Start again = start({});
    EXPECT_EQ(again.address, first.address);
    EXPECT_FALSE(again.displaced);

    // Another program holds the port: any free one, said, and kept for the next start.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(first.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    const Start moved = start({});
    ::close(other);
    EXPECT_NE(moved.port, first.port);
    EXPECT_EQ(moved.displaced, first.port);
    EXPECT_EQ(token_of(moved.address), token_of(first.address));
    EXPECT_EQ(start({}).address, moved.address);

    BrowserHostOptions renew;
    renew.new_token = true;
    const Start renewed = start(renew);
    EXPECT_EQ(renewed.port, moved.port);
    EXPECT_NE(token_of(renewed.address), token_of(first.address));
    EXPECT_EQ(kept_text(), renewed.address + "\n");

    BrowserHostOptions free_port;
    free_port.port = 0;
    EXPECT_EQ(token_of(start(free_port).address), token_of(renewed.address));

    // A kept file that others may read holds no secret any more: a new token.
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    const Start exposed = start({});
    EXPECT_NE(token_of(exposed.address), token_of(renewed.address));
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BrowserHostAddress, OnlyTheHostsOwnFormIsRead) {
    const std::string token(64, 'a');
    struct Case {
        std::string line;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/#t=" + token, 8080},
        {"http://127.0.0.1:65535/#t=" + token, 65535},
        {"http://127.0.0.1:0/#t=" + token, std::nullopt},
        {"http://127.0.0.1:65536/#t=" + token, std::nullopt},
        {"http://127.0.0.1:/#t=" + token, std::nullopt},
        {"http://localhost:8080/#t=" + token, std::nullopt},
        {"http://127.0.0.1:8080/#t=" + token.substr(1), std::nullopt},
        {"http://127.0.0.1:8080/#t=" + std::string(64, 'A'), std::nullopt},
        {"http://127.0.0.1:8080/#t=" + token + "x", std::nullopt},
        {"http://127.0.0.1:8080#t=" + token, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_address(c.line);
        EXPECT_EQ(parsed ? std::optional<std::uint16_t>(parsed->port) : std::nullopt, c.port)
            << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->token, token);
        }
    }
}

// A private line takes the place of whatever had its name, and is never written into
// it: another user's file, one others may read, a link or a second name of a file of
// theirs.
TEST(PrivateLine, ReplacesWhatHadItsName) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path theirs = dir / "theirs";
    auto write = [](const fs::path& p, const char* text) {
        std::ofstream out(p);
        out << text;
    };
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& theirs);
    };
    const Case cases[] = {
        {"a file others may read",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at) << "old\n";
             ::chmod(at.c_str(), 0644);
             (void)!::chown(at.c_str(), 65534, 65534);  // another user's, where we may
         }},
        {"a link to their file",
         [](const fs::path& at, const fs::path& t) {
             fs::create_symlink(t, at);
         }},
        {"a second name of their file",
         [](const fs::path& at, const fs::path& t) {
             fs::create_hard_link(t, at);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        write(theirs, "theirs\n");
        const fs::path at = dir / ("token-" + std::to_string(n++));
        c.make(at, theirs);
        struct stat before {};
        ASSERT_EQ(::lstat(at.c_str(), &before), 0) << c.what;
        ASSERT_TRUE(write_private_line(at, "http://127.0.0.1:1/#t=x")) << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(at.c_str(), &after), 0) << c.what;
        EXPECT_TRUE(S_ISREG(after.st_mode)) << c.what;
        EXPECT_EQ(after.st_mode & 07777, 0600u) << c.what;
        EXPECT_EQ(after.st_uid, ::geteuid()) << c.what;
        EXPECT_NE(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(read(at), "http://127.0.0.1:1/#t=x\n") << c.what;
        EXPECT_EQ(read(theirs), "theirs\n") << c.what;
    }
    // No temporary file is left beside them.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

}  // namespace
}  // namespace vesk::platform::http
