// epoll_relay: the floor for bench_rooms_load. The least a WebSocket room relay can do on
// this machine: one thread, one epoll set, level-triggered, no checks, no allocation per
// message. A client joins the room named by its URL path ("/room/<id>"); every binary message
// goes on unchanged to the room's other members.
//
//   epoll_relay [tick_ms]   0 (default): one write per message and recipient.
//                           N > 0: what a recipient is owed in N ms goes out as one frame
//                           (the payloads are size-prefixed envelopes, so they concatenate).
//
// Prints "listening <port>". GET /metrics answers "messages_out N" and "writes N".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Conn;
using Room = std::vector<Conn*>;

struct Conn {
  int fd = -1;
  bool open = false;  // WebSocket handshake done
  std::string in;     // bytes not yet parsed
  std::string out;    // bytes the socket did not take yet
  std::string tick;   // this tick's payloads (tick mode)
  bool dirty = false;
  Room* room = nullptr;
};

std::uint64_t g_messages = 0, g_writes = 0;
double g_tick_ms = 0;
int g_ep = -1;

std::string base64(const unsigned char* p, std::size_t n) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (std::size_t i = 0; i < n; i += 3) {
    unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    s += t[v >> 18 & 63];
    s += t[v >> 12 & 63];
    s += i + 1 < n ? t[v >> 6 & 63] : '=';
    s += i + 2 < n ? t[v & 63] : '=';
  }
  return s;
}

void want_write(Conn& c, bool on) {
  epoll_event ev{};
  ev.events = on ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
  ev.data.ptr = &c;
  epoll_ctl(g_ep, EPOLL_CTL_MOD, c.fd, &ev);
}

void send_bytes(Conn& c, const char* p, std::size_t n) {
  if (!c.out.empty()) {
    c.out.append(p, n);
    return;
  }
  ++g_writes;
  ssize_t w = ::send(c.fd, p, n, MSG_NOSIGNAL);
  if (w < 0) w = 0;
  if (static_cast<std::size_t>(w) < n) {
    c.out.append(p + w, n - static_cast<std::size_t>(w));
    want_write(c, true);
  }
}

std::size_t header(char* h, std::size_t n) {
  h[0] = static_cast<char>(0x82);
  if (n < 126) {
    h[1] = static_cast<char>(n);
    return 2;
  }
  if (n < 65536) {
    h[1] = 126;
    h[2] = static_cast<char>(n >> 8);
    h[3] = static_cast<char>(n);
    return 4;
  }
  h[1] = 127;
  for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<char>(static_cast<std::uint64_t>(n) >> (56 - 8 * i));
  return 10;
}

void send_frame(Conn& c, const char* p, std::size_t n) {
  thread_local std::string buf;
  buf.resize(10 + n);
  std::size_t h = header(buf.data(), n);
  std::memcpy(buf.data() + h, p, n);
  send_bytes(c, buf.data(), h + n);
}

std::unordered_map<std::string, Room> g_rooms;
std::vector<Conn*> g_dirty;

void relay(Conn& from, const char* p, std::size_t n) {
  for (Conn* to : *from.room) {
    if (to == &from) continue;
    ++g_messages;
    if (g_tick_ms <= 0) {
      send_frame(*to, p, n);
    } else {
      to->tick.append(p, n);
      if (!to->dirty) {
        to->dirty = true;
        g_dirty.push_back(to);
      }
    }
  }
}

void drop(Conn* c) {
  if (c->room) {
    auto& r = *c->room;
    for (auto& x : r)
      if (x == c) {
        x = r.back();
        r.pop_back();
        break;
      }
  }
  for (auto& d : g_dirty)
    if (d == c) d = nullptr;
  ::close(c->fd);
  c->fd = -1;  // freed after this batch of events: a later event of the batch may name it
}

