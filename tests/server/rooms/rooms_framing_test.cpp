// The room server's own WebSocket framing, byte by byte, against a real ringbound-rooms: a
// client written here with bare POSIX sockets upgrades by hand and then writes frames built by
// hand, the kind no well-behaved library would send. Bad framing costs the sender its
// connection with 1002 (protocol error) or 1009 (too big) and nobody else anything; fragmented
// messages, interleaved control frames, the 16-bit length form and the closing handshake work.
#include "process.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ringbound::test {
namespace {

using namespace wire;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxFrame = 2048;
const std::string kSettings = R"({"max_frame": )" + std::to_string(kMaxFrame) + R"(, "max_message": 1024})";

constexpr std::uint8_t kMask[4] = {0x37, 0xFA, 0x21, 0x3D};

// A frame's header as a client writes it: the first byte as given (FIN, reserved bits, opcode),
// the length in the form asked (0: the shortest), then the masking key when masked.
Bytes header(std::uint8_t first, std::uint64_t len, bool masked = true, int form = 0) {
  Bytes h{first};
  std::uint8_t m = masked ? 0x80 : 0;
  if (form == 0) form = len < 126 ? 7 : len < 65536 ? 126 : 127;
  if (form == 7) {
    h.push_back(static_cast<std::uint8_t>(m | len));
  } else if (form == 126) {
    h.push_back(m | 126);
    h.push_back(static_cast<std::uint8_t>(len >> 8));
    h.push_back(static_cast<std::uint8_t>(len));
  } else {
    h.push_back(m | 127);
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<std::uint8_t>(len >> (56 - 8 * i)));
  }
  if (masked) h.insert(h.end(), std::begin(kMask), std::end(kMask));
  return h;
}

Bytes frame(std::uint8_t first, const Bytes& payload, bool masked = true, int form = 0) {
  Bytes f = header(first, payload.size(), masked, form);
  for (std::size_t i = 0; i < payload.size(); ++i)
    f.push_back(masked ? static_cast<std::uint8_t>(payload[i] ^ kMask[i & 3]) : payload[i]);
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes ping_message(std::uint64_t client_time) {
  flatbuffers::FlatBufferBuilder fbb;
  return *seal(fbb, CreatePing(fbb, client_time));
}

Bytes close_payload(int code, const std::string& reason = {}) {
  Bytes p{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
  for (char c : reason) p.push_back(static_cast<std::uint8_t>(c));
  return p;
}

struct InFrame {
  bool fin = false;
  int rsv = 0;
  bool masked = false;
  int opcode = 0;
  Bytes payload;
  int close_code() const { return payload.size() >= 2 ? payload[0] << 8 | payload[1] : -1; }
};

// A WebSocket client that is nothing but a socket: it upgrades, writes what it is given and
// parses what comes back. Reads give up after a few seconds, so a server that hangs fails the
// test instead of stalling it.
class RawClient {
 public:
  RawClient() = default;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects and upgrades; true on the 101 answer. Bytes after the answer are kept for read().
  bool open(int port, const std::string& path) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return fail("socket");
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("connect");
    std::string req = "GET " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!write(text(req))) return false;
    std::string answer;
    for (;;) {
      auto end = std::search(in_.begin(), in_.end(), std::begin(kEnd), std::end(kEnd) - 1);
      if (end != in_.end()) {
        answer.assign(in_.begin(), end + 4);
        in_.erase(in_.begin(), end + 4);
        break;
      }
      if (!fill()) return false;
    }
    if (answer.rfind("HTTP/1.1 101 ", 0) != 0) return fail("answer: " + answer);
    // The accept value for this key, as RFC 6455 works it out.
    if (answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") == std::string::npos)
      return fail("accept: " + answer);
    return true;
  }

  bool write(const Bytes& b) {
    std::size_t at = 0;
    while (at < b.size()) {
      ssize_t n = ::send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(std::string("send: ") + std::strerror(errno));
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // One write per byte: every partial header and payload the server can be left holding.
  bool write_bytewise(const Bytes& b) {
    for (std::uint8_t c : b)
      if (!write({c})) return false;
    return true;
  }

  // The next frame, or nothing once the stream ends (error() says how).
  std::optional<InFrame> read() {
    if (!need(2)) return std::nullopt;
    InFrame f;
    f.fin = in_[0] & 0x80;
    f.rsv = in_[0] >> 4 & 7;
    f.opcode = in_[0] & 0x0F;
    f.masked = in_[1] & 0x80;
    std::uint64_t len = in_[1] & 0x7F;
    std::size_t head = 2;
    if (len == 126) {
      if (!need(4)) return std::nullopt;
      len = std::uint64_t{in_[2]} << 8 | in_[3];
      head = 4;
    } else if (len == 127) {
      if (!need(10)) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | in_[2 + i];
      head = 10;
    }
    if (f.masked) head += 4;
    if (len > 1 << 20) {
      fail("absurd frame length from the server");
      return std::nullopt;
    }
    if (!need(head + len)) return std::nullopt;
    f.payload.assign(in_.begin() + static_cast<std::ptrdiff_t>(head),
                     in_.begin() + static_cast<std::ptrdiff_t>(head + len));
    if (f.masked)
      for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= in_[head - 4 + (i & 3)];
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(head + len));
    return f;
  }

  // Reads to the server's close frame and the end of the stream behind it. The close frame's
  // code, or -1 when none came.
  int close_code() {
    int code = -1;
    while (auto f = read()) {
      if (f->opcode == 8 && code == -1) code = f->close_code();
    }
    return code;
  }

  bool ended_cleanly() const { return error_ == "end of stream"; }
  const std::string& error() const { return error_; }

 private:
  static constexpr char kEnd[] = "\r\n\r\n";

  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool fill() {
    std::uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.insert(in_.end(), buf, buf + n);
        return true;
      }
      if (n == 0) return fail("end of stream");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("no answer: the read timed out");
      return fail(std::string("recv: ") + std::strerror(errno));
    }
  }
  bool need(std::size_t n) {
    while (in_.size() < n)
      if (!fill()) return false;
    return true;
  }

  int fd_ = -1;
  Bytes in_;
  std::string error_;
};

