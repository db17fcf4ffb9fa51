#include "platform/gtk/desktop_host.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "test_support/host_rig.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"
#include "test_support/xvfb.hpp"

namespace vesk::platform::gtk {
namespace {

// A private X server for the tests, even where a display is set: the tests move the
// pointer, which must not be shared with anything else. Stopped when the binary ends
// (the toolkit keeps its display connection until then). Without Xvfb the display that
// is set is used.
void ensure_display() {
    static test::Xvfb xvfb("1920x1080x24");
    if (!xvfb.display().empty())
        setenv("DISPLAY", xvfb.display().c_str(), 1);
}

// The page: an inline script the policy must block, and a script file that calls
// commands through the message handler and reports events back.
const char* kPage =
    "<!doctype html><html><head><title>t</title><script>window.inlineRan = 1;</script>"
    "<script src=\"/t.js\"></script></head><body style=\"background:#123\">test page</body></html>";
const char* kScript = R"JS(
const post = (cmd, args) => window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({cmd, args}));
window.__vesk = { emit(n, p) { post("report", {name: n, payload: p}); } };
// Replies come as JSON text, as the page's host module expects.
post("echo", {}).then(
  (r) => post("echoed", {reply: JSON.parse(r), inline: typeof window.inlineRan, width: innerWidth, height: innerHeight}),
  (e) => post("echoed", {error: String(e)}));
post("refuse", {}).catch((e) => post("refused", {error: e.message}));
)JS";

// Quotes, backslashes, a script end tag, line separators and a break-out attempt.
const std::string kHostile =
    R"({"text":"</script><script>alert(1)</script>'); alert(\"x\"); ('\\\u2028\u2029\n`${1}`","n":[1.5,null]})";

using Blobs = shell::testing::AssetBlobs;

struct HostRig : shell::testing::HostRig<DesktopHost> {
    HostRig(const shell::AssetTable& assets, std::vector<shell::CommandEntry> own)
        : shell::testing::HostRig<DesktopHost>(std::move(own), assets, shell::embedded_config()) {}

    // Opens the window with its web storage in `dir`.
    base::Result<void> open(const test::TempDir& dir) {
        char arg0[] = "desktop_host_test";
        char* argv[] = {arg0, nullptr};
        DesktopHostOptions options;
        options.storage_dir = dir.path() / "webview";
        return host.open(1, argv, options);
    }
};