// Returns false when the connection is to be dropped.
bool handshake(Conn& c) {
  auto end = c.in.find("\r\n\r\n");
  if (end == std::string::npos) return c.in.size() < 8192;
  std::string req = c.in.substr(0, end + 4);
  c.in.erase(0, end + 4);
  auto sp = req.find(' ');
  std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
  if (path == "/metrics") {
    std::string body = "messages_out " + std::to_string(g_messages) + "\nwrites " + std::to_string(g_writes) + "\n";
    std::string res = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    ::send(c.fd, res.data(), res.size(), MSG_NOSIGNAL);
    return false;
  }
  auto k = req.find("Sec-WebSocket-Key:");
  if (k == std::string::npos) k = req.find("sec-websocket-key:");
  if (k == std::string::npos) return false;
  k += 18;
  while (req[k] == ' ') ++k;
  std::string key = req.substr(k, req.find("\r\n", k) - k) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char sha[20];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), sha);
  std::string res = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + base64(sha, 20) + "\r\n\r\n";
  send_bytes(c, res.data(), res.size());
  c.open = true;
  c.room = &g_rooms[path];
  c.room->push_back(&c);
  return true;
}

// Parses every whole client frame in c.in. False: drop the connection.
bool frames(Conn& c) {
  std::size_t at = 0;
  bool ok = true;
  while (c.in.size() - at >= 2) {
    auto* b = reinterpret_cast<unsigned char*>(c.in.data() + at);
    std::size_t avail = c.in.size() - at;
    int op = b[0] & 15;
    std::uint64_t len = b[1] & 127;
    std::size_t h = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (std::uint64_t{b[2]} << 8) | b[3];
      h = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | b[2 + i];
      h = 10;
    }
    if (len > (1 << 20)) return false;
    if (avail < h + 4 + len) break;
    unsigned char* mask = b + h;
    char* p = reinterpret_cast<char*>(b + h + 4);
    for (std::uint64_t i = 0; i < len; ++i) p[i] = static_cast<char>(p[i] ^ mask[i & 3]);
    if (op == 2 || op == 0) relay(c, p, len);
    else if (op == 8) ok = false;
    else if (op == 9) {
      char pong[2] = {static_cast<char>(0x8A), 0};
      send_bytes(c, pong, 2);
    }
    at += h + 4 + len;
    if (!ok) break;
  }
  c.in.erase(0, at);
  return ok;
}

void flush_tick() {
  for (Conn* c : g_dirty) {
    if (!c) continue;
    c->dirty = false;
    send_frame(*c, c->tick.data(), c->tick.size());
    c->tick.clear();
  }
  g_dirty.clear();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1) g_tick_ms = std::atof(argv[1]);
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 4096) != 0) {
    std::perror("epoll_relay");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("listening %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  g_ep = epoll_create1(0);
  epoll_event lev{};
  lev.events = EPOLLIN;
  lev.data.ptr = nullptr;
  epoll_ctl(g_ep, EPOLL_CTL_ADD, lfd, &lev);
  std::vector<epoll_event> evs(512);
  std::vector<Conn*> dead;
  static char buf[65536];
  using clock = std::chrono::steady_clock;
  auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double, std::milli>(g_tick_ms));
  auto next_tick = clock::now() + period;
  for (;;) {
    int timeout = -1;
    if (g_tick_ms > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - clock::now()).count();
      timeout = static_cast<int>(std::max<long>(0, left));
    }
    int n = epoll_wait(g_ep, evs.data(), static_cast<int>(evs.size()), timeout);
    for (int i = 0; i < n; ++i) {
      if (!evs[i].data.ptr) {
        for (int fd; (fd = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          auto* c = new Conn;
          c->fd = fd;
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.ptr = c;
          epoll_ctl(g_ep, EPOLL_CTL_ADD, fd, &ev);
        }
        continue;
      }
      auto* c = static_cast<Conn*>(evs[i].data.ptr);
      if (c->fd < 0) continue;
      bool keep = true;
      if (evs[i].events & EPOLLOUT) {
        ssize_t w = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
        ++g_writes;
        if (w > 0) c->out.erase(0, static_cast<std::size_t>(w));
        if (c->out.empty()) want_write(*c, false);
      }
      if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        ssize_t r = ::recv(c->fd, buf, sizeof buf, 0);
        if (r <= 0) {
          keep = false;
        } else {
          c->in.append(buf, static_cast<std::size_t>(r));
          if (!c->open) keep = handshake(*c);
          if (keep && c->open) keep = frames(*c);
        }
      }
      if (!keep) {
        drop(c);
        dead.push_back(c);
      }
    }
    for (Conn* c : dead) delete c;
    dead.clear();
    if (g_tick_ms > 0 && clock::now() >= next_tick) {
      flush_tick();
      next_tick += period;
      if (next_tick < clock::now()) next_tick = clock::now() + period;
    }
  }
}
