// How the account client's requests travel: one interface, a backend per platform
// (native: cpp-httplib on a worker thread; web: the browser's fetch). Private to
// the client; nothing here is part of the game's API.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ringbound::account::detail {

struct HttpRequest {
  std::string method;  // GET, POST, PATCH, DELETE
  std::string path;    // below the API prefix, "/v1/me"
  std::string body;    // JSON, empty for none
  std::string token;   // bearer token, empty for none
};

struct HttpAnswer {
  int status = 0;              // 0: no answer (see transport_error)
  std::string body;
  std::string transport_error;  // why there was no answer
};

class Transport {
 public:
  virtual ~Transport() = default;  // requests not yet answered are dropped, their `done` never runs
  // Sends requests in call order. `done` runs once per request, on any thread.
  virtual void send(HttpRequest request, std::function<void(HttpAnswer)> done) = 0;
};

// origin: "scheme://host[:port]"; prefix: the path the API lives under ("" for the root).
std::unique_ptr<Transport> make_transport(const std::string& origin, const std::string& prefix,
                                          std::chrono::seconds timeout);

}  // namespace ringbound::account::detail
