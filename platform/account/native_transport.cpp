// Native transport: cpp-httplib on one worker thread with a kept-alive connection.
// Requests leave in call order; the game's thread never waits on the network.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/account/transport.h"

namespace ringbound::account::detail {
namespace {

class NativeTransport final : public Transport {
 public:
  NativeTransport(std::string origin, std::string prefix, std::chrono::seconds timeout)
      : origin_(std::move(origin)), prefix_(std::move(prefix)), timeout_(timeout) {
    // Started in the body, not the initialiser list, so the mutex, queue and flag that run() reads
    // are already built.
    worker_ = std::thread([this] { run(); });
  }
  ~NativeTransport() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so the worker cannot check the flag, miss the notify and then sleep
      // for good.
      stopping_ = true;
    }
    cv_.notify_all();
    // Waits for an exchange in progress to end and its done to run, so whatever done touches must
    // live until then.
    worker_.join();
  }

  void send(HttpRequest request, std::function<void(HttpAnswer)> done) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back(std::move(request), std::move(done));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    httplib::Client client(origin_);
    // Each phase has its own limit, so one request may take longer than timeout_ in total.
    client.set_connection_timeout(timeout_);
    client.set_read_timeout(timeout_);
    client.set_write_timeout(timeout_);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // headers and body leave in two writes; no Nagle wait between them
    for (;;) {
      std::pair<HttpRequest, std::function<void(HttpAnswer)>> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // Tested before the queue is read, so jobs still waiting at shutdown are dropped unsent.
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs with the mutex released: send() never waits for the network, and done, called on this
      // worker thread, may itself call send().
      job.second(exchange(client, job.first));
    }
  }

  HttpAnswer exchange(httplib::Client& c, const HttpRequest& r) {
    httplib::Headers headers;
    if (!r.token.empty()) headers.emplace("Authorization", "Bearer " + r.token);
    std::string path = prefix_ + r.path;
    httplib::Result res = r.method == "GET"      ? c.Get(path.c_str(), headers)
                          : r.method == "PATCH"  ? c.Patch(path.c_str(), headers, r.body, "application/json")
                          : r.method == "DELETE" ? (r.body.empty() ? c.Delete(path.c_str(), headers)
                                                                   : c.Delete(path.c_str(), headers, r.body, "application/json"))
                                                 : c.Post(path.c_str(), headers, r.body, "application/json");
    HttpAnswer a;
    if (!res) {
      a.transport_error = httplib::to_string(res.error());
      return a;
    }
    a.status = res->status;
    a.body = std::move(res->body);
    return a;
  }

  std::string origin_, prefix_;
  std::chrono::seconds timeout_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<HttpRequest, std::function<void(HttpAnswer)>>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Transport> make_transport(const std::string& origin, const std::string& prefix,
                                          std::chrono::seconds timeout) {
  return std::make_unique<NativeTransport>(origin, prefix, timeout);
}

}  // namespace ringbound::account::detail
