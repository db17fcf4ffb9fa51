// Downloads: only plain paths of files the download filter lets out.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "platform/http/browser_host_fixture.hpp"

namespace vesk::platform::http {
namespace {

// Plays a client that asks a running host for files by absolute path, and checks which ones it
// hands over. The test fills a library folder with a real file, links, a directory and a pipe,
// then posts JSON bodies to /download. Good requests must return the bytes and headers, and the
// fixture's filter must have recorded the pair of paths it judged. A table of refusals follows,
// each with its expected status.
TEST_F(DownloadTest, OffersOnlyPlainPathsOfFilesTheFilterLetsOut) {
    namespace fs = std::filesystem;
    // The é is two bytes in UTF-8, c3 a9, which is why the plain filename expected below has two
    // underscores: "kick __ 01.wav".
    const auto wav = lib / "kick \xc3\xa9 01.wav";
    auto write = [](const fs::path& p, const char* text) {
        std::ofstream out(p, std::ios::binary);
        out << text;
    };
    write(wav, "RIFF....WAVE");
    write(dir / "outside.wav", "RIFF");
    fs::create_symlink("/etc/passwd", lib / "passwd.wav");
    fs::create_symlink(dir / "outside.wav", lib / "outside.wav");
    fs::create_symlink(wav, lib / "linked.wav");  // stays inside: served
    fs::create_directory(lib / "folder.wav");
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so the
    // 404 must come without such a wait.
    ASSERT_EQ(::mkfifo((lib / "pipe.wav").c_str(), 0600), 0);
    auto body = [](const std::string& p) {
        return nlohmann::json({{"path", p}}).dump();
    };
    auto post = [&](const std::string& json) {
        return client->Post("/download", bearer(token), json, "application/json");
    };

    EXPECT_EQ(client->Post("/download", body(wav), "application/json")->status, 401);
    auto got = post(body(wav));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "RIFF....WAVE");
    EXPECT_EQ(got->get_header_value("Content-Type"), "audio/wav");
    // (the client decodes the percent escapes of header values)
    EXPECT_EQ(got->get_header_value("Content-Disposition"),
              "attachment; filename=\"kick __ 01.wav\"; filename*=UTF-8''kick \xc3\xa9 01.wav");
    auto linked = post(body(lib / "linked.wav"));
    EXPECT_EQ(linked->status, 200);
    EXPECT_EQ(linked->body, "RIFF....WAVE");
    {
        // The filter runs on the host's side and appends under this mutex. The last entry belongs
        // to the linked request: first the path as asked for, then the one the link resolves to.
        std::lock_guard lock(asked_mu);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), std::make_pair((lib / "linked.wav").string(),
                                               (real_lib / wav.filename()).string()));
    }

    const std::string l = lib.string();
    struct Case {
        const char* what;
        std::string json;
        int status;
    };
    const Case cases[] = {
        // The extension check must not read past a NUL that open() stops at.
        {"NUL before an audio name", R"({"path": "/etc/passwd\u0000.wav"})", 400},
        {"not audio", body("/etc/passwd"), 400},
        {"relative", R"({"path": "a.wav"})", 400},
        {"climbs out", body(l + "/../outside.wav"), 400},
        {"dot part", body(l + "/./kick.wav"), 400},
        {"doubled separator", body(l + "//linked.wav"), 400},
        {"no path", R"({"file": "/x.wav"})", 400},
        {"link to a system file", body(l + "/passwd.wav"), 403},
        {"link out of the folder", body(l + "/outside.wav"), 403},
        {"audio name outside", body((dir / "outside.wav").string()), 403},
        {"missing", body(l + "/none.wav"), 404},
        {"folder", body(l + "/folder.wav"), 404},
        {"pipe", body(l + "/pipe.wav"), 404},
    };
    // The body is searched as well as the status, since a refusal must not carry any text of the
    // passwd file.
    for (const Case& c : cases) {
        auto answer = post(c.json);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(answer->body.find("root:"), std::string::npos) << c.what;
    }
}

}  // namespace
}  // namespace vesk::platform::http
