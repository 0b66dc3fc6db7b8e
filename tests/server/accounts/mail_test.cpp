// The outbox delivered over SMTP to a real relay on loopback (Debian's aiosmtpd,
// writing what it accepts into a maildir): the reset mail arrives with its link,
// and a relay that is down for a while, even across a restart of the accounts
// server, delays the mail and loses none.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "accounts_process.h"
#include "http_helpers.h"
#include "pg_cluster.h"

namespace ringbound::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

bool aiosmtpd_available() {
  return system((std::string(kPython) + " -c 'import aiosmtpd' >/dev/null 2>&1").c_str()) == 0;
}

// aiosmtpd on a port of ours; every accepted message becomes a file in maildir/new.
class SmtpRelay {
 public:
  // tls_flags: aiosmtpd's own, e.g. {"--tlscert", cert, "--tlskey", key} for STARTTLS.
  SmtpRelay(int port, std::string maildir, std::string log, std::vector<std::string> tls_flags = {})
      : maildir_(std::move(maildir)) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      std::string listen = "127.0.0.1:" + std::to_string(port);
      std::vector<std::string> args{kPython, "-m", "aiosmtpd", "-n", "-l", listen};
      args.insert(args.end(), tls_flags.begin(), tls_flags.end());
      for (const char* a : {"-c", "aiosmtpd.handlers.Mailbox"}) args.emplace_back(a);
      args.push_back(maildir_);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kPython, argv.data());
      _exit(127);
    }
  }
  ~SmtpRelay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // True once the relay takes connections (Python takes a moment to start).
  static bool listening(int port) {
    for (int i = 0; i < 200; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The messages accepted so far.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (std::filesystem::exists(maildir_ + "/new", ec))
      for (auto& e : std::filesystem::directory_iterator(maildir_ + "/new")) out.push_back(read_file(e.path()));
    return out;
  }
  std::vector<std::string> wait_for(std::size_t n, int seconds) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto got = messages();
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      got = messages();
    }
    return got;
  }

 private:
  std::string maildir_;
  pid_t pid_ = -1;
};

std::string metric(httplib::Client& c, const std::string& name) {
  std::string text = call(c, "GET", "/metrics").text;
  auto at = text.find("\n" + name + " ");
  if (at == std::string::npos) return "?";
  auto end = text.find('\n', at + 1);
  return text.substr(at + name.size() + 2, end - at - name.size() - 2);
}

std::string token_in(const std::string& message) {
  auto at = message.find("#token=");
  if (at == std::string::npos) return {};
  auto end = message.find_first_of("\r\n", at);
  return message.substr(at + 7, end - at - 7);
}

