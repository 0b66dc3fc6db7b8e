// The operational side: login limits, session life, health and metrics, config
// file, orderly stop, and a PostgreSQL outage.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "accounts_process.h"
#include "http_helpers.h"
#include "pg_cluster.h"

namespace ringbound::testing {
namespace {

// Starts a server with the flags a test needs and checks how it behaves in operation: limits,
// expiry, configuration, malformed traffic and a lost database. Running ties a folder, a process
// and a client together, using a SQLite file in its folder unless the test passes another
// database. Its constructor throws if the server does not come up. The folder is declared first so
// that it is removed last, after the process has stopped.
struct Running {
  TempDir dir;
  std::unique_ptr<AccountsProcess> server;
  std::unique_ptr<httplib::Client> client;
  explicit Running(std::vector<std::string> extra, std::string db = "") {
    std::vector<std::string> args{"--db", db.empty() ? dir / "accounts.db" : db, "--spool", dir / "spool"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<AccountsProcess>(args, dir / "server.log");
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }
  Answer api(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = "") {
    return call(*client, method, path, body, token);
  }
};

TEST(AccountsOps, FailedLoginsAreLimitedPerAccountAndPerAddress) {
  Running r({"--account-failures", "3", "--address-failures", "6", "--failure-window", "60"});
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("gina")).status, 201);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.api("POST", "/v1/sessions", login_body("gina", "guess " + std::to_string(i))).status, 401);
  // Locked now, even with the right password, and the answer says for how long.
  auto locked = r.api("POST", "/v1/sessions", login_body("gina"));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body["error"], "too_many_attempts");
  int retry = std::stoi(locked.header("Retry-After"));
  EXPECT_GT(retry, 0);
  EXPECT_LE(retry, 61);
  // A name nobody has locks the same way (the limit says nothing about existence).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.api("POST", "/v1/sessions", login_body("ghost", "x")).status, 401);
  EXPECT_EQ(r.api("POST", "/v1/sessions", login_body("ghost", "x")).status, 429);
  // Six failures from this address in all: every name is refused from here now.
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("hank")).status, 201);
  EXPECT_EQ(r.api("POST", "/v1/sessions", login_body("hank")).status, 429);
  EXPECT_NE(r.api("GET", "/metrics").text.find("\nringbound_accounts_rate_limited_total 3"), std::string::npos);
}

TEST(AccountsOps, StrangersFailuresNeverLockTheOwnerOut) {
  Running r({"--trust-forwarded-for", "--account-failures", "3", "--account-slowdown", "6", "--failure-window", "600"});
  auto login = [&](const std::string& password, const std::string& from) {
    auto res = r.client->Post("/v1/sessions", {{"X-Forwarded-For", from}}, login_body("olga", password),
                              "application/json");
    return res ? res->status : 0;
  };
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("olga")).status, 201);
  const std::string home = "198.51.100.1";
  ASSERT_EQ(login("correct horse", home), 201);
  // One stranger locks only itself out of this account.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("guess", "203.0.113.9"), 401);
  EXPECT_EQ(login("correct horse", "203.0.113.9"), 429);
  EXPECT_EQ(login("correct horse", home), 201);
  // Strangers from many addresses: the account's answers slow down, but the owner
  // still gets in, from home and from an address never seen before.
  for (int a = 10; a < 11; ++a)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login("guess", "203.0.113." + std::to_string(a)), 401);
  EXPECT_EQ(login("correct horse", home), 201);
  // The owner's right password from an address never seen before is checked
  // before any slowdown: it is not held back; the next wrong guess is.
  EXPECT_EQ(login("correct horse", "192.0.2.77"), 201);
  EXPECT_NE(r.api("GET", "/metrics").text.find("\nringbound_accounts_logins_slowed_total 0"), std::string::npos);
  EXPECT_EQ(login("guess", "203.0.113.20"), 401);
  EXPECT_NE(r.api("GET", "/metrics").text.find("\nringbound_accounts_logins_slowed_total 1"), std::string::npos);
}

