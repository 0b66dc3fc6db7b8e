// Native WebSocket transport: Boost.Beast on an io_context run by one thread owned by the
// transport. The caller's thread only posts work and drains the event queue, so a slow
// network never stalls a frame. The queue is the one place both threads touch; it is a
// vector swapped under a lock, so poll() holds the lock for a swap and nothing else.
// wss:// runs the same WebSocket over TLS, the peer checked against the system's roots (and
// the options' CA file) and the host name.
#include "transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace ringbound::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Url {
  bool tls = false;
  std::string host, port, path;
};

std::optional<Url> parse_ws_url(const std::string& url) {
  Url u;
  std::string rest;
  if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else if (url.rfind("wss://", 0) == 0) {
    u.tls = true;
    rest = url.substr(6);
  } else {
    return std::nullopt;
  }
  auto slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = hostport.rfind(':');
  if (colon == std::string::npos) {
    u.host = hostport;
    u.port = u.tls ? "443" : "80";
  } else {
    u.host = hostport.substr(0, colon);
    u.port = hostport.substr(colon + 1);
  }
  if (u.host.empty() || u.port.empty()) return std::nullopt;
  return u;
}

std::chrono::steady_clock::duration secs(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// One connection over a plain or a TLS stream.
template <bool Tls>
class Connection final : public Transport {
  using Stream = std::conditional_t<Tls, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                    websocket::stream<beast::tcp_stream>>;

 public:
  Connection(TransportOptions opt, Url url)
      : opt_(std::move(opt)), work_(asio::make_work_guard(io_)), resolver_(io_), ws_(make_stream()), url_(std::move(url)) {
    thread_ = std::thread([this] { io_.run(); });
  }

  // Going away is immediate: the socket closes and pending work is abandoned (a WebSocket's
  // keep-alive timer would otherwise hold the thread until it fires).
  ~Connection() override {
    work_.reset();
    io_.stop();
    thread_.join();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void connect(const std::string&) override {
    TransportState expected = TransportState::Idle;
    if (!state_.compare_exchange_strong(expected, TransportState::Connecting)) return;
    asio::post(io_, [this] { start(); });
  }

  void send(std::vector<std::uint8_t> frame) override {
    // A frame given before Open or after close() is dropped without notice. OnlineSession::flush
    // tests the state first and keeps its queue.
    if (state_ != TransportState::Open) return;
    asio::post(io_, [this, f = std::move(frame)]() mutable {
      outbox_.push_back(std::move(f));
      write();
    });
  }

  void close(int code, const std::string& reason) override {
    auto s = state_.load();
    if (s == TransportState::Closed || s == TransportState::Closing) return;
    // Set on the caller's thread so that send() refuses frames from now on. The rest runs on the
    // io thread: a frame being written is finished first, and write()'s handler then starts the
    // close.
    state_ = TransportState::Closing;
    asio::post(io_, [this, code, reason] {
      if (!opened_) {
        fail(0, "closed before connecting");
        return;
      }
      close_wanted_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
      if (!writing_) do_close();
    });
  }

  std::size_t poll(const std::function<void(TransportEvent&)>& on_event, std::size_t max_bytes) override {
    std::vector<TransportEvent> batch;
    {
      std::lock_guard lock(mu_);
      take_within_budget(events_, max_bytes, [&](TransportEvent& e) {
        held_ -= e.data.size();
        batch.push_back(std::move(e));
      });
    }
    for (auto& e : batch) on_event(e);
    return batch.size();
  }

  TransportState state() const override { return state_; }

 private:
  // False (and nothing queued) when the message would take the queue past its bound.
  bool push(TransportEvent e) {
    std::lock_guard lock(mu_);
    if (held_ + e.data.size() > opt_.max_held_bytes) return false;
    held_ += e.data.size();
    events_.push_back(std::move(e));
    return true;
  }

  void fail(int code, std::string reason, bool overrun = false) {
    if (closed_) return;
    closed_ = true;
    state_ = TransportState::Closed;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Closed;
    e.close_code = code;
    e.reason = std::move(reason);
    e.overrun = overrun;
    push(std::move(e));
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  Stream make_stream() {
    if constexpr (Tls) {
      return Stream(io_, tls_);
    } else {
      return Stream(io_);
    }
  }

  void start() {
    if constexpr (Tls) {
      beast::error_code ec;
      tls_.set_default_verify_paths(ec);
      if (!opt_.ca_file.empty() && tls_.load_verify_file(opt_.ca_file, ec))
        return fail(0, "CA file " + opt_.ca_file + ": " + ec.message());
      auto& tls = ws_.next_layer();
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(url_.host));
      beast::error_code not_ip;
      asio::ip::make_address(url_.host, not_ip);
      if (not_ip && !SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()))
        return fail(0, "TLS: cannot name the host " + url_.host);
    }
    beast::get_lowest_layer(ws_).expires_after(secs(opt_.connect_timeout));
    resolver_.async_resolve(url_.host, url_.port, [this](beast::error_code ec, tcp::resolver::results_type r) {
      if (ec) return fail(0, "resolve " + url_.host + ": " + ec.message());
      beast::get_lowest_layer(ws_).async_connect(r, [this](beast::error_code ec, const tcp::endpoint&) {
        if (ec) return fail(0, "connect " + url_.host + ":" + url_.port + ": " + ec.message());
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
        if constexpr (Tls) {
          ws_.next_layer().async_handshake(ssl::stream_base::client, [this](beast::error_code ec) {
            if (ec) return fail(0, "TLS " + url_.host + ":" + url_.port + ": " + ec.message());
            upgrade();
          });
        } else {
          upgrade();
        }
      });
    });
  }

  void upgrade() {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t;
    t.handshake_timeout = secs(opt_.connect_timeout);
    t.idle_timeout = secs(opt_.idle_timeout);
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(opt_.max_frame);
    ws_.binary(true);
    ws_.async_handshake(url_.host + ":" + url_.port, url_.path, [this](beast::error_code ec) {
      if (ec) return fail(0, "handshake: " + ec.message());
      opened_ = true;
      if (state_ == TransportState::Connecting) state_ = TransportState::Open;
      push({TransportEvent::Kind::Opened, {}, 0, {}});
      if (state_ == TransportState::Closing) {
        close_wanted_ = websocket::close_reason(websocket::close_code::normal);
        do_close();
        return;
      }
      read();
    });
  }

  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        auto r = ws_.reason();
        if (ec == websocket::error::closed && r.code != 0) return fail(r.code, std::string(r.reason.c_str()));
        // We closed and the handshake finished (or the read was cut short by it): ours it is.
        if (closing_sent_ && close_wanted_) return fail(close_wanted_->code, std::string(close_wanted_->reason.c_str()));
        return fail(0, ec.message());
      }
      auto d = buffer_.cdata();
      TransportEvent e;
      e.kind = TransportEvent::Kind::Message;
      e.data.assign(static_cast<const std::uint8_t*>(d.data()), static_cast<const std::uint8_t*>(d.data()) + d.size());
      buffer_.consume(buffer_.size());
      if (!push(std::move(e)))
        return fail(0, "the server sent more than " + std::to_string(opt_.max_held_bytes >> 10) +
                           " KiB the game has not read yet", true);
      read();
    });
  }

  void write() {
    if (writing_ || outbox_.empty() || closed_ || !opened_) return;
    writing_ = true;
    // A stream allows one async_write at a time, hence writing_. asio::buffer does not own its
    // bytes, so current_ keeps them alive until the handler runs.
    current_ = std::move(outbox_.front());
    outbox_.pop_front();
    ws_.async_write(asio::buffer(current_), [this](beast::error_code ec, std::size_t) {
      writing_ = false;
      if (ec) return fail(0, "write: " + ec.message());
      if (close_wanted_) return do_close();
      write();
    });
  }

  void do_close() {
    // Reached from close(), write() and the handshake handler, so the flag makes sure async_close
    // is started only once.
    if (closed_ || closing_sent_) return;
    closing_sent_ = true;
    ws_.async_close(*close_wanted_, [this](beast::error_code ec) {
      if (ec && !closed_) return fail(0, "close: " + ec.message());
      fail(close_wanted_->code, std::string(close_wanted_->reason.c_str()));
    });
  }

  TransportOptions opt_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::resolver resolver_;
  ssl::context tls_{ssl::context::tls_client};
  Stream ws_;
  std::thread thread_;
  Url url_;
  beast::flat_buffer buffer_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  std::vector<std::uint8_t> current_;
  bool writing_ = false;
  bool opened_ = false;
  bool closed_ = false;
  bool closing_sent_ = false;
  std::optional<websocket::close_reason> close_wanted_;
  std::atomic<TransportState> state_{TransportState::Idle};
  std::mutex mu_;
  std::deque<TransportEvent> events_;
  std::size_t held_ = 0;  // message bytes in events_
};