// The Pong envelopes in a binary frame's payload, by their client time.
std::vector<std::uint64_t> pongs_in(const InFrame& f) {
  std::vector<std::uint64_t> out;
  auto r = decode_frame(f.payload, 4096, [&](const Envelope& e, std::span<const std::uint8_t>) {
    if (const auto* p = e.body_as_Pong()) out.push_back(p->client_time_ms());
  });
  EXPECT_TRUE(r.ok) << r.error;
  return out;
}

class RoomsFraming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new RoomsServer;
    ASSERT_TRUE(server_->start(kSettings));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::unique_ptr<RoomsClient> in_room(const std::string& nick) {
    auto c = std::make_unique<RoomsClient>("framing", 0, nick);
    EXPECT_TRUE(c->enter_room(server_->url("/")));
    return c;
  }
  // A client past its Hello, as the game would be before anything else.
  static void greet(RawClient& c) {
    flatbuffers::FlatBufferBuilder fbb;
    auto v = fbb.CreateString("framing");
    ASSERT_TRUE(c.write(frame(0x82, *seal(fbb, CreateHello(fbb, v, 0, 0))))) << c.error();
    auto f = c.read();
    ASSERT_TRUE(f) << c.error();
    bool welcome = false;
    decode_frame(f->payload, 4096, [&](const Envelope& e, std::span<const std::uint8_t>) { welcome = e.body_as_Welcome() != nullptr; });
    ASSERT_TRUE(welcome);
  }
  static RoomsServer* server_;
};
RoomsServer* RoomsFraming::server_ = nullptr;