// The account limit is set to 100 and the names differ, so only the address limit of 2 can cause
// the 429.
TEST(AccountsOps, BehindAProxyTheAddressIsTheLastForwardedEntry) {
  Running r({"--trust-forwarded-for", "--address-failures", "2", "--account-failures", "100"});
  auto login = [&](const std::string& name, const std::string& forwarded) {
    // Calls the client directly because api has no way to add a header of its own.
    auto res = r.client->Post("/v1/sessions", {{"X-Forwarded-For", forwarded}}, login_body(name, "wrong"),
                              "application/json");
    return res ? res->status : 0;
  };
  EXPECT_EQ(login("oscar", "10.0.0.1, 203.0.113.7"), 401);
  EXPECT_EQ(login("paula", "10.0.0.2, 203.0.113.7"), 401);
  // Forging the left part does not make a new address.
  EXPECT_EQ(login("quentin", "10.0.0.3, 203.0.113.7"), 429);
  // The same name is refused above and let through here with another last entry, so the block
  // belongs to the address and not to the name.
  EXPECT_EQ(login("quentin", "203.0.113.8"), 401);
}

TEST(AccountsOps, FailuresAgeOutOfTheWindow) {
  Running r({"--account-failures", "2", "--failure-window", "1"});
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("ivan")).status, 201);
  r.api("POST", "/v1/sessions", login_body("ivan", "nope"));
  r.api("POST", "/v1/sessions", login_body("ivan", "nope"));
  EXPECT_EQ(r.api("POST", "/v1/sessions", login_body("ivan")).status, 429);
  // Well past the one-second window, even if the times are kept in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(r.api("POST", "/v1/sessions", login_body("ivan")).status, 201);
}

// Sends four requests with a cap of two: all four answers must be identical, but only two mails
// may be written.
TEST(AccountsOps, ResetMailsPerAccountAreCappedWithTheSameAnswer) {
  Running r({"--resets-per-hour", "2"});
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("rhea")).status, 201);
  std::string first;
  for (int i = 0; i < 4; ++i) {
    auto a = r.api("POST", "/v1/password-resets", R"({"user_name":"rhea"})");
    EXPECT_EQ(a.status, 202);
    if (i == 0) first = a.text;
    EXPECT_EQ(a.text, first) << "the cap does not show in the answer";
  }
  std::size_t files = 0;
  // Waits up to 40 * 50 ms = 2 seconds for both mails and counts the folder afresh on each pass.
  for (int i = 0; i < 40 && files < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    files = 0;
    for (auto& e : std::filesystem::directory_iterator(r.dir / "spool")) files += e.path().extension() == ".eml";
  }
  // Two files are expected by now; this extra wait lets a wrong third one appear before the final
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  files = 0;
  for (auto& e : std::filesystem::directory_iterator(r.dir / "spool")) files += e.path().extension() == ".eml";
  EXPECT_EQ(files, 2u);
}