// Picks the connection for the address's scheme when it is given one.
class NativeTransport final : public Transport {
 public:
  explicit NativeTransport(TransportOptions opt) : opt_(std::move(opt)) {}

  void connect(const std::string& url) override {
    if (conn_ || refused_) return;
    auto u = parse_ws_url(url);
    if (!u) {
      refused_ = true;
      TransportEvent e;
      e.kind = TransportEvent::Kind::Closed;
      e.reason = "bad address \"" + url + "\": expected ws://host:port/path or wss://";
      refusal_.push_back(std::move(e));
      return;
    }
    if (u->tls)
      conn_ = std::make_unique<Connection<true>>(opt_, *u);
    else
      conn_ = std::make_unique<Connection<false>>(opt_, *u);
    conn_->connect(url);
  }
  void send(std::vector<std::uint8_t> frame) override {
    if (conn_) conn_->send(std::move(frame));
  }
  void close(int code, const std::string& reason) override {
    if (conn_) {
      conn_->close(code, reason);
    } else if (!refused_) {
      refused_ = true;
      TransportEvent e;
      e.kind = TransportEvent::Kind::Closed;
      e.reason = "closed before connecting";
      refusal_.push_back(std::move(e));
    }
  }
  std::size_t poll(const std::function<void(TransportEvent&)>& on_event, std::size_t max_bytes) override {
    if (conn_) return conn_->poll(on_event, max_bytes);
    std::vector<TransportEvent> batch;
    batch.swap(refusal_);
    for (auto& e : batch) on_event(e);
    return batch.size();
  }
  TransportState state() const override {
    if (conn_) return conn_->state();
    return refused_ ? TransportState::Closed : TransportState::Idle;
  }

 private:
  TransportOptions opt_;
  std::unique_ptr<Transport> conn_;
  bool refused_ = false;
  std::vector<TransportEvent> refusal_;
};

}  // namespace

std::unique_ptr<Transport> make_native_transport(TransportOptions options) {
  return std::make_unique<NativeTransport>(std::move(options));
}

}  // namespace ringbound::net
