#pragma once

// The HTTP library's server, request and response by name only, so that the headers of
// the host's routes stay light; their own files include <httplib.h>.

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib
