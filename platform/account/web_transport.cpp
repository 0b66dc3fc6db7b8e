// Web transport: the browser's fetch through Emscripten (link with -sFETCH=1).
// The browser runs requests concurrently; answers arrive on the main thread
// between frames and wait for the client's poll() like native ones. The backend
// must allow the page's origin (ringbound-accounts --allow-origin).
#include <emscripten/fetch.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/account/transport.h"

namespace ringbound::account::detail {
namespace {

struct Pending {
  std::shared_ptr<bool> alive;  // false once the transport is gone: the answer is dropped
  std::function<void(HttpAnswer)> done;
  std::string method, body;
  std::vector<std::string> header_text;
  std::vector<const char*> headers;
};

void finished(emscripten_fetch_t* fetch) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(fetch->userData));
  if (*p->alive) {
    HttpAnswer a;
    a.status = fetch->status;
    if (fetch->data && fetch->numBytes > 0) a.body.assign(fetch->data, static_cast<std::size_t>(fetch->numBytes));
    if (a.status == 0) a.transport_error = "network error";
    p->done(std::move(a));
  }
  emscripten_fetch_close(fetch);
}

class WebTransport final : public Transport {
 public:
  WebTransport(std::string origin, std::string prefix, std::chrono::seconds timeout)
      : base_(std::move(origin) + std::move(prefix)), timeout_(timeout) {}
  ~WebTransport() override { *alive_ = false; }

  void send(HttpRequest r, std::function<void(HttpAnswer)> done) override {
    auto p = std::make_unique<Pending>();
    p->alive = alive_;
    p->done = std::move(done);
    p->method = r.method;
    p->body = std::move(r.body);
    p->header_text = {"Content-Type", "application/json"};
    if (!r.token.empty()) {
      p->header_text.push_back("Authorization");
      p->header_text.push_back("Bearer " + r.token);
    }
    for (const auto& h : p->header_text) p->headers.push_back(h.c_str());
    p->headers.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strncpy(attr.requestMethod, p->method.c_str(), sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.requestHeaders = p->headers.data();
    if (!p->body.empty()) {
      attr.requestData = p->body.data();
      attr.requestDataSize = p->body.size();
    }
    attr.timeoutMSecs = static_cast<uint32_t>(timeout_.count() * 1000);
    attr.onsuccess = finished;
    attr.onerror = finished;  // HTTP errors arrive here too, with their status and body
    attr.userData = p.release();
    emscripten_fetch(&attr, (base_ + r.path).c_str());
  }

 private:
  std::string base_;
  std::chrono::seconds timeout_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<Transport> make_transport(const std::string& origin, const std::string& prefix,
                                          std::chrono::seconds timeout) {
  return std::make_unique<WebTransport>(origin, prefix, timeout);
}

}  // namespace ringbound::account::detail
