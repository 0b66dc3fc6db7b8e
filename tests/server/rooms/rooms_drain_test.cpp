// Taking a room server out of service: the first SIGTERM (or the admin request "drain") stops
// newcomers at once while the running match plays on, /readyz says 503 and /livez 200, and the
// process exits 0 once its last room is empty, or tells the last players "ServerShutdown" when
// drain_seconds run out. SIGHUP reads the TLS certificate again for new connections; a broken
// file keeps the old one.
#include "process.h"
#include "rooms_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr const char* kToken = "7a6b5c4d3e2f10011f2e3d4c5b6a7988";

bool eventually(const std::function<bool()>& ok, double seconds = 5) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string status_of(int port, const std::string& path) { return http_get(port, path).substr(0, 3); }

// A player's nick change reaches the other: the room still relays.
bool relays(RoomsClient& from, RoomsClient& to, const std::string& nick) {
  auto n = from.fbb.CreateString(nick);
  from.send(CreateSetProperties(from.fbb, n));
  for (;;) {
    const Envelope* e = to.wait(Body::PropertiesChanged);
    if (!e) return false;
    if (e->body_as_PropertiesChanged()->nick() && e->body_as_PropertiesChanged()->nick()->str() == nick) return true;
  }
}

// The status line's code of a WebSocket upgrade to `path`.
std::string upgrade_status(int port, const std::string& path) {
  asio::io_context io;
  tcp::socket s(io);
  tcp::resolver r(io);
  asio::connect(s, r.resolve("127.0.0.1", std::to_string(port)));
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  asio::write(s, asio::buffer(req));
  std::string got(12, '\0');
  beast::error_code ec;
  asio::read(s, asio::buffer(got), ec);
  return got.substr(9, 3);
}

int post(int port, const std::string& path, const std::string& token) {
  asio::io_context io;
  tcp::socket s(io);
  tcp::resolver r(io);
  asio::connect(s, r.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::string_body> req(http::verb::post, path, 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, "Bearer " + token);
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(s, buf, res, ec);
  return static_cast<int>(res.result_int());
}

class RoomsDrain : public ::testing::Test {
 protected:
  void start(const std::string& extra = "") {
    token_ = temp_path("drain-token");
    std::ofstream(token_) << kToken << "\n";
    ASSERT_TRUE(server.start(R"({"admin_token_file": ")" + token_ + "\"" + extra + "}"));
    auto sa = a.enter_room(server.url("/"));
    auto sb = b.enter_room(server.url("/"));
    ASSERT_TRUE(sa && sb);
    ASSERT_EQ(sa->room, sb->room);
    ASSERT_TRUE(a.wait(Body::PlayerJoined));
  }
  void TearDown() override { std::remove(token_.c_str()); }
  std::string token_;
  RoomsServer server;
  RoomsClient a{"drain", 0, "ana"}, b{"drain", 0, "bo"};
};

TEST_F(RoomsDrain, SigtermLetsTheMatchPlayOnTakesNobodyNewAndExitsOnceTheRoomIsEmpty) {
  ASSERT_NO_FATAL_FAILURE(start());
  server.proc.signal(SIGTERM);
  ASSERT_TRUE(eventually([&] { return status_of(server.port, "/readyz") == "503"; }));
  EXPECT_EQ(status_of(server.port, "/livez"), "200") << "the port stays open while the server drains";
  EXPECT_TRUE(relays(a, b, "ana-2")) << "the running match plays on";
  EXPECT_TRUE(relays(b, a, "bo-2"));
  EXPECT_EQ(a.count_after(Body::Disconnected, 0.3), 0u);
  // A newcomer finds no seat: the name server and master of a draining server turn it away.
  EXPECT_EQ(upgrade_status(server.port, "/master"), "503");
  EXPECT_EQ(upgrade_status(server.port, "/"), "503");
  EXPECT_EQ(server.proc.wait(0.5), -1) << "players are still inside";
  // The match ends: the last leave lets the process go, cleanly.
  a.send(CreateLeave(a.fbb));
  ASSERT_TRUE(a.wait(Body::Left));
  EXPECT_EQ(server.proc.wait(0.5), -1) << "one player is still inside";
  b.send(CreateLeave(b.fbb));
  EXPECT_EQ(server.proc.wait(10), 0);
  std::string log = read_file(server.log);
  EXPECT_NE(log.find("event=draining reason=\"signal 15\""), std::string::npos) << log;
  EXPECT_NE(log.find("event=drained reason=rooms_empty"), std::string::npos) << log;
  EXPECT_EQ(log.find("ServerShutdown"), std::string::npos);
}