// What a crash leaves behind, made by hand: one committed row whose file was never
// written, one whose file is in place but the row was not marked yet.
TEST(AccountsOps, AStartSpoolsEveryUnsentRowExactlyOnce) {
  TempDir dir;
  const std::string db = dir / "accounts.db";
  std::vector<std::string> args{"--db", db, "--spool", dir / "spool"};
  { AccountsProcess first(args, dir / "server.log"); }  // creates the schema
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h,
                         "INSERT INTO outbox (id, recipient, subject, kind, spool_file, created_at, body) VALUES "
                         "('m1', 'a@x', 's', 'password_reset', '1-m1.eml', 1, 'first body'),"
                         "('m2', 'b@x', 's', 'password_reset', '2-m2.eml', 2, 'second body')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  { std::ofstream(dir / "spool/2-m2.eml") << "written before the crash"; }
  {
    AccountsProcess server(args, dir / "server.log");
    for (int i = 0; i < 100 && !std::filesystem::exists(dir / "spool/1-m1.eml"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.terminate(), 0);
  }
  EXPECT_EQ(read_file(dir / "spool/1-m1.eml"), "first body");
  EXPECT_EQ(read_file(dir / "spool/2-m2.eml"), "written before the crash");
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM outbox WHERE spooled_at IS NOT NULL AND body IS NULL", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 2) << "both rows marked, bodies forgotten";
  sqlite3_finalize(q);
  sqlite3_close(h);
  // Another start writes nothing again.
  std::filesystem::remove(dir / "spool/1-m1.eml");
  { AccountsProcess again(args, dir / "server.log"); std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
  EXPECT_FALSE(std::filesystem::exists(dir / "spool/1-m1.eml"));
}

// Accounts made when names were told apart by ASCII case only still sign in; they
// take their key under the current rule at the next start, and where an older
// account holds that key already, the younger keeps its old one.
TEST(AccountsOps, NamesStoredUnderTheOldRuleStillSignIn) {
  TempDir dir;
  const std::string db = dir / "accounts.db";
  std::vector<std::string> args{"--db", db, "--spool", dir / "spool"};
  {
    AccountsProcess server(args, dir / "server.log");
    httplib::Client c("127.0.0.1", server.port());
    ASSERT_EQ(call(c, "POST", "/v1/users", reg_body("\xc3\x84NN")).status, 201);
    ASSERT_EQ(call(c, "POST", "/v1/users", reg_body("STRASSE")).status, 201);
    ASSERT_EQ(call(c, "POST", "/v1/users", reg_body("placeholder")).status, 201);
  }
  // Put the rows back as the old rule stored them.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h,
                         "UPDATE users SET name_rule = 0;"
                         "UPDATE users SET name_key = '\xc3\x84nn' WHERE user_name = '\xc3\x84NN';"
                         "UPDATE users SET created_at = created_at + 10, user_name = 'Stra\xc3\x9f" "e', "
                         "name_key = 'stra\xc3\x9f" "e' WHERE user_name = 'placeholder';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  AccountsProcess server(args, dir / "server.log");
  httplib::Client c("127.0.0.1", server.port());
  for (const char* name : {"\xc3\x84NN", "\xc3\xa4nn", "STRASSE", "strasse", "Stra\xc3\x9f" "e"}) {
    auto a = call(c, "POST", "/v1/sessions", login_body(name));
    EXPECT_EQ(a.status, 201) << name << " " << a.text;
  }
  EXPECT_EQ(call(c, "POST", "/v1/sessions", login_body("Stra\xc3\x9f" "e")).body["user"]["user_name"],
            "Stra\xc3\x9f" "e");
  EXPECT_EQ(call(c, "POST", "/v1/users", reg_body("\xc3\xa4nn")).status, 409);
  EXPECT_NE(server.log().find("event=name_key_kept"), std::string::npos);
}

TEST(AccountsOps, SessionsExpire) {
  Running r({"--session-seconds", "1"});
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("jane")).status, 201);
  auto login = r.api("POST", "/v1/sessions", login_body("jane"));
  ASSERT_EQ(login.status, 201);
  std::string token = login.body["token"];
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto me = r.api("GET", "/v1/me", "", token);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body["error"], "unauthorized");
  // An expired token must be refused for writing as well as for reading.
  EXPECT_EQ(r.api("PATCH", "/v1/me/data", R"({"data":{"gold":1}})", token).status, 401);
}