TEST(AccountsMail, ResetMailGoesThroughTheRelayAndWaitsOutAnOutage) {
  if (!aiosmtpd_available()) GTEST_SKIP() << "aiosmtpd not installed (Debian package python3-aiosmtpd)";
  TempDir dir;
  const int smtp_port = free_port();
  const std::vector<std::string> args{"--db", dir / "accounts.db", "--spool", dir / "spool", "--smtp-host",
                                      "127.0.0.1", "--smtp-port", std::to_string(smtp_port), "--smtp-security", "none",
                                      "--smtp-from", "no-reply@ringbound.test", "--smtp-retry-max", "1"};
  auto server = std::make_unique<AccountsProcess>(args, dir / "server.log");
  auto client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  ASSERT_EQ(call(*client, "POST", "/v1/users", reg_body("iris")).status, 201);

  // The relay is down: the message waits, and tries are counted.
  ASSERT_EQ(call(*client, "POST", "/v1/password-resets", R"({"user_name":"iris"})").status, 202);
  for (int i = 0; i < 100 && metric(*client, "ringbound_accounts_mail_failures_total") == "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(metric(*client, "ringbound_accounts_outbox_waiting"), "1");
  EXPECT_NE(metric(*client, "ringbound_accounts_mail_failures_total"), "0");
  EXPECT_NE(server->log().find("event=mail_deferred"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "spool")) << "with a relay, no spool files";

  // A restart meanwhile loses nothing either.
  EXPECT_EQ(server->terminate(), 0);
  server = std::make_unique<AccountsProcess>(args, dir / "server.log");
  client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  EXPECT_EQ(metric(*client, "ringbound_accounts_outbox_waiting"), "1");

  // The relay comes up: the mail arrives, once, with its link.
  SmtpRelay relay(smtp_port, dir / "maildir", dir / "relay.log");
  auto mails = relay.wait_for(1, 20);
  ASSERT_EQ(mails.size(), 1u) << server->log() << read_file(dir / "relay.log");
  const std::string& mail = mails[0];
  EXPECT_NE(mail.find("To: iris@example.test"), std::string::npos) << mail;
  EXPECT_NE(mail.find("From: no-reply@ringbound.test"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Reset your Ringbound password"), std::string::npos);
  std::string token = token_in(mail);
  ASSERT_EQ(token.size(), 43u) << mail;
  for (int i = 0; i < 50 && metric(*client, "ringbound_accounts_outbox_waiting") != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(metric(*client, "ringbound_accounts_outbox_waiting"), "0");
  EXPECT_EQ(metric(*client, "ringbound_accounts_mail_sent_total"), "1");

  // The link works.
  nlohmann::json confirm{{"token", token}, {"password", "mailed new pass"}};
  ASSERT_EQ(call(*client, "POST", "/v1/password-resets/confirm", confirm.dump()).status, 200);
  EXPECT_EQ(call(*client, "POST", "/v1/sessions", login_body("iris", "mailed new pass")).status, 201);

  // With the relay up, the next one goes at once, and nothing is sent twice.
  ASSERT_EQ(call(*client, "POST", "/v1/password-resets", R"({"user_name":"iris"})").status, 202);
  EXPECT_EQ(relay.wait_for(2, 20).size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(relay.messages().size(), 2u);
}

// STARTTLS and implicit TLS against the relay's own certificate; a relay that
// offers no STARTTLS is never sent to in plain text (the mail waits instead).
TEST(AccountsMail, EncryptedRelaysAndNoPlainFallback) {
  if (!aiosmtpd_available()) GTEST_SKIP() << "aiosmtpd not installed (Debian package python3-aiosmtpd)";
  TempDir dir;
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                    "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    (dir / "key.pem") + " -out " + (dir / "cert.pem") + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a test certificate";
  struct Case {
    const char* security;
    std::vector<std::string> relay_flags;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"starttls", {"--tlscert", dir / "cert.pem", "--tlskey", dir / "key.pem"}, true},
      {"tls", {"--smtpscert", dir / "cert.pem", "--smtpskey", dir / "key.pem"}, true},
      {"starttls", {}, false},  // the relay offers no STARTTLS
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.security) + (c.relay_flags.empty() ? " to a plain relay" : ""));
    const std::string sub = dir / ("case" + std::to_string(n++));
    std::filesystem::create_directories(sub);
    const int smtp_port = free_port();
    SmtpRelay relay(smtp_port, sub + "/maildir", sub + "/relay.log", c.relay_flags);
    ASSERT_TRUE(relay.listening(smtp_port)) << read_file(sub + "/relay.log");
    AccountsProcess server({"--db", sub + "/accounts.db", "--smtp-host", "127.0.0.1", "--smtp-port",
                            std::to_string(smtp_port), "--smtp-security", c.security, "--smtp-from",
                            "no-reply@ringbound.test", "--smtp-ca-file", dir / "cert.pem", "--smtp-retry-max", "1"},
                           sub + "/server.log");
    httplib::Client client("127.0.0.1", server.port());
    ASSERT_EQ(call(client, "POST", "/v1/users", reg_body("joan")).status, 201);
    ASSERT_EQ(call(client, "POST", "/v1/password-resets", R"({"user_name":"joan"})").status, 202);
    if (c.delivered) {
      auto mails = relay.wait_for(1, 20);
      ASSERT_EQ(mails.size(), 1u) << server.log() << read_file(sub + "/relay.log");
      EXPECT_EQ(token_in(mails[0]).size(), 43u);
    } else {
      for (int i = 0; i < 100 && metric(client, "ringbound_accounts_mail_failures_total") == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_NE(metric(client, "ringbound_accounts_mail_failures_total"), "0");
      EXPECT_TRUE(relay.messages().empty());
      EXPECT_EQ(metric(client, "ringbound_accounts_outbox_waiting"), "1");
    }
  }
}

TEST(AccountsMail, ARelayWithoutASenderAddressOrLoginFileStopsTheStart) {
  TempDir dir;
  struct Case {
    std::vector<std::string> flags;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"--smtp-host", "127.0.0.1"}, "--smtp-from"},
      {{"--smtp-host", "127.0.0.1", "--smtp-from", "a@b.test", "--smtp-login-file", dir / "missing"},
       "SMTP login file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--db", dir / "accounts.db", "--spool", dir / "spool"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::filesystem::remove(dir / "bad.log");
    EXPECT_THROW(AccountsProcess(args, dir / "bad.log"), std::runtime_error);
    EXPECT_NE(read_file(dir / "bad.log").find(c.why), std::string::npos) << read_file(dir / "bad.log");
  }
}

}  // namespace
}  // namespace ringbound::testing