// Each row: what a client writes right after its upgrade (no Hello: frames are parsed from the
// first byte on) and the close code it earns.
TEST_F(RoomsFraming, BadFramingClosesTheSenderOnly) {
  const Bytes ping = ping_message(7);
  const Bytes half(ping.begin(), ping.begin() + 6);  // the start of a fragmented message
  struct Row {
    const char* what;
    Bytes bytes;
    int close_code;
  };
  const std::vector<Row> rows = {
      {"unmasked binary frame", frame(0x82, ping, false), 1002},
      {"unmasked ping", frame(0x89, text("hi"), false), 1002},
      {"reserved bit 1 set", frame(0xC2, ping), 1002},
      {"reserved bit 2 set", frame(0xA2, ping), 1002},
      {"reserved bit 3 set", frame(0x92, ping), 1002},
      {"ping not final", frame(0x09, text("hi")), 1002},
      {"close not final", frame(0x08, close_payload(1000)), 1002},
      {"ping with 126 bytes", frame(0x89, Bytes(126, 'p')), 1002},
      {"pong with 200 bytes", frame(0x8A, Bytes(200, 'p')), 1002},
      {"ping announcing 2^63 bytes", header(0x89, std::uint64_t{1} << 63), 1002},
      {"opcode 3", frame(0x83, ping), 1002},
      {"opcode 7", frame(0x87, ping), 1002},
      {"opcode 0xB", frame(0x8B, text("hi")), 1002},
      {"opcode 0xF", frame(0x8F, {}), 1002},
      {"continuation with no message begun", frame(0x80, ping), 1002},
      {"unfinished continuation with no message begun", frame(0x00, half), 1002},
      {"binary frame while a message is open", cat({frame(0x02, half), frame(0x82, ping)}), 1002},
      {"unfinished binary frame while a message is open", cat({frame(0x02, half), frame(0x02, half)}), 1002},
      {"text frame while a message is open", cat({frame(0x02, half), frame(0x81, text("hi"))}), 1002},
      {"16-bit length one past the frame limit", header(0x82, kMaxFrame + 1), 1009},
      {"64-bit length 2^63", header(0x82, std::uint64_t{1} << 63), 1009},
      {"64-bit length 2^64 - 1", header(0x82, ~std::uint64_t{0}), 1009},
      {"64-bit length 2^32", header(0x82, std::uint64_t{1} << 32), 1009},
      {"fragments past the frame limit", cat({frame(0x02, Bytes(1500, 0)), header(0x80, 600)}), 1009},
      // What is open plus what is announced wraps around to a few bytes in 64 bits.
      {"continuation whose length wraps what is open",
       cat({frame(0x02, half), header(0x80, ~std::uint64_t{0} - half.size() + 3)}), 1009},
      {"continuation announcing 2^63 bytes", cat({frame(0x02, half), header(0x00, std::uint64_t{1} << 63)}), 1009},
  };
  auto bystander = in_room("bystander");
  std::uint64_t t = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RawClient bad;
    ASSERT_TRUE(bad.open(server_->port, "/game")) << bad.error();
    ASSERT_TRUE(bad.write(row.bytes)) << bad.error();
    EXPECT_EQ(bad.close_code(), row.close_code) << bad.error();
    EXPECT_TRUE(bad.ended_cleanly()) << bad.error();  // the server ends the connection itself
    // Everybody else is still served.
    bystander->send(CreatePing(bystander->fbb, ++t));
    const Envelope* pong = bystander->wait(Body::Pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->body_as_Pong()->client_time_ms(), t);
    EXPECT_FALSE(bystander->closed);
  }
  std::string log = read_file(server_->log);
  EXPECT_NE(log.find("event=protocol_error"), std::string::npos);
  EXPECT_NE(log.find("event=oversized_frame"), std::string::npos);
}