TEST(AccountsOps, HealthMetricsLogsAndOrderlyStop) {
  Running r({"--log-level", "info"});
  EXPECT_EQ(r.api("GET", "/livez").status, 200);
  auto ready = r.api("GET", "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body["store"], "sqlite");
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("kate", "kate's secret")).status, 201);
  auto login = r.api("POST", "/v1/sessions", login_body("kate", "kate's secret"));
  ASSERT_EQ(login.status, 201);
  std::string metrics = r.api("GET", "/metrics").text;
  // Every name carries the service's prefix; the latency histogram counts the login once, in
  // every bucket from the one it fell in up to +Inf.
  for (const char* line : {"\nringbound_accounts_registrations_total 1\n", "\nringbound_accounts_logins_total 1\n",
                           "\nringbound_accounts_http_requests_total{route=\"login\",status=\"201\"} 1\n",
                           "\nringbound_accounts_password_hash_slots ", "\nringbound_accounts_ready 1\n",
                           "\nringbound_accounts_open_connections ",
                           "\nringbound_accounts_http_request_duration_seconds_bucket{route=\"login\",le=\"+Inf\"} 1\n",
                           "\nringbound_accounts_http_request_duration_seconds_count{route=\"login\"} 1\n",
                           "\nringbound_accounts_build_info{version=\"", "\nringbound_accounts_process_cpu_seconds_total ",
                           "\nringbound_accounts_process_resident_memory_bytes ", "\nringbound_accounts_process_open_fds "})
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
  EXPECT_EQ(metrics.find("\naccounts_"), std::string::npos) << "no metric without the prefix";
  EXPECT_EQ(r.server->terminate(), 0);
  std::string log = r.server->log();
  EXPECT_NE(log.find("level=info event=registered"), std::string::npos);
  EXPECT_NE(log.find("event=stopping signal=SIGTERM"), std::string::npos);
  EXPECT_NE(log.find("event=stopped"), std::string::npos);
  // Secrets stay out of the log.
  EXPECT_EQ(log.find("kate's secret"), std::string::npos);
  EXPECT_EQ(log.find(login.body["token"].get<std::string>()), std::string::npos);
}

// The common name of the certificate a new TLS connection to 127.0.0.1:port is shown ("" if none).
std::string served_name(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string name;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        char cn[128] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
        name = cn;
        X509_free(peer);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  ::close(fd);
  return name;
}

