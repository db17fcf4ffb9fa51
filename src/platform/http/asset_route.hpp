#pragma once

// The page's files over HTTP, answered without a token: the content security policy on
// pages (with the host's own origin allowed to connect), and the stored Brotli stream
// as it is for any other file when the client takes Brotli. Files other than pages are
// written from bodies shared by every answer (asset_bodies.hpp), never copied per answer.

#include <string>

#include "platform/http/asset_bodies.hpp"
#include "platform/http/httplib_names.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace vesk::platform::http {

// The program's policy with `origin` added to connect-src, so the page may call back.
shell::ContentPolicy host_page_policy(const std::string& origin);

// GET of any path that no other route takes: the file, or 404.
void answer_asset(const shell::AssetTable& assets, AssetBodies& bodies,
                  const shell::ContentPolicy& policy, const httplib::Request& req,
                  httplib::Response& res);

}  // namespace vesk::platform::http