// Each row: where a Ping envelope is cut into fragments, which fragment a ping control frame
// follows, and whether the bytes go in one write or one byte at a time.
TEST_F(RoomsFraming, AFragmentedMessageIsReassembledAroundAControlFrame) {
  struct Row {
    const char* what;
    std::vector<std::size_t> cuts;  // fragment boundaries inside the message
    std::size_t ping_after;         // fragment index the control frame follows
    bool bytewise;
  };
  const std::vector<Row> rows = {
      {"two fragments", {9}, 0, false},
      {"three fragments, ping after the first", {5, 12}, 0, false},
      {"three fragments, ping after the second", {5, 12}, 1, false},
      {"an empty middle fragment", {8, 8}, 1, false},
      {"three fragments, one byte per write", {5, 12}, 0, true},
  };
  std::uint64_t t = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RawClient c;
    ASSERT_TRUE(c.open(server_->port, "/master")) << c.error();
    greet(c);
    const Bytes msg = ping_message(++t);
    const Bytes probe = text("between fragments " + std::to_string(t));
    std::vector<std::size_t> at = {0};
    at.insert(at.end(), row.cuts.begin(), row.cuts.end());
    at.push_back(msg.size());
    Bytes out;
    for (std::size_t i = 0; i + 1 < at.size(); ++i) {
      bool first = i == 0, last = i + 2 == at.size();
      auto f = frame(static_cast<std::uint8_t>((last ? 0x80 : 0) | (first ? 0x02 : 0x00)),
                     Bytes(msg.begin() + static_cast<std::ptrdiff_t>(at[i]), msg.begin() + static_cast<std::ptrdiff_t>(at[i + 1])));
      out.insert(out.end(), f.begin(), f.end());
      if (i == row.ping_after) {
        auto p = frame(0x89, probe);
        out.insert(out.end(), p.begin(), p.end());
      }
    }
    ASSERT_TRUE(row.bytewise ? c.write_bytewise(out) : c.write(out)) << c.error();

    // The control frame is answered at once, before the message it interrupted is whole.
    auto pong = c.read();
    ASSERT_TRUE(pong) << c.error();
    EXPECT_EQ(pong->opcode, 0xA);
    EXPECT_TRUE(pong->fin);
    EXPECT_FALSE(pong->masked);  // server frames go unmasked
    EXPECT_EQ(pong->payload, probe);
    auto answer = c.read();
    ASSERT_TRUE(answer) << c.error();
    EXPECT_EQ(answer->opcode, 0x2);
    EXPECT_TRUE(answer->fin);
    EXPECT_EQ(pongs_in(*answer), std::vector<std::uint64_t>{t});

    // The connection carries on with whole frames.
    ASSERT_TRUE(c.write(frame(0x82, ping_message(t + 500)))) << c.error();
    auto next = c.read();
    ASSERT_TRUE(next) << c.error();
    EXPECT_EQ(pongs_in(*next), std::vector<std::uint64_t>{t + 500});
  }
}

// A frame of 126 bytes or more carries its length in 16 bits: several Pings in one frame.
TEST_F(RoomsFraming, TheSixteenBitLengthFormIsRead) {
  RawClient c;
  ASSERT_TRUE(c.open(server_->port, "/master")) << c.error();
  greet(c);
  Bytes payload;
  std::vector<std::uint64_t> sent;
  for (std::uint64_t t = 1; payload.size() < 600; ++t) {
    Bytes m = ping_message(t);
    payload.insert(payload.end(), m.begin(), m.end());
    sent.push_back(t);
  }
  ASSERT_LT(payload.size(), kMaxFrame);
  Bytes f = frame(0x82, payload);
  ASSERT_EQ(f[1] & 0x7F, 126);
  ASSERT_TRUE(c.write(f)) << c.error();
  std::vector<std::uint64_t> got;
  while (got.size() < sent.size()) {
    auto in = c.read();
    ASSERT_TRUE(in) << c.error() << " after " << got.size() << " pongs";
    for (auto t : pongs_in(*in)) got.push_back(t);
  }
  EXPECT_EQ(got, sent);
}

// The client says goodbye: the server answers with the same code, then ends the connection.
// A code no peer may send (those that only describe a close locally, and those outside every
// range), or a body of one byte, is answered as a protocol error.
TEST_F(RoomsFraming, AClientCloseIsAnsweredWithItsCode) {
  struct Row {
    Bytes payload;
    int answer;
  };
  const std::vector<Row> rows = {
      {close_payload(1000, "leaving"), 1000}, {close_payload(1001, "leaving"), 1001},
      {close_payload(3000, "leaving"), 3000}, {close_payload(4321, "leaving"), 4321},
      {{}, 1000},                             {close_payload(1005), 1002},
      {close_payload(1006), 1002},            {close_payload(1015), 1002},
      {close_payload(1004), 1002},            {close_payload(999), 1002},
      {close_payload(0), 1002},               {close_payload(2999), 1002},
      {close_payload(5000), 1002},            {close_payload(65535), 1002},
      {Bytes{0x03}, 1002},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload.size() >= 2 ? row.payload[0] << 8 | row.payload[1] : -static_cast<int>(row.payload.size()));
    RawClient c;
    ASSERT_TRUE(c.open(server_->port, "/master")) << c.error();
    greet(c);
    ASSERT_TRUE(c.write(frame(0x88, row.payload))) << c.error();
    auto f = c.read();
    ASSERT_TRUE(f) << c.error();
    EXPECT_EQ(f->opcode, 0x8);
    EXPECT_TRUE(f->fin);
    EXPECT_EQ(f->close_code(), row.answer);
    EXPECT_FALSE(c.read());
    EXPECT_TRUE(c.ended_cleanly()) << c.error();
  }
}