TEST(AccountsOps, SighupReadsTheCertificateAgainAndABrokenFileKeepsTheOld) {
  TempDir certs;
  auto make = [&](const std::string& name, const std::string& cert, const std::string& key) {
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                      name + " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  };
  ASSERT_TRUE(make("first", certs / "cert.pem", certs / "key.pem") && make("second", certs / "cert2.pem", certs / "key2.pem"));
  Running r({"--log-level", "info", "--tls-cert", certs / "cert.pem", "--tls-key", certs / "key.pem"});
  EXPECT_EQ(served_name(r.server->port()), "first");
  std::filesystem::copy_file(certs / "cert2.pem", certs / "cert.pem", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(certs / "key2.pem", certs / "key.pem", std::filesystem::copy_options::overwrite_existing);
  r.server->signal(SIGHUP);
  auto eventually = [](const std::function<bool()>& ok) {
    for (int i = 0; i < 250 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ok();
  };
  EXPECT_TRUE(eventually([&] { return served_name(r.server->port()) == "second"; })) << r.server->log();
  EXPECT_NE(r.server->log().find("event=tls_reloaded"), std::string::npos);
  std::ofstream(certs / "cert.pem", std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n";
  r.server->signal(SIGHUP);
  EXPECT_TRUE(eventually([&] { return r.server->log().find("event=tls_reload_failed") != std::string::npos; }));
  EXPECT_EQ(served_name(r.server->port()), "second") << "a broken file keeps the certificate in use";
  EXPECT_TRUE(r.server->running()) << "SIGHUP does not stop the service";
  EXPECT_EQ(r.server->terminate(), 0);
}

TEST(AccountsOps, ConfigFileAndFlagErrors) {
  TempDir dir;
  {
    // The inner block closes the stream, which writes the file out before the server reads it.
    std::ofstream cfg(dir / "accounts.toml");
    cfg << "db = \"" << (dir / "from-config.db") << "\"\nmin-password = 4\n";
  }
  {
    // No --db is given, so the path must come from the file. The password "1234" is accepted only
    // because min-password is lowered to 4; the API tests expect the same password to be refused
    // as too short.
    AccountsProcess server({"--config", dir / "accounts.toml"}, dir / "server.log");
    httplib::Client c("127.0.0.1", server.port());
    EXPECT_EQ(call(c, "POST", "/v1/users", reg_body("leo", "1234")).status, 201);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "from-config.db"));
  // Hashing below the floor is refused at start, with a reason.
  EXPECT_THROW(AccountsProcess({"--db", dir / "x.db", "--hash-memory-mib", "8"}, dir / "bad.log"), std::runtime_error);
  // The constructor threw and left no object to ask, but the log path was chosen here, so the file
  // can still be read.
  EXPECT_NE(read_file(dir / "bad.log").find("hash-memory-mib"), std::string::npos);
}

// A start that would greet every player as a stranger stops instead: a file at
// the database path that is empty, not a database, or someone else's.
TEST(AccountsOps, ADatabaseFileThatIsEmptyOrNotOursStopsTheStart) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string content;  // the file's bytes; "sqlite:" + SQL makes another program's database
    const char* why;      // in the log
  };
  const std::vector<Case> cases = {
      {"zero bytes", "", "exists but is empty"},
      {"not a database", "GOLD=5000\nHEROES=7\n" + std::string(5000, 'x'), "not a usable SQLite database"},
      {"another program's database", "sqlite:CREATE TABLE notes (body TEXT)", "another program's tables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = dir / (std::string(c.what) + ".db");
    if (c.content.rfind("sqlite:", 0) == 0) {
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
      sqlite3_exec(h, c.content.substr(7).c_str(), nullptr, nullptr, nullptr);
      sqlite3_close(h);
    } else {
      std::ofstream(db, std::ios::binary) << c.content;
    }
    std::string before = read_file(db);
    const std::string log = dir / (std::string(c.what) + ".log");
    EXPECT_THROW(AccountsProcess({"--db", db, "--spool", dir / "spool"}, log), std::runtime_error);
    EXPECT_NE(read_file(log).find(c.why), std::string::npos) << read_file(log);
    EXPECT_EQ(read_file(db), before) << "the file is left as it was";
  }
  // A first run into a file made beforehand says so.
  const std::string empty = dir / "zero bytes.db";
  AccountsProcess server({"--db", empty, "--spool", dir / "spool", "--create-db"}, dir / "create.log");
  httplib::Client c("127.0.0.1", server.port());
  EXPECT_EQ(call(c, "POST", "/v1/users", reg_body("first")).status, 201);
}

TEST(AccountsOps, ADatabaseFromANewerBuildStopsTheStart) {
  TempDir dir;
  const std::string db = dir / "accounts.db";
  { AccountsProcess first({"--db", db, "--spool", dir / "spool"}, dir / "first.log"); }
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "INSERT INTO schema_migrations (version, applied_at) VALUES (99, 0)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  EXPECT_THROW(AccountsProcess({"--db", db, "--spool", dir / "spool", "--db-wait", "30"}, dir / "newer.log"),
               std::runtime_error);
  EXPECT_NE(read_file(dir / "newer.log").find("schema version 99, newer than this build's"), std::string::npos)
      << read_file(dir / "newer.log");
  if (!PgCluster::available()) return;
  PgCluster pg;
  ASSERT_TRUE(pg.ok()) << pg.log();
  { AccountsProcess first({"--db", pg.url(), "--spool", dir / "spool"}, dir / "pg-first.log"); }
  { std::ofstream(dir / "newer.sql") << "INSERT INTO schema_migrations (version, applied_at) VALUES (99, 0);"; }
  ASSERT_EQ(system(("psql -q -v ON_ERROR_STOP=1 '" + pg.url() + "' -f " + (dir / "newer.sql")).c_str()), 0);
  EXPECT_THROW(AccountsProcess({"--db", pg.url(), "--spool", dir / "spool"}, dir / "pg-newer.log"), std::runtime_error);
  EXPECT_NE(read_file(dir / "pg-newer.log").find("schema version 99"), std::string::npos);
}

TEST(AccountsOps, AMisspeltConfigKeyStopsTheStart) {
  TempDir dir;
  { std::ofstream(dir / "accounts.toml") << "db = \"" << (dir / "accounts.db") << "\"\nmin-pasword = 12\n"; }
  EXPECT_THROW(AccountsProcess({"--config", dir / "accounts.toml"}, dir / "typo.log"), std::runtime_error);
  EXPECT_NE(read_file(dir / "typo.log").find("min-pasword"), std::string::npos) << read_file(dir / "typo.log");
  EXPECT_FALSE(std::filesystem::exists(dir / "accounts.db"));
}

TEST(AccountsOps, NotReadyWhileTheDiskIsFull) {
  // "Full" is below the free space the server keeps in hand; here more than any disk has.
  Running r({"--min-free-mib", "1099511627776"});
  auto ready = r.api("GET", "/readyz");
  EXPECT_EQ(ready.status, 503) << ready.text;
  EXPECT_EQ(ready.body.value("reason", ""), "disk_full");
  EXPECT_EQ(r.api("GET", "/livez").status, 200);
  EXPECT_NE(r.api("GET", "/metrics").text.find("\nringbound_accounts_ready 1"), std::string::npos) << "the database answers";
  Running roomy({"--min-free-mib", "1"});
  EXPECT_EQ(roomy.api("GET", "/readyz").status, 200);
}

// A disk that really fills: saves answer 503, /readyz says so too, and both
// recover once there is room again. Needs a small tmpfs, so root only.
TEST(AccountsOps, AFullDiskMakesSavesAndReadinessFailThenRecover) {
  TempDir dir;
  const std::string mnt = dir / "small";
  std::filesystem::create_directories(mnt);
  if (geteuid() != 0 || system(("mount -t tmpfs -o size=768k tmpfs " + mnt + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "needs root and tmpfs mounts to make a small disk";
  struct Unmount {
    std::string at;
    ~Unmount() { system(("umount -l " + at).c_str()); }
  } unmount{mnt};
  {
    AccountsProcess server({"--db", mnt + "/accounts.db", "--spool", mnt + "/spool", "--min-free-mib", "0"},
                           dir / "server.log");
    httplib::Client c("127.0.0.1", server.port());
    ASSERT_EQ(call(c, "POST", "/v1/users", reg_body("fill")).status, 201);
    std::string token = call(c, "POST", "/v1/sessions", login_body("fill")).body["token"];
    int status = 200;
    for (int i = 0; i < 2000 && status == 200; ++i) {
      nlohmann::json data{{"data", {{"pad", std::string(200, static_cast<char>('a' + i % 26))}, {"n", i}}}};
      status = call(c, "PATCH", "/v1/me/data", data.dump(), token).status;
    }
    ASSERT_EQ(status, 503) << "the disk never filled";
    auto ready = call(c, "GET", "/readyz");
    EXPECT_EQ(ready.status, 503) << ready.text;
    EXPECT_EQ(ready.body.value("reason", ""), "disk_full");
    EXPECT_EQ(call(c, "GET", "/livez").status, 200);
    ASSERT_EQ(system(("mount -o remount,size=16m " + mnt).c_str()), 0);
    auto saved = call(c, "PATCH", "/v1/me/data", R"({"data":{"n":-1}})", token);
    EXPECT_EQ(saved.status, 200) << saved.text;
    EXPECT_EQ(call(c, "GET", "/readyz").status, 200);
    EXPECT_EQ(call(c, "GET", "/v1/me", "", token).body["user"]["data"]["n"], -1);
  }
}

// Writers keep saving while a backup is taken; everything acknowledged before the
// backup began is in it, and a restore brings exactly that back.
TEST(AccountsOps, ABackupTakenUnderWritesRestoresEveryAcknowledgedWrite) {
  TempDir dir;
  const std::string db = dir / "accounts.db";
  const std::vector<std::string> args{"--db", db, "--spool", dir / "spool"};
  auto server = std::make_unique<AccountsProcess>(args, dir / "server.log");
  constexpr int writers = 4;
  std::vector<std::string> tokens;
  {
    httplib::Client c("127.0.0.1", server->port());
    for (int i = 0; i < writers; ++i) {
      ASSERT_EQ(call(c, "POST", "/v1/users", reg_body("saver" + std::to_string(i))).status, 201);
      tokens.push_back(call(c, "POST", "/v1/sessions", login_body("saver" + std::to_string(i))).body["token"]);
    }
  }
  std::vector<std::atomic<long>> acked(writers);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i)
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server->port());
      for (long n = 1; !stop; ++n) {
        auto a = call(c, "PATCH", "/v1/me/data", nlohmann::json{{"data", {{"gold", n}}}}.dump(), tokens[i]);
        if (a.status == 200) acked[i] = n;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<long> before_backup(writers);
  for (int i = 0; i < writers; ++i) before_backup[i] = acked[i];
  const std::string backup = dir / "backup.db";
  std::string cmd = std::string(RINGBOUND_ACCOUNTS_BIN) + " backup " + backup + " --db " + db + " >" +
                    (dir / "backup.log") + " 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0) << read_file(dir / "backup.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (auto& t : threads) t.join();
  for (int i = 0; i < writers; ++i) EXPECT_GT(acked[i], before_backup[i]) << "the writers went on during the backup";
  // A restore while the server runs is refused.
  std::string restore = std::string(RINGBOUND_ACCOUNTS_BIN) + " restore " + backup + " --db " + db + " >" +
                        (dir / "restore.log") + " 2>&1";
  EXPECT_NE(system(restore.c_str()), 0);
  EXPECT_NE(read_file(dir / "restore.log").find("stop it before a restore"), std::string::npos);
  EXPECT_EQ(server->terminate(), 0);
  server.reset();
  ASSERT_EQ(system(restore.c_str()), 0) << read_file(dir / "restore.log");
  server = std::make_unique<AccountsProcess>(args, dir / "server.log");
  httplib::Client c("127.0.0.1", server->port());
  for (int i = 0; i < writers; ++i) {
    auto me = call(c, "GET", "/v1/me", "", tokens[i]);
    ASSERT_EQ(me.status, 200) << me.text;
    long gold = me.body["user"]["data"]["gold"].get<long>();
    EXPECT_GE(gold, before_backup[i]) << "saver" << i;
    EXPECT_LE(gold, acked[i].load()) << "saver" << i;
  }
}

// Raw bytes that are not a sane HTTP request, each on its own connection.
std::string raw_exchange(int port, const std::string& bytes, bool half_close) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
  // Limits each recv to 2 seconds, so a server that neither answers nor closes cannot hang the
  // test.
  timeval tv{2, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Without MSG_NOSIGNAL, sending to a connection the server has already closed would raise
  // SIGPIPE and end the test program.
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (half_close) shutdown(s, SHUT_WR);
  std::string answer;
  char buf[4096];
  // Ends when the server closes (0) or on an error or timeout (-1); whatever arrived until then is
  // returned.
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<std::size_t>(n));
    // One whole answer is enough; the connection may stay open for the next request.
    auto end = answer.find("\r\n\r\n");
    // The 4 is the blank line's length and the 16 that of "Content-Length: ". With the headers
    // ending at offset 100 and a length of 50, the answer is whole at 154 bytes. An answer without
    // this header is read until the server closes or the timeout passes.
    auto cl = answer.find("Content-Length: ");
    if (end != std::string::npos && cl != std::string::npos && cl < end &&
        answer.size() >= end + 4 + std::stoul(answer.substr(cl + 16)))
      break;
  }
  close(s);
  return answer;
}

TEST(AccountsOps, GarbageOnTheWireNeverGetsA5xxAndTheServerKeepsServing) {
  Running r({});
  struct Case {
    std::string bytes;
    bool answered;    // a 4xx is expected; otherwise the server may just close
    bool half_close;  // the client stops sending (a body that never completes)
  };
  const std::vector<Case> garbage = {
      {"HELLO\r\n\r\n", true, false},
      {std::string(20000, 'A') + "\r\n\r\n", true, false},
      {"POST /v1/users HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999\r\n\r\n{}", false, true},
      {"POST /v1/users HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", false, true},
      {"POST /v1/users HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, false},
      {"GET /v1/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(9000, 'x') + "\r\n\r\n", true,
       false},
      {"PATCH /v1/me/data HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{\"da", false, true},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), false, true},  // TLS on the plain port
  };
  for (const auto& g : garbage) {
    std::string what = g.bytes.substr(0, 60);
    std::string answer = raw_exchange(r.server->port(), g.bytes, g.half_close);
    if (g.answered) {
      ASSERT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << what << " -> " << answer.substr(0, 80);
    }
    if (!answer.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << what << " -> " << answer.substr(0, 80);
      EXPECT_NE(answer.find("\"error\""), std::string::npos) << what;
    }
    EXPECT_EQ(r.api("GET", "/livez").status, 200) << "after " << what;
  }
  EXPECT_EQ(r.api("POST", "/v1/users", reg_body("nina")).status, 201);
}

