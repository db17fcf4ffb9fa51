// The desktop calls a browser tab answers: scripted dialogs and recorded calls with the
// test routes, and honest refusals in a plain run.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/browser_host_fixture.hpp"

namespace vesk::platform::http {
namespace {

// Posted paths wait in the host until an open dialog takes one; with none left the dialog answers
// null, as if cancelled. The recorded calls are then read back from /__test/calls in the order
// they were made.
TEST_F(BrowserHostTest, ScriptedDialogsAndRecordedDesktopCalls) {
    // Posts a different path from the one below: had this refused script been kept, the first
    // dialog would have answered `/tmp/a`.
    EXPECT_EQ(client->Post("/__test/dialog", R"(["/tmp/a"])", "application/json")->status, 401);
    ASSERT_EQ(client->Post("/__test/dialog", bearer(token), R"(["/tmp/a b"])", "application/json")
                  ->status,
              200);
    auto picked = ipc(
        R"({"cmd": "plugin:dialog|open", "args": {"options": {"directory": true, "title": "Add sample folders"}}})",
        bearer(token));
    EXPECT_EQ(picked->body, R"({"ok":true,"value":"/tmp/a b"})");
    auto cancelled = ipc(R"({"cmd": "plugin:dialog|open", "args": {}})", bearer(token));
    EXPECT_EQ(cancelled->body, R"({"ok":true,"value":null})");
    ipc(R"({"cmd": "plugin:drag|start_drag", "args": {"item": ["/x.wav"], "image": "/i.png"}})",
        bearer(token));
    auto url = ipc(R"({"cmd": "plugin:opener|open_url", "args": {"url": "file:///etc/passwd"}})",
                   bearer(token));
    EXPECT_NE(url->body.find("\"ok\":false"), std::string::npos);
    auto calls = client->Get("/__test/calls", bearer(token));
    ASSERT_EQ(calls->status, 200);
    auto list = nlohmann::json::parse(calls->body);
    // Two dialogs and the drag. The refused file: address is not recorded, or there would be four.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["title"], "Add sample folders");
    EXPECT_EQ(list[2]["call"], "start_drag");
    // The record has its own names for the arguments: `item` is read back as `paths`, `image` as
    // `icon`.
    EXPECT_EQ(list[2]["paths"][0], "/x.wav");
    EXPECT_EQ(list[2]["icon"], "/i.png");
}

TEST_F(PlainBrowserHostTest, NoTestRoutesAndHonestDesktopAnswers) {
    // Sent with the right token, so the 404 means that the route does not exist here and not that
    // the caller was refused.
    EXPECT_EQ(client->Get("/__test/calls", bearer(token))->status, 404);
    EXPECT_EQ(
        client->Post("/__test/dialog", bearer(token), R"(["/tmp"])", "application/json")->status,
        404);
    auto features =
        nlohmann::json::parse(ipc(R"({"cmd": "plugin:app|host_features"})", bearer(token))->body);
    ASSERT_TRUE(features["ok"].get<bool>()) << features;
    EXPECT_EQ(features["value"]["nativeDialogs"], false);
    EXPECT_EQ(features["value"]["windowControls"], false);
    EXPECT_EQ(features["value"]["dragOut"], false);
    EXPECT_EQ(features["value"]["zoom"], false);
    EXPECT_TRUE(features["value"]["home"].is_string());
    // Nothing a browser cannot do answers success.
    for (const char* call : {
             R"({"cmd": "plugin:dialog|open", "args": {"options": {"directory": true}}})",
             R"({"cmd": "plugin:window|minimize", "args": {}})",
             R"({"cmd": "plugin:window|toggle_maximize", "args": {}})",
             R"({"cmd": "plugin:drag|start_drag", "args": {"item": ["/x.wav"], "image": "/i"}})",
         }) {
        // parse throws on a body that is not JSON, and get<std::string> on an error that is not a
        // string, so either fails the test. The dialog call is one that the scripted host above
        // answers with success.
        auto answer = nlohmann::json::parse(ipc(call, bearer(token))->body);
        EXPECT_EQ(answer["ok"], false) << call;
        EXPECT_FALSE(answer["error"].get<std::string>().empty()) << call;
    }
}

}  // namespace
}  // namespace vesk::platform::http
