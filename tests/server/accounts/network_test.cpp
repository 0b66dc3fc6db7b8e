// The server against the network: clients that send slowly or never finish,
// many connections from one address, https with a certificate from the settings,
// and CORS for the page origins it was given.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "accounts_process.h"
#include "http_helpers.h"

namespace ringbound::testing {
namespace {

// A TCP connection to the server from a chosen loopback source address.
int open_socket(int port, const char* source = "127.0.0.1") {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(s);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Sends one request and reads until the server closes or `wait_s` passes.
std::string exchange(int s, const std::string& bytes, int wait_s = 10) {
  timeval tv{wait_s, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  return answer;
}

// Sends a request on a kept-alive connection and reads until `expect` shows up; "" on failure.
std::string read_until(int s, const std::string& bytes, const std::string& expect) {
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; answer.find(expect) == std::string::npos && (n = recv(s, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  return answer.find(expect) == std::string::npos ? "" : answer;
}

// True when the server has closed the connection (read returns end of stream).
bool closed_by_server(int s, int wait_s) {
  timeval tv{wait_s, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  return recv(s, &c, 1, 0) == 0;
}

struct Server {
  TempDir dir;
  std::unique_ptr<AccountsProcess> process;
  explicit Server(std::vector<std::string> extra) {
    std::vector<std::string> args{"--db", dir / "accounts.db", "--spool", dir / "spool"};
    args.insert(args.end(), extra.begin(), extra.end());
    process = std::make_unique<AccountsProcess>(args, dir / "server.log");
  }
  int port() const { return process->port(); }
};

TEST(AccountsNetwork, SlowClientsTakeNoThreadAndHealthChecksStillAnswer) {
  // Far more trickling clients than request threads.
  Server server({"--http-threads", "4", "--connections-per-address", "1000", "--request-timeout", "30"});
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    int s = open_socket(server.port());
    ASSERT_GE(s, 0);
    std::string start = "POST /v1/users HTTP/1.1\r\n";
    send(s, start.data(), start.size(), MSG_NOSIGNAL);
    slow.push_back(s);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (int s : slow) send(s, "X", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  httplib::Client c("127.0.0.1", server.port());
  c.set_read_timeout(5, 0);
  c.set_connection_timeout(5, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(call(c, "GET", "/livez").status, 200);
    EXPECT_EQ(call(c, "GET", "/readyz").status, 200);
  }
  EXPECT_EQ(call(c, "POST", "/v1/users", reg_body("sally")).status, 201);
  EXPECT_EQ(call(c, "POST", "/v1/sessions", login_body("sally")).status, 201);
  stop = true;
  trickle.join();
  for (int s : slow) close(s);
}

TEST(AccountsNetwork, AWholeRequestHasOneDeadlineHowEverSlowlyItArrives) {
  Server server({"--request-timeout", "1"});
  int s = open_socket(server.port());
  ASSERT_GE(s, 0);
  std::string start = "POST /v1/users HTTP/1.1\r\nHost: x\r\n";
  send(s, start.data(), start.size(), MSG_NOSIGNAL);
  // A header byte every 200 ms would keep a per-read timeout happy for ever.
  bool closed = false;
  std::string why;
  for (int i = 0; i < 50 && !closed; ++i) {
    if (send(s, "X", 1, MSG_NOSIGNAL) < 0) {
      closed = true;
      why = "send: " + std::to_string(errno);
    }
    timeval tv{0, 200000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      closed = true;
      why = "recv " + std::to_string(n) + " after " + std::to_string(i) + " bytes";
    }
  }
  EXPECT_TRUE(closed) << "the server kept a request that trickled in for 10 s";
  EXPECT_EQ(why.rfind("recv 0", 0), 0u) << why;
  close(s);
}

TEST(AccountsNetwork, ConnectionsPerAddressAreCappedOtherAddressesAreServed) {
  Server server({"--connections-per-address", "20"});
  std::vector<int> held;
  for (int i = 0; i < 20; ++i) {
    int s = open_socket(server.port());
    ASSERT_GE(s, 0);
    held.push_back(s);
  }
  // An answer on the last one shows the server has taken them all (it accepts in order).
  EXPECT_NE(read_until(held.back(), "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n", "{\"status\":\"ok\"}"), "");
  int extra = open_socket(server.port());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closed_by_server(extra, 10)) << "a 21st connection from one address was kept";
  close(extra);
  // Another address is not held to this one's count.
  int other = open_socket(server.port(), "127.0.0.2");
  ASSERT_GE(other, 0) << "cannot use 127.0.0.2 as a source address";
  std::string answer = exchange(other, "GET /livez HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  close(other);
  for (int s : held) close(s);
  // Closed connections free their places.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  httplib::Client c("127.0.0.1", server.port());
  EXPECT_EQ(call(c, "GET", "/livez").status, 200);
}

TEST(AccountsNetwork, AClientThatWaitsForContinueIsAskedForItsBody) {
  Server server({});
  std::string body = reg_body("ursula");
  int s = open_socket(server.port());
  ASSERT_GE(s, 0);
  std::string head = read_until(s,
                                "POST /v1/users HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Expect: 100-continue\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n",
                                "\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 100", 0), 0u) << head;
  std::string answer = read_until(s, body, "}}");
  EXPECT_NE(answer.find("HTTP/1.1 201"), std::string::npos) << answer;
  close(s);
}

TEST(AccountsNetwork, ServesHttpsWithTheCertificateFromItsSettings) {
  TempDir certs;
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                    "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    (certs / "key.pem") + " -out " + (certs / "cert.pem") + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a test certificate";
  Server server({"--tls-cert", certs / "cert.pem", "--tls-key", certs / "key.pem"});
  httplib::Client c("https://127.0.0.1:" + std::to_string(server.port()));
  c.set_ca_cert_path((certs / "cert.pem").c_str());
  c.enable_server_certificate_verification(true);
  EXPECT_EQ(call(c, "GET", "/livez").status, 200);
  EXPECT_EQ(call(c, "POST", "/v1/users", reg_body("tess")).status, 201);
  auto login = call(c, "POST", "/v1/sessions", login_body("tess"));
  ASSERT_EQ(login.status, 201);
  EXPECT_EQ(call(c, "GET", "/v1/me", "", login.body["token"]).body["user"]["user_name"], "tess");
  // Plain HTTP on the TLS port gets nothing usable, and the server goes on.
  httplib::Client plain("127.0.0.1", server.port());
  plain.set_read_timeout(3, 0);
  EXPECT_NE(call(plain, "GET", "/livez").status, 200);
  EXPECT_EQ(call(c, "GET", "/livez").status, 200);
  // A missing key file stops the start with a reason.
  EXPECT_THROW(Server({"--tls-cert", certs / "cert.pem", "--tls-key", certs / "nope.pem"}), std::runtime_error);
}

TEST(AccountsNetwork, CorsOnlyForTheConfiguredPageOrigins) {
  const std::string page = "https://play.example.test";
  Server server({"--allow-origin", page + ",http://127.0.0.1:8080"});
  httplib::Client c("127.0.0.1", server.port());
  auto preflight = [&](const std::string& origin) {
    return c.Options("/v1/sessions", {{"Origin", origin},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "content-type"}});
  };
  auto ok = preflight(page);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), page);
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
  auto stranger = preflight("https://evil.example.test");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403);
  EXPECT_FALSE(stranger->has_header("Access-Control-Allow-Origin"));

  auto post = [&](const std::string& origin) {
    return c.Post("/v1/users", {{"Origin", origin}}, reg_body("u" + std::to_string(origin.size())), "application/json");
  };
  auto from_page = post(page);
  ASSERT_TRUE(from_page);
  EXPECT_EQ(from_page->get_header_value("Access-Control-Allow-Origin"), page);
  EXPECT_EQ(from_page->get_header_value("Vary"), "Origin");
  auto from_other = post("https://evil.example.test");
  ASSERT_TRUE(from_other);
  EXPECT_FALSE(from_other->has_header("Access-Control-Allow-Origin"));

  // Without any origin configured no page gets a grant.
  Server closed({});
  httplib::Client d("127.0.0.1", closed.port());
  auto none = d.Options("/v1/sessions", {{"Origin", page}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_header("Access-Control-Allow-Origin"));
}

}  // namespace
}  // namespace ringbound::testing
