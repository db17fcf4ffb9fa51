#include "shell/config.hpp"

namespace vesk::shell {
namespace {

EmbeddedConfig make_config() {
    EmbeddedConfig c;
    c.product_name = "Brimloft Rururazer";
    c.main_binary_name = "brimloft-rururazer";
    c.version = SemanticVersion{1, 0, 6};
    c.identifier = "local.brimloft.rururazer";
    c.package = PackageIdentity{c.product_name,
                                c.version,
                                "A fast, smart sample browser for music producers",
                                {"brimloft"},
                                "vesk"};

    MainWindowSpec& w = c.main_window;
    w.label = "main";
    w.url = "index.html";
    w.title = c.product_name;
    w.width = 1380;
    w.height = 880;
    w.min_width = 1000;
    w.min_height = 620;
    w.background = Rgba{0, 0, 0, 255};

    // The page opens no connection but its command channel. On this platform the
    // desktop window's channel is a script message handler, which no policy governs,
    // so "ipc:" stands alone; the browser host adds its own origin.
    c.policy.directives = {
        {"default-src", {"'self'"}},
        {"connect-src", {"ipc:"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
        {"frame-ancestors", {"'none'"}},
    };

    // The release signer's minisign public key; a release build configures its own
    // endpoint and key of the same form.
    c.updater.endpoints = {};
    c.updater.pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjExQ0JCQzQ0MjU3OTBFRgpSV1R2a0Zk"
        "Q3hMc2M4V1EvMUlSb0o3R3daeHpMK093eVNvWVhZK3VTS1NPQXg5dWlYMVlRT3Rkago=";
    c.updater.install_mode = "passive";

    c.dev_url = "http://localhost:1420";
    c.frontend_dist = "../dist";
    return c;
}

}  // namespace

std::string SemanticVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string ContentPolicy::text() const {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty())
            out += "; ";
        out += d.name;
        for (const auto& s : d.sources)
            out += " " + s;
    }
    return out;
}

const EmbeddedConfig& embedded_config() {
    static const EmbeddedConfig config = make_config();
    return config;
}

}  // namespace vesk::shell