TEST(AccountsOps, PostgresOutageAnswers503AndRecovers) {
  if (!PgCluster::available())
    GTEST_SKIP() << "PostgreSQL 15 server binaries not found in " << PgCluster::bin << " (install postgresql)";
  PgCluster pg;
  ASSERT_TRUE(pg.ok()) << pg.log();
  Running r({"--pg-pool", "4"}, pg.url());
  ASSERT_EQ(r.api("POST", "/v1/users", reg_body("mia")).status, 201);
  auto login = r.api("POST", "/v1/sessions", login_body("mia"));
  ASSERT_EQ(login.status, 201);
  std::string token = login.body["token"];

  ASSERT_TRUE(pg.stop());
  EXPECT_EQ(r.api("GET", "/readyz").status, 503);
  EXPECT_EQ(r.api("GET", "/livez").status, 200);
  for (int i = 0; i < 3; ++i) {
    auto down = r.api("PATCH", "/v1/me/data", R"({"data":{"gold":5}})", token);
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body["error"], "unavailable");
    EXPECT_FALSE(down.header("Retry-After").empty());
  }
  EXPECT_EQ(r.api("POST", "/v1/sessions", login_body("mia")).status, 503);
  // No "a mail is on its way" while no mail can be: known and unknown names alike.
  EXPECT_EQ(r.api("POST", "/v1/password-resets", R"({"user_name":"mia"})").status, 503);
  EXPECT_EQ(r.api("POST", "/v1/password-resets", R"({"user_name":"nobody"})").status, 503);

  ASSERT_TRUE(pg.start()) << pg.log();
  EXPECT_EQ(r.api("GET", "/readyz").status, 200);
  auto up = r.api("PATCH", "/v1/me/data", R"({"data":{"gold":5}})", token);
  EXPECT_EQ(up.status, 200) << up.text;
  EXPECT_EQ(r.api("GET", "/v1/me", "", token).body["user"]["data"]["gold"], 5);

  // A server started while the database is still down waits for it (--db-wait).
  ASSERT_TRUE(pg.stop());
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pg.start();
  });
  std::unique_ptr<Running> waited;
  EXPECT_NO_THROW(waited = std::make_unique<Running>(std::vector<std::string>{"--db-wait", "30"}, pg.url()));
  later.join();
  if (waited) {
    EXPECT_EQ(waited->api("GET", "/readyz").status, 200);
    EXPECT_NE(waited->server->log().find("event=store_waiting"), std::string::npos);
  }
}

}  // namespace
}  // namespace ringbound::testing