TEST(DesktopHost, WindowPageCommandsAndEvents) {
    ensure_display();
    test::TempDir dir;
    Blobs blobs;
    blobs.add("/index.html", kPage);
    blobs.add("/t.js", kScript);
    shell::AssetTable assets(blobs.entries, {});

    std::mutex mu;
    std::map<std::string, std::string> seen;  // command -> its args as JSON text
    std::vector<shell::CommandEntry> own;
    auto keep = [&](const char* name) {
        own.push_back({name,
                       [&, name = std::string(name)](
                           shell::CommandContext& ctx) -> base::Result<std::string> {
                           nlohmann::json args = nlohmann::json::object();
                           for (const char* key : {"reply", "inline", "width", "height", "error",
                                                   "name", "payload"}) {
                               if (const json::Value* v = ctx.optional_value(key))
                                   args[key] = *v;
                           }
                           std::lock_guard lock(mu);
                           // Events are kept by their name: the window's own arrive too.
                           seen[name == "report" ? "report:" + args.value("name", "") : name] =
                               args.dump();
                           return std::string("null");
                       }});
    };
    keep("echoed");
    keep("report");
    keep("refused");
    own.push_back({"echo", [](shell::CommandContext&) -> base::Result<std::string> {
                       return kHostile;
                   }});
    own.push_back({"refuse", [](shell::CommandContext&) -> base::Result<std::string> {
                       return base::fail("There's already a file named \u201cx\u201d there.");
                   }});

    HostRig rig(assets, std::move(own));
    DesktopHost& host = rig.host;
    int close_asks = 0;  // main thread only
    host.set_close_handler([&] { return ++close_asks == 1; });
    // Files a launcher started the program with reach the page as one drop.
    host.set_launch_files({"/music/Kicks", "/music/a b #1.wav"});
    ASSERT_TRUE(rig.open(dir));

    // Drives the test from a worker thread, as commands would: waits for the page's
    // first round trip, sends the hostile event, waits for its report, then quits.
    std::thread driver([&] {
        auto wait_for = [&](const std::string& name) {
            for (int i = 0; i < 600; ++i) {
                {
                    std::lock_guard lock(mu);
                    if (seen.count(name))
                        return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        if (wait_for("echoed")) {
            host.emit("hostile", kHostile);
            wait_for("report:hostile");
            wait_for("refused");
            wait_for("report:window:drop");
        }
        auto size = host.inner_size();
        {
            std::lock_guard lock(mu);
            if (size)
                seen["size"] = std::to_string(size->width) + "x" + std::to_string(size->height);
        }
        // The mini layout's window operations on the real window.
        const bool ops = host.set_min_inner_size(400, 480) && host.set_inner_size(420, 860)
                         && host.set_outer_position({100, 40}) && host.set_always_on_top(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto mini = host.inner_size();
        auto position = host.outer_position();
        if (const char* shot = std::getenv("VESK_SCREENSHOT")) {
            const std::string command = std::string("import -window root ") + shot;
            (void)!std::system(command.c_str());
        }
        {
            std::lock_guard lock(mu);
            seen["ops"] = ops ? "done" : "failed";
            if (mini)
                seen["mini"] = std::to_string(mini->width) + "x" + std::to_string(mini->height);
            if (position)
                seen["position"] = std::to_string(position->x) + "," + std::to_string(position->y);
        }
        // The first close is held by the policy; the loop keeps running.
        (void)host.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        host.request_exit(3);
    });
    EXPECT_EQ(host.run(), 3);
    driver.join();

    std::lock_guard lock(mu);
    ASSERT_TRUE(seen.count("echoed")) << "the page never answered";
    const auto echoed = nlohmann::json::parse(seen["echoed"]);
    EXPECT_EQ(echoed["reply"], nlohmann::json::parse(kHostile));  // the command's reply, intact
    EXPECT_EQ(echoed["inline"], "undefined");  // the policy blocked the inline script
    EXPECT_EQ(echoed["width"], 1380);
    EXPECT_EQ(echoed["height"], 880);
    EXPECT_EQ(seen["size"], "1380x880");
    EXPECT_EQ(seen["ops"], "done");
    EXPECT_EQ(seen["mini"], "420x860");
    EXPECT_EQ(seen["position"], "100,40");
    EXPECT_EQ(close_asks, 1);
    ASSERT_TRUE(seen.count("report:hostile"));
    const auto report = nlohmann::json::parse(seen["report:hostile"]);
    EXPECT_EQ(report["name"], "hostile");
    EXPECT_EQ(report["payload"], kHostile);  // the JSON text, byte for byte
    ASSERT_TRUE(seen.count("refused"));
    EXPECT_EQ(nlohmann::json::parse(seen["refused"])["error"],
              "There's already a file named \u201cx\u201d there.");
    ASSERT_TRUE(seen.count("report:window:drop"));
    const auto drop = nlohmann::json::parse(
        nlohmann::json::parse(seen["report:window:drop"])["payload"].get<std::string>());
    EXPECT_EQ(drop["type"], "drop");
    EXPECT_EQ(drop["paths"], nlohmann::json::array({"/music/Kicks", "/music/a b #1.wav"}));
}

// The pointer, moved by the X server's test extension as a hand would.
void pointer(const std::vector<std::string>& args) {
    const auto run = test::run_program("xdotool", args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
}

struct Spot {
    int x = 0, y = 0;  // screen pixels
};

void move_to(Spot at) {
    pointer({"mousemove", std::to_string(at.x), std::to_string(at.y)});
}

void drag_pointer(Spot from, Spot to) {
    move_to(from);
    pointer({"mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the page may start a drag-out
    for (int step = 1; step <= 12; ++step) {
        move_to({from.x + (to.x - from.x) * step / 12, from.y + (to.y - from.y) * step / 12});
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    pointer({"mouseup", "1"});
}

// The events the page received, in order, as (name, parsed payload).
struct PageEvents {
    std::mutex mu;
    std::vector<std::pair<std::string, nlohmann::json>> list;
    std::map<std::string, int> calls;

    std::vector<nlohmann::json> named(const std::string& name) {
        std::lock_guard lock(mu);
        std::vector<nlohmann::json> out;
        for (const auto& [n, p] : list) {
            if (n == name)
                out.push_back(p);
        }
        return out;
    }
    template <class Pred>
    bool wait(Pred done) {
        for (int i = 0; i < 200; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int count(const std::string& call) {
        std::lock_guard lock(mu);
        return calls[call];
    }
};

std::vector<std::string> drop_types(const std::vector<nlohmann::json>& drops) {
    std::vector<std::string> types;
    for (const auto& d : drops) {
        if (types.empty() || types.back() != d["type"])
            types.push_back(d["type"]);  // "over" repeats
    }
    return types;
}

TEST(DesktopHost, WindowEventsDropsAndDragOut) {
    ensure_display();
    test::TempDir dir;
    // Full paths with spaces, a percent sign, a hash and non-ASCII letters; the source
    // also offers a web address, which is no file and is left out.
    const std::vector<std::string> dropped{"/srv/My Kicks/kick 100%.wav",
                                           "/srv/\u00e9t\u00e9/\u266b snare#1.aif"};
    const std::string uri_list =
        "file:///srv/My%20Kicks/kick%20100%25.wav\r\nhttps://example.org/x.wav\r\n"
        "file:///srv/%C3%A9t%C3%A9/%E2%99%AB%20snare%231.aif\r\n";
    const std::vector<std::string> dragged{
        (dir.path() / "Out 50%" / "r\u00e9nder #2.wav").string()};

    Blobs blobs;
    blobs.add(
        "/index.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/e.js\"></script></head>"
        "<body style=\"margin:0;background:#234\">events</body></html>");
    blobs.add("/e.js", "const dragged = " + nlohmann::json(dragged).dump() + ";\n" + R"JS(
const post = (cmd, args) => window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({cmd, args}));
window.__vesk = { emit(n, p) { post("event", {name: n, payload: p}); } };
// As the page's rows do: a press starts a drag-out of the files with a channel for its end.
document.addEventListener("mousedown", () => {
  post("plugin:drag|start_drag", {item: dragged, image: "", options: {}, onEvent: "drag-test"})
    .then(() => post("drag_started", {}), (e) => post("drag_started", {error: String(e)}));
});
post("ready", {});
)JS");
    shell::AssetTable assets(blobs.entries, {});

    PageEvents page;
    std::vector<shell::CommandEntry> own;
    for (const char* call : {"ready", "drag_started"}) {
        own.push_back({call,
                       [&page, call = std::string(call)](
                           shell::CommandContext& ctx) -> base::Result<std::string> {
                           std::lock_guard lock(page.mu);
                           ++page.calls[call];
                           if (ctx.optional_value("error"))
                               ADD_FAILURE() << ctx.optional_value("error")->dump();
                           return std::string("null");
                       }});
    }
    own.push_back({"event", [&page](shell::CommandContext& ctx) -> base::Result<std::string> {
                       const json::Value* name = ctx.optional_value("name");
                       const json::Value* payload = ctx.optional_value("payload");
                       std::lock_guard lock(page.mu);
                       page.list.emplace_back(name->get<std::string>(),
                                              nlohmann::json::parse(payload->get<std::string>()));
                       return std::string("null");
                   }});

    HostRig rig(assets, std::move(own));
    DesktopHost& host = rig.host;
    ASSERT_TRUE(rig.open(dir));

    // A window of another program's kind beside ours, offering files to drag.
    GtkWidget* source = nullptr;
    // The layout in logical pixels; the pointer and the page's positions are physical,
    // so the same test checks the conversion when run at a doubled scale.
    int s = 1;
    const auto at = [&s](int x, int y) {
        return Spot{x * s, y * s};
    };
    const auto json_at = [](Spot p) {
        return nlohmann::json{{"x", p.x}, {"y", p.y}};
    };
    Spot outside_drop, back_drop;
    std::thread driver([&] {
        auto finish = [&] {
            host.request_exit(0);
        };
        if (!page.wait([&] { return page.count("ready") > 0; }))
            return finish();
        s = static_cast<int>(host.scale_factor().value_or(1));
        (void)host.set_outer_position({0, 0});

        // Size: the latest size of a resize, in physical pixels.
        (void)host.set_min_inner_size(400, 300);
        (void)host.set_inner_size(800, 450);
        const auto resized_to = [&](int w, int h) {
            const auto r = page.named("window:resized");
            return !r.empty() && r.back() == nlohmann::json{{"width", w}, {"height", h}};
        };
        EXPECT_TRUE(page.wait([&] { return resized_to(800 * s, 450 * s); }));

        host.run_on_main([&] {
            source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(source), 100, 100);
            gtk_window_move(GTK_WINDOW(source), 850, 100);
            GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
            gtk_drag_source_set(source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
            g_signal_connect(source, "drag-data-get",
                             G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data,
                                            guint, guint, gpointer list) {
                                 const auto* text = static_cast<const std::string*>(list);
                                 gtk_selection_data_set(
                                     data, gdk_atom_intern_static_string("text/uri-list"), 8,
                                     reinterpret_cast<const guchar*>(text->data()),
                                     static_cast<gint>(text->size()));
                             }),
                             const_cast<std::string*>(&uri_list));
            gtk_widget_show_all(source);
            gtk_window_present(GTK_WINDOW(source));
        });
        // Focus: lost to the other window, then back.
        const auto focus_was = [&](bool focused) {
            const auto f = page.named("window:focus");
            return !f.empty() && f.back() == nlohmann::json{{"focused", focused}};
        };
        EXPECT_TRUE(page.wait([&] { return focus_was(false); }));
        move_to(at(400, 200));
        // A press let go before its drag-out starts: the drag ends at once, unstarted.
        pointer({"click", "1"});
        EXPECT_TRUE(page.wait([&] { return page.count("drag_started") == 1; }));
        EXPECT_TRUE(page.wait([&] { return page.named("channel:drag-test").size() == 1; }));
        host.run_on_main([&] {
            for (GList *w = gtk_window_list_toplevels(), *it = w; it; it = it->next) {
                if (it->data != source)
                    gtk_window_present(GTK_WINDOW(it->data));
                if (!it->next)
                    g_list_free(w);
            }
        });
        EXPECT_TRUE(page.wait([&] { return focus_was(true); }));

        // Files dragged from the other window and dropped on the page.
        outside_drop = at(400, 200);
        drag_pointer(at(900, 150), outside_drop);
        EXPECT_TRUE(page.wait([&] {
            const auto d = page.named("window:drop");
            return !d.empty() && d.back()["type"] == "drop";
        }));

        // A drag-out dropped back onto the page, then one let go where nothing takes it.
        back_drop = at(330, 260);
        drag_pointer(at(200, 150), back_drop);
        EXPECT_TRUE(page.wait([&] { return page.named("channel:drag-test").size() == 2; }));
        drag_pointer(at(200, 150), at(900, 150));
        EXPECT_TRUE(page.wait([&] { return page.named("channel:drag-test").size() == 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finish();
    });
    EXPECT_EQ(host.run(), 0);
    driver.join();
    if (source)
        gtk_widget_destroy(source);

    const auto drops = page.named("window:drop");
    ASSERT_FALSE(drops.empty());
    // The drag from outside, then the two drags out.
    EXPECT_EQ(drop_types(drops), (std::vector<std::string>{"enter", "over", "drop", "enter", "over",
                                                           "drop", "enter", "over", "leave"}));
    std::vector<nlohmann::json> entered, landed;
    for (const auto& d : drops) {
        if (d["type"] == "enter")
            entered.push_back(d);
        if (d["type"] == "drop")
            landed.push_back(d);
        if (d["type"] == "over") {
            EXPECT_FALSE(d.contains("paths"));
        }
        if (d["type"] == "leave") {
            EXPECT_EQ(d, (nlohmann::json{{"type", "leave"}}));
        }
    }
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_EQ(entered[0]["paths"], nlohmann::json(dropped));
    EXPECT_EQ(landed[0]["paths"], nlohmann::json(dropped));
    EXPECT_EQ(landed[0]["position"], json_at(outside_drop));
    EXPECT_EQ(entered[1]["paths"], nlohmann::json(dragged));
    EXPECT_EQ(landed[1]["paths"], nlohmann::json(dragged));
    EXPECT_EQ(landed[1]["position"], json_at(back_drop));
    const auto ends = page.named("channel:drag-test");
    const std::vector<nlohmann::json> want{
        {{"result", "cancelled"}}, {{"result", "dropped"}}, {{"result", "cancelled"}}};
    EXPECT_EQ(ends, want);
}

TEST(DesktopHost, OnlyTheAppOriginStaysInTheView) {
    EXPECT_TRUE(is_app_uri("vesk://localhost/"));
    EXPECT_TRUE(is_app_uri("vesk://localhost/index.html?x#y"));
    EXPECT_TRUE(is_app_uri("vesk://localhost"));
    EXPECT_FALSE(is_app_uri("vesk://localhost.evil/"));
    EXPECT_FALSE(is_app_uri("vesk://other/"));
    EXPECT_FALSE(is_app_uri("https://localhost/"));
    EXPECT_FALSE(is_app_uri("file:///etc/passwd"));
}

}  // namespace
}  // namespace vesk::platform::gtk
