/*
 * Checks the URI list reader against a table of lists and expected paths, and the payload builders
 * against the JSON the page expects. Most payloads are compared as exact text, which also fixes
 * the order of their keys; those that carry paths are parsed first, so only their meaning counts.
 */
#include "platform/gtk/window_events.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::platform::gtk {
namespace {

using Paths = std::vector<std::string>;

TEST(WindowEvents, UriListGivesLocalPathsOnly) {
    // Built at run time because the machine's own name differs from one machine to the next; such
    // a URI must be taken as local.
    const std::string host = std::string("file://") + g_get_host_name() + "/srv/named%20host.wav";
    const struct {
        std::string list;
        Paths paths;
    } cases[] = {
        {"file:///home/u/My%20Kicks/kick%201.wav\r\nfile:///home/u/%C3%A9t%C3%A9/%E2%99%AB.aif\r\n",
         {"/home/u/My Kicks/kick 1.wav", "/home/u/\u00e9t\u00e9/\u266b.aif"}},
        // A literal percent sign travels escaped; a bare LF list without a final break works too.
        {"file:///tmp/100%25%20dry/a%2Bb.wav\nfile:///tmp/x", {"/tmp/100% dry/a+b.wav", "/tmp/x"}},
        {"# a comment\r\n\r\n  file:///tmp/padded  \r\n", {"/tmp/padded"}},
        {"file://localhost/tmp/local.wav\r\n" + host, {"/tmp/local.wav", "/srv/named host.wav"}},
        // Other schemes, other machines, relative and malformed URIs are refused.
        {"https://example.org/a.wav\r\nfile://elsewhere.example/tmp/b.wav\r\nfile:relative\r\n"
         "/tmp/bare\r\nfile:///tmp/bad%zzescape\r\ntrash:///c.wav",
         {}},
        {"", {}},
    };
    // The list is printed on failure to tell which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(WindowEvents, PayloadsHaveThePageShapes) {
    // A quote and a backslash in the path show that the writer escapes both.
    const Paths paths{"/a \"b\"/c\\d.wav"};
    // The negative x must come through with its sign.
    const PhysicalPoint at{-3, 1700};
    EXPECT_EQ(
        nlohmann::json::parse(drop_payload(DropStage::enter, paths, at)),
        nlohmann::json::parse(
            R"({"type":"enter","paths":["/a \"b\"/c\\d.wav"],"position":{"x":-3,"y":1700}})"));
    // The paths are passed here too, but an over event must leave them out.
    EXPECT_EQ(drop_payload(DropStage::over, paths, at),
              R"({"type":"over","position":{"x":-3,"y":1700}})");
    EXPECT_EQ(nlohmann::json::parse(drop_payload(DropStage::drop, paths, at))["paths"],
              nlohmann::json(paths));
    // Both arguments are given and neither may appear.
    EXPECT_EQ(drop_payload(DropStage::leave, paths, at), R"({"type":"leave"})");
    EXPECT_EQ(resized_payload(2760, 1760), R"({"width":2760,"height":1760})");
    EXPECT_EQ(focus_payload(false), R"({"focused":false})");
    EXPECT_EQ(channel_event("drag-17-2"), "channel:drag-17-2");
    EXPECT_EQ(drag_end_payload(true), R"({"result":"dropped"})");
    EXPECT_EQ(drag_end_payload(false), R"({"result":"cancelled"})");
}

}  // namespace
}  // namespace vesk::platform::gtk