// A ping costs what a message costs: a flood of them is cut like a flood of messages, and the
// pings within the bucket are answered.
TEST_F(RoomsFraming, PingsCountInTheMessageRate) {
  RawClient c;
  ASSERT_TRUE(c.open(server_->port, "/master")) << c.error();
  greet(c);
  Bytes flood;
  for (int i = 0; i < 1000; ++i) {
    Bytes f = frame(0x89, text("p"));
    flood.insert(flood.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(c.write(flood)) << c.error();
  int pongs = 0, code = -1;
  while (auto f = c.read()) {
    if (f->opcode == 0xA) ++pongs;
    if (f->opcode == 0x8 && code == -1) code = f->close_code();
  }
  EXPECT_EQ(code, 1008);
  EXPECT_GT(pongs, 0);
  EXPECT_LT(pongs, 1000);
  EXPECT_NE(read_file(server_->log).find("event=rate_limited"), std::string::npos);
}

// What a connection holds for a message in fragments has its own bound, well under the frame
// limit, and what all connections hold together has the server's: past it, the connection that
// would add more is closed (1013, try again later) and the others finish their messages.
TEST(RoomsUnfinished, FragmentsAreBoundPerConnectionAndInTotal) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"max_frame": 2048, "max_message": 1024, "max_fragmented_message": 1024,
                               "max_unfinished_bytes": 4096})"));
  auto greet = [](RawClient& c) {
    flatbuffers::FlatBufferBuilder fbb;
    auto v = fbb.CreateString("framing");
    ASSERT_TRUE(c.write(frame(0x82, *seal(fbb, CreateHello(fbb, v, 0, 0))))) << c.error();
    ASSERT_TRUE(c.read()) << c.error();
  };
  // Per connection: fragments past 1024 bytes, though each is well inside the frame limit.
  {
    RawClient c;
    ASSERT_TRUE(c.open(server.port, "/master")) << c.error();
    greet(c);
    ASSERT_TRUE(c.write(cat({frame(0x02, Bytes(700, 0)), frame(0x00, Bytes(700, 0))}))) << c.error();
    EXPECT_EQ(c.close_code(), 1009);
  }
  // A whole frame of that size is no fragment: it is read (several Pings, each answered).
  {
    RawClient c;
    ASSERT_TRUE(c.open(server.port, "/master")) << c.error();
    greet(c);
    Bytes payload;
    std::size_t sent = 0;
    for (std::uint64_t t = 1; payload.size() < 1400; ++t, ++sent) {
      Bytes m = ping_message(t);
      payload.insert(payload.end(), m.begin(), m.end());
    }
    ASSERT_TRUE(c.write(frame(0x82, payload))) << c.error();
    std::size_t got = 0;
    while (got < sent) {
      auto f = c.read();
      ASSERT_TRUE(f) << c.error();
      got += pongs_in(*f).size();
    }
  }
  // In total: four connections each hold most of a message of Pings; a fifth would pass 4096.
  Bytes pings;
  std::size_t count = 0;
  for (std::uint64_t t = 1; pings.size() < 900; ++t, ++count) {
    Bytes m = ping_message(t);
    pings.insert(pings.end(), m.begin(), m.end());
  }
  ASSERT_LE(pings.size(), 1024u);
  const Bytes head(pings.begin(), pings.end() - 10), tail(pings.end() - 10, pings.end());
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(holders.back()->open(server.port, "/master")) << holders.back()->error();
    greet(*holders.back());
    ASSERT_TRUE(holders.back()->write(frame(0x02, head))) << holders.back()->error();
  }
  RawClient fifth;
  ASSERT_TRUE(fifth.open(server.port, "/master")) << fifth.error();
  greet(fifth);
  ASSERT_TRUE(fifth.write(frame(0x02, head))) << fifth.error();
  EXPECT_EQ(fifth.close_code(), 1013);
  EXPECT_NE(read_file(server.log).find("event=unfinished_limit"), std::string::npos);
  // The four finish their messages and are answered.
  for (auto& h : holders) {
    ASSERT_TRUE(h->write(frame(0x80, tail))) << h->error();
    std::size_t got = 0;
    while (got < count) {
      auto f = h->read();
      ASSERT_TRUE(f) << h->error();
      got += pongs_in(*f).size();
    }
  }
}

}  // namespace
}  // namespace ringbound::test