TEST_F(RoomsDrain, TheAdminRequestDrainsAndDrainSecondsEndTheRoomsWithServerShutdown) {
  ASSERT_NO_FATAL_FAILURE(start(R"(, "drain_seconds": 2)"));
  EXPECT_EQ(post(server.port, "/admin/drain", "0000000000000000000000000000000"), 401);
  EXPECT_EQ(status_of(server.port, "/readyz"), "200");
  EXPECT_EQ(post(server.port, "/admin/drain", kToken), 200);
  EXPECT_EQ(status_of(server.port, "/readyz"), "503") << "at once";
  EXPECT_EQ(post(server.port, "/admin/drain", kToken), 200) << "asking again changes nothing";
  EXPECT_TRUE(relays(a, b, "ana-2"));
  for (RoomsClient* c : {&a, &b}) {
    const Envelope* e = c->wait(Body::Disconnected, 8);
    ASSERT_TRUE(e) << c->nick;
    EXPECT_EQ(e->body_as_Disconnected()->reason()->str(), "ServerShutdown");
    ASSERT_TRUE(c->wait_closed());
    EXPECT_EQ(c->close_code, 1001);
  }
  EXPECT_EQ(server.proc.wait(10), 0);
  std::string log = read_file(server.log);
  EXPECT_NE(log.find("event=drained reason=drain_seconds players=2"), std::string::npos) << log;
}

// ---- TLS reload --------------------------------------------------------------------------

bool make_certificate(const std::string& cert, const std::string& key, const std::string& name) {
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" +
                    name + " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The common name of the certificate a new TLS connection is shown ("" when none).
std::string served_name(int port) {
  asio::io_context io;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_none);
  beast::ssl_stream<tcp::socket> s(io, ctx);
  beast::error_code ec;
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (!ec) s.handshake(ssl::stream_base::client, ec);
  if (ec) return {};
  X509* peer = SSL_get1_peer_certificate(s.native_handle());
  if (!peer) return {};
  char cn[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
  X509_free(peer);
  s.shutdown(ec);
  return cn;
}

void copy_file(const std::string& from, const std::string& to) {
  std::ofstream(to, std::ios::trunc) << read_file(from);
}

TEST(RoomsTlsReload, SighupGivesNewConnectionsTheNewCertificateAndABrokenFileKeepsTheOld) {
  std::string cert = temp_path("reload-cert.pem"), key = temp_path("reload-key.pem");
  std::string cert2 = temp_path("reload-cert2.pem"), key2 = temp_path("reload-key2.pem");
  ASSERT_TRUE(make_certificate(cert, key, "first") && make_certificate(cert2, key2, "second"));
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"tls_cert": ")" + cert + R"(", "tls_key": ")" + key + R"("})"));
  EXPECT_EQ(served_name(server.port), "first");

  copy_file(cert2, cert);
  copy_file(key2, key);
  server.proc.signal(SIGHUP);
  EXPECT_TRUE(eventually([&] { return served_name(server.port) == "second"; })) << read_file(server.log);
  EXPECT_NE(read_file(server.log).find("event=tls_reloaded"), std::string::npos);

  std::ofstream(cert, std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n";
  server.proc.signal(SIGHUP);
  EXPECT_TRUE(eventually([&] { return read_file(server.log).find("event=tls_reload_failed") != std::string::npos; }));
  EXPECT_EQ(served_name(server.port), "second") << "a broken file keeps the certificate in use";
  EXPECT_EQ(server.proc.wait(0.2), -1) << "SIGHUP does not stop the service";
  for (const auto& f : {cert, key, cert2, key2}) std::remove(f.c_str());
}

TEST(RoomsTlsReload, SighupWithoutTlsChangesNothing) {
  RoomsServer server;
  ASSERT_TRUE(server.start());
  server.proc.signal(SIGHUP);
  EXPECT_TRUE(eventually([&] { return read_file(server.log).find("event=tls_reload_skipped") != std::string::npos; }));
  EXPECT_EQ(status_of(server.port, "/livez"), "200");
}

}  // namespace
}  // namespace ringbound::test
