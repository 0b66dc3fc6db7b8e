// Black-box tests of ringbound-accounts: the real binary on loopback, a fresh
// database per test, SQLite and PostgreSQL alike for the API cases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "accounts_process.h"
#include "http_helpers.h"
#include "pg_cluster.h"

namespace ringbound::testing {
namespace {

using nlohmann::json;

class AccountsApi : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (!PgCluster::available())
        GTEST_SKIP() << "PostgreSQL 15 server binaries not found in " << PgCluster::bin
                     << " (install the postgresql package)";
      pg_ = std::make_unique<PgCluster>();
      ASSERT_TRUE(pg_->ok()) << pg_->log();
      db_ = pg_->url();
    } else {
      db_ = dir_ / "accounts.db";
    }
    start();
  }
  void TearDown() override {
    if (HasFailure() && server_) std::cerr << "--- server log ---\n" << server_->log();
  }
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--db", db_, "--spool", dir_ / "spool", "--log-level", "debug"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<AccountsProcess>(args, dir_ / "server.log");
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }
  Answer api(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = "") {
    return call(*client_, method, path, body, token);
  }
  // DELETE with a body (the helper's DELETE sends none).
  Answer delete_with_body(const std::string& path, const std::string& body,
                        const std::string& token) {
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    auto r = client_->Delete(path.c_str(), h, body, "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.text = r->body;
    a.body = json::parse(r->body, nullptr, false);
    return a;
  }
  std::string sign_up_and_in(const std::string& name) {
    EXPECT_EQ(api("POST", "/v1/users", reg_body(name)).status, 201);
    auto a = api("POST", "/v1/sessions", login_body(name));
    EXPECT_EQ(a.status, 201) << a.text;
    return a.body.value("token", "");
  }
  // The next message in the spool folder not read before, once the spool thread has written it.
  std::string next_message() {
    for (int i = 0; i < 100; ++i) {
      if (std::filesystem::exists(dir_ / "spool"))
        for (auto& e : std::filesystem::directory_iterator(dir_ / "spool"))
          if (e.path().extension() == ".eml" && seen_.insert(e.path().string()).second)
            return read_file(e.path().string());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
  std::set<std::string> seen_;
  static std::string token_in(const std::string& message) {
    auto at = message.find("#token=");
    if (at == std::string::npos) return {};
    auto end = message.find_first_of("\r\n", at);
    return message.substr(at + 7, end - at - 7);
  }

  // Runs SQL on the database behind the server's back (what damage or an old build left).
  void sql(const std::string& text) {
    if (pg_) {
      { std::ofstream(dir_ / "damage.sql") << text; }
      std::string cmd = "psql -q -v ON_ERROR_STOP=1 '" + db_ + "' -f " + (dir_ / "damage.sql") + " >/dev/null";
      ASSERT_EQ(system(cmd.c_str()), 0) << text;
      return;
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(h, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
  }

  // The first column of the first row of a query, as text.
  std::string sql_value(const std::string& query) {
    if (pg_) {
      std::string cmd = "psql -tA '" + db_ + "' -c \"" + query + "\" >" + (dir_ / "value.txt");
      if (system(cmd.c_str()) != 0) return "error";
      std::string v = read_file(dir_ / "value.txt");
      while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
      return v;
    }
    sqlite3* h = nullptr;
    if (sqlite3_open(db_.c_str(), &h) != SQLITE_OK) return "error";
    sqlite3_stmt* q = nullptr;
    std::string v = "none";
    if (sqlite3_prepare_v2(h, query.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
      v = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(h);
    return v;
  }

  // Members are destroyed in reverse order: client, server, PostgreSQL cluster, then this folder.
  // Keep dir_ first and pg_ before server_, so that the server stops while its database and files
  // still exist.
  TempDir dir_;
  std::unique_ptr<PgCluster> pg_;
  std::string db_;
  std::unique_ptr<AccountsProcess> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_P(AccountsApi, RegisterSignInReadAndUpdateCustomData) {
  auto reg = api("POST", "/v1/users", reg_body("Ann"));
  ASSERT_EQ(reg.status, 201) << reg.text;
  EXPECT_EQ(reg.body["user"]["user_name"], "Ann");
  std::string id = reg.body["user"]["id"];
  EXPECT_EQ(id.size(), 32u);

  // Names are unique without regard to case.
  auto again = api("POST", "/v1/users", reg_body("aNN"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "user_name_taken");

  auto login = api("POST", "/v1/sessions", login_body("ann"));
  ASSERT_EQ(login.status, 201) << login.text;
  std::string token = login.body["token"];
  EXPECT_EQ(token.size(), 43u);  // 256 bits, URL-safe base64
  EXPECT_EQ(login.body["user"]["id"], id);
  EXPECT_EQ(login.body["user"]["data"], json::object());
  EXPECT_EQ(login.header("Cache-Control"), "no-store");

  auto set = api("PATCH", "/v1/me/data", R"({"data":{"gold":700,"hero7":1,"title":"Ace","vip":true}})", token);
  ASSERT_EQ(set.status, 200) << set.text;
  EXPECT_EQ(set.body["data"], json({{"gold", 700}, {"hero7", 1}, {"title", "Ace"}, {"vip", true}}));

  // A patch touches only its own keys; null removes one.
  auto merge = api("PATCH", "/v1/me/data", R"({"data":{"gold":1500,"title":null}})", token);
  ASSERT_EQ(merge.status, 200) << merge.text;
  EXPECT_EQ(merge.body["data"], json({{"gold", 1500}, {"hero7", 1}, {"vip", true}}));

  auto me = api("GET", "/v1/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["user_name"], "Ann");
  EXPECT_EQ(me.body["user"]["data"]["gold"], 1500);

  // A second sign-in gets its own session and sees the stored data.
  auto second = api("POST", "/v1/sessions", login_body("Ann"));
  ASSERT_EQ(second.status, 201);
  EXPECT_NE(second.body["token"], token);
  EXPECT_EQ(second.body["user"]["data"]["hero7"], 1);

  EXPECT_EQ(api("DELETE", "/v1/sessions/current", "", token).status, 204);
  EXPECT_EQ(api("GET", "/v1/me", "", token).status, 401);
  EXPECT_EQ(api("GET", "/v1/me", "", second.body["token"]).status, 200);

  // Saves check their session with the write: an ended session or a bearer that never was
  // one is refused as before, and stores nothing.
  for (const std::string& bearer : {token, std::string(43, 'A')}) {
    auto refused = api("PATCH", "/v1/me/data", R"({"data":{"gold":1}})", bearer);
    EXPECT_EQ(refused.status, 401) << refused.text;
    EXPECT_EQ(refused.body.value("error", ""), "unauthorized");
    EXPECT_EQ(refused.header("WWW-Authenticate"), "Bearer");
  }
  EXPECT_EQ(api("GET", "/v1/me", "", second.body["token"]).body["user"]["data"]["gold"], 1500);
}

TEST_P(AccountsApi, BadInputGetsAJsonErrorAndChangesNothing) {
  std::string token = sign_up_and_in("bob");
  std::string big(20000, 'x');
  json too_many_keys = json::object();
  for (int i = 0; i < 65; ++i) too_many_keys["k" + std::to_string(i)] = i;
  json fills = json::object();
  for (int i = 0; i < 40; ++i) fills["f" + std::to_string(i)] = std::string(250, 'y');
  struct Case {
    const char* what;
    std::string method, path, body;
    bool with_token;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty body", "POST", "/v1/users", "", false, 400, "invalid_json"},
      {"not JSON", "POST", "/v1/users", "user=bob", false, 400, "invalid_json"},
      {"truncated JSON", "POST", "/v1/sessions", R"({"user_name":"bob")", false, 400, "invalid_json"},
      {"array instead of object", "POST", "/v1/users", "[1,2]", false, 400, "invalid_json"},
      {"invalid UTF-8", "POST", "/v1/users", "{\"user_name\":\"\xff\xfe\",\"password\":\"12345678\",\"email\":\"e\"}",
       false, 400, "invalid_json"},
      {"deep nesting", "POST", "/v1/users", std::string(5000, '[') + std::string(5000, ']'), false, 400,
       "invalid_json"},
      {"oversized body", "POST", "/v1/users", big, false, 413, "body_too_large"},
      {"missing field", "POST", "/v1/users", R"({"user_name":"carl","email":"c"})", false, 400, "missing_field"},
      {"wrong type", "POST", "/v1/users", R"({"user_name":5,"password":"12345678","email":"c"})", false, 400,
       "wrong_type"},
      {"unknown field", "POST", "/v1/users", R"({"user_name":"carl","password":"12345678","email":"c","admin":true})",
       false, 400, "unknown_field"},
      {"key given twice", "POST", "/v1/users",
       R"({"user_name":"carl","password":"12345678","password":"87654321","email":"c"})", false, 400,
       "duplicate_field"},
      {"data key given twice", "PATCH", "/v1/me/data", R"({"data":{"gold":1,"gold":99}})", true, 400,
       "duplicate_field"},
      {"short password", "POST", "/v1/users", R"({"user_name":"carl","password":"1234","email":"c"})", false, 400,
       "too_short"},
      {"short name", "POST", "/v1/users", R"({"user_name":"c","password":"12345678","email":"c"})", false, 400,
       "too_short"},
      {"control char in name", "POST", "/v1/users", R"({"user_name":"ca\u0007rl","password":"12345678","email":"c"})",
       false, 400, "invalid_user_name"},
      {"zero-width space in name", "POST", "/v1/users",
       R"({"user_name":"ca\u200brl","password":"12345678","email":"c"})", false, 400, "invalid_user_name"},
      {"right-to-left override in name", "POST", "/v1/users",
       R"({"user_name":"carl\u202egnp","password":"12345678","email":"c"})", false, 400, "invalid_user_name"},
      {"soft hyphen in name", "POST", "/v1/users", R"({"user_name":"ca\u00adrl","password":"12345678","email":"c"})",
       false, 400, "invalid_user_name"},
      {"ideographic space at the end of a name", "POST", "/v1/users",
       R"({"user_name":"carl\u3000","password":"12345678","email":"c"})", false, 400, "invalid_user_name"},
      {"line separator in e-mail", "POST", "/v1/users",
       R"({"user_name":"carl","password":"12345678","email":"c@x\u2028Bcc: all@x"})", false, 400, "invalid_email"},
      {"paragraph separator in e-mail", "POST", "/v1/users",
       R"({"user_name":"carl","password":"12345678","email":"c@x\u2029"})", false, 400, "invalid_email"},
      {"second recipient in e-mail", "POST", "/v1/users",
       R"({"user_name":"carl","password":"12345678","email":"c@x, all@x"})", false, 400, "invalid_email"},
      {"address group in e-mail", "POST", "/v1/users",
       R"({"user_name":"carl","password":"12345678","email":"list: c@x;"})", false, 400, "invalid_email"},
      {"two addresses glued in e-mail", "POST", "/v1/users",
       R"({"user_name":"carl","password":"12345678","email":"c@x all@x"})", false, 400, "invalid_email"},
      {"header injection in e-mail", "POST", "/v1/users",
       R"({"user_name":"carl","password":"12345678","email":"c@x\r\nBcc: all@x"})", false, 400, "invalid_email"},
      {"login with number password", "POST", "/v1/sessions", R"({"user_name":"bob","password":123})", false, 400,
       "wrong_type"},
      {"update without session", "PATCH", "/v1/me/data", R"({"data":{"gold":1}})", false, 401, "unauthorized"},
      {"me without session", "GET", "/v1/me", "", false, 401, "unauthorized"},
      {"data not an object", "PATCH", "/v1/me/data", R"({"data":[1]})", true, 400, "wrong_type"},
      {"data missing", "PATCH", "/v1/me/data", R"({"gold":1})", true, 400, "unknown_field"},
      {"fractional value", "PATCH", "/v1/me/data", R"({"data":{"gold":1.5}})", true, 422, "invalid_value"},
      {"nested value", "PATCH", "/v1/me/data", R"({"data":{"gold":{"a":1}}})", true, 422, "invalid_value"},
      {"integer past 64 bits", "PATCH", "/v1/me/data", R"({"data":{"gold":18446744073709551615}})", true, 422,
       "invalid_value"},
      {"bad key", "PATCH", "/v1/me/data", R"({"data":{"my gold":1}})", true, 422, "invalid_key"},
      {"long text value", "PATCH", "/v1/me/data", json{{"data", {{"t", std::string(300, 'z')}}}}.dump(), true, 422,
       "invalid_value"},
      {"too many keys", "PATCH", "/v1/me/data", json{{"data", too_many_keys}}.dump(), true, 422, "data_limit"},
      {"too many bytes", "PATCH", "/v1/me/data", json{{"data", fills}}.dump(), true, 422, "data_limit"},
      {"reset without name", "POST", "/v1/password-resets", R"({})", false, 400, "missing_field"},
      {"confirm with unknown token", "POST", "/v1/password-resets/confirm",
       R"({"token":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","password":"a new password"})", false, 400,
       "invalid_token"},
      {"unknown endpoint", "GET", "/v1/users/everyone", "", false, 404, "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = api(c.method, c.path, c.body, c.with_token ? token : "");
    EXPECT_EQ(a.status, c.status) << a.text;
    ASSERT_TRUE(a.body.is_object()) << a.text;
    EXPECT_EQ(a.body.value("error", ""), c.error);
    EXPECT_FALSE(a.body.value("message", "").empty());
  }
  // Garbage with a bearer that is not a session.
  EXPECT_EQ(api("GET", "/v1/me", "", "not-a-token").status, 401);
  // None of it stored anything or hurt the server.
  auto me = api("GET", "/v1/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["data"], json::object());
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("carl", "12345678")).status, 401);
}

TEST_P(AccountsApi, NamesAreOneUnderUnicodeNormalisationAndCaseFolding) {
  ASSERT_EQ(api("POST", "/v1/users", reg_body("Ann")).status, 201);
  for (const char* same : {"ann", "ANN", "\xef\xbc\xa1nn" /* fullwidth A */})
    EXPECT_EQ(api("POST", "/v1/users", reg_body(same)).status, 409) << same;
  // Another letter is another player, and case folds beyond ASCII.
  ASSERT_EQ(api("POST", "/v1/users", reg_body("\xc3\x84NN" /* ÄNN */)).status, 201);
  EXPECT_EQ(api("POST", "/v1/users", reg_body("\xc3\xa4nn" /* änn */)).status, 409);
  auto a = api("POST", "/v1/sessions", login_body("\xc3\xa4nn"));
  ASSERT_EQ(a.status, 201) << a.text;
  EXPECT_EQ(a.body["user"]["user_name"], "\xc3\x84NN");
  ASSERT_EQ(api("POST", "/v1/users", reg_body("Stra\xc3\x9f" "e" /* Straße */)).status, 201);
  EXPECT_EQ(api("POST", "/v1/users", reg_body("STRASSE")).status, 409);
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("ann")).body["user"]["user_name"], "Ann");
}

// A caller must not be able to tell from status or body whether a name exists, neither at sign-in
// nor when asking for a reset.
TEST_P(AccountsApi, KnownAndUnknownNamesAnswerAlike) {
  sign_up_and_in("dora");
  auto wrong = api("POST", "/v1/sessions", login_body("dora", "not her password"));
  auto nobody = api("POST", "/v1/sessions", login_body("nobody-here", "not her password"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.status, nobody.status);
  EXPECT_EQ(wrong.text, nobody.text);

  auto reset_known = api("POST", "/v1/password-resets", R"({"user_name":"dora"})");
  auto reset_unknown = api("POST", "/v1/password-resets", R"({"user_name":"nobody-here"})");
  EXPECT_EQ(reset_known.status, 202);
  EXPECT_EQ(reset_known.status, reset_unknown.status);
  EXPECT_EQ(reset_known.text, reset_unknown.text);
  // Only the real player gets a message.
  ASSERT_FALSE(next_message().empty());
  // One message has already arrived; the pause gives a wrong second one time to show up before the
  // files are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_ / "spool")) files += e.path().extension() == ".eml";
  EXPECT_EQ(files, 1u);
}

// Goes through the whole reset: request, mail, page, replaced link, new password. The session
// opened at the start serves to show that a reset signs the account out elsewhere.
TEST_P(AccountsApi, PasswordResetThroughOutboxAndPageEndsOtherSessions) {
  std::string session = sign_up_and_in("erin");
  ASSERT_EQ(api("POST", "/v1/password-resets", R"({"user_name":"ERIN"})").status, 202);
  std::string message = next_message();
  ASSERT_FALSE(message.empty());
  EXPECT_NE(message.find("To: erin@example.test"), std::string::npos);
  std::string token = token_in(message);
  ASSERT_EQ(token.size(), 43u) << message;
  EXPECT_NE(message.find(server_->url() + "/reset#token="), std::string::npos);

  // The page the link opens.
  auto page = api("GET", "/reset");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.text.find("<form"), std::string::npos);
  EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(api("GET", "/reset.js").status, 200);

  // A second request replaces the first link.
  ASSERT_EQ(api("POST", "/v1/password-resets", R"({"user_name":"erin"})").status, 202);
  // next_message remembers the first file, so this is the second mail and its token must differ
  // from the first.
  std::string newer = token_in(next_message());
  ASSERT_FALSE(newer.empty());
  ASSERT_NE(newer, token);
  json confirm_old{{"token", token}, {"password", "brand new pass"}};
  EXPECT_EQ(api("POST", "/v1/password-resets/confirm", confirm_old.dump()).status, 400);

  json confirm{{"token", newer}, {"password", "brand new pass"}};
  auto done = api("POST", "/v1/password-resets/confirm", confirm.dump());
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(api("GET", "/v1/me", "", session).status, 401);  // the old session is over
  // The old password must fail and the new one work, which shows that the password was replaced
  // and not added.
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("erin")).status, 401);
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("erin", "brand new pass")).status, 201);
  // Single use.
  confirm["password"] = "another password";
  EXPECT_EQ(api("POST", "/v1/password-resets/confirm", confirm.dump()).status, 400);
}

TEST_P(AccountsApi, DataSurvivesARestartAndTheSchemaIsMigratedOnce) {
  std::string token = sign_up_and_in("fred");
  ASSERT_EQ(api("PATCH", "/v1/me/data", R"({"data":{"gold":42}})", token).status, 200);
  EXPECT_EQ(server_->terminate(), 0);
  EXPECT_NE(server_->log().find("event=stopped"), std::string::npos);
  start();
  auto me = api("GET", "/v1/me", "", token);
  ASSERT_EQ(me.status, 200) << me.text;
  EXPECT_EQ(me.body["user"]["data"]["gold"], 42);
  EXPECT_NE(server_->log().find("schema_version=5"), std::string::npos);
}

// Letters that draw alike are one name: Cyrillic and Greek capitals, a dotless i,
// a small capital; a blank Braille cell is no letter at all.
TEST_P(AccountsApi, LookAlikeNamesAreOnePlayer) {
  ASSERT_EQ(api("POST", "/v1/users", reg_body("Ann")).status, 201);
  ASSERT_EQ(api("POST", "/v1/users", reg_body("ivan")).status, 201);
  struct Case {
    const char* name;
    const char* what;
  };
  for (const Case& c : {Case{"\xd0\x90nn", "Cyrillic A"}, Case{"\xce\x91nn", "Greek Alpha"},
                        Case{"\xe1\xb4\x80nn", "small capital A"}, Case{"\xd0\xb0nn", "Cyrillic a"},
                        Case{"\xc4\xb1van", "dotless i"}, Case{"IVAN", "capitals"}}) {
    auto a = api("POST", "/v1/users", reg_body(c.name));
    EXPECT_EQ(a.status, 409) << c.what << ": " << a.text;
  }
  auto blank = api("POST", "/v1/users", reg_body("\xe2\xa0\x80" "ann"));
  EXPECT_EQ(blank.status, 400) << blank.text;
  EXPECT_EQ(blank.body.value("error", ""), "invalid_user_name");
  auto inner = api("POST", "/v1/users", reg_body("an\xe2\xa0\x80n"));
  EXPECT_EQ(inner.status, 400) << inner.text;
  // The look-alike spelling reaches the one account, with its own password only.
  auto cyrillic = api("POST", "/v1/sessions", login_body("\xd0\x90nn"));
  ASSERT_EQ(cyrillic.status, 201) << cyrillic.text;
  EXPECT_EQ(cyrillic.body["user"]["user_name"], "Ann");
  // Different letters stay different players.
  EXPECT_EQ(api("POST", "/v1/users", reg_body("Anna")).status, 201);
}

// Names registered under the rule before look-alikes counted keep working, and
// where two of them look alike both still sign in, each with its own password.
TEST_P(AccountsApi, AccountsFromBeforeTheLookAlikeRuleKeepSigningIn) {
  ASSERT_EQ(api("POST", "/v1/users", reg_body("Ann", "latin password")).status, 201);
  ASSERT_EQ(api("POST", "/v1/users", reg_body("Boris", "boris password")).status, 201);
  ASSERT_EQ(api("POST", "/v1/users", reg_body("placeholder", "cyrillic password")).status, 201);
  EXPECT_EQ(server_->terminate(), 0);
  // As the previous rule stored them: case and width folded, nothing more; the
  // Cyrillic "Аnn" younger than the Latin one.
  sql("UPDATE users SET name_rule = 1, name_key = 'ann' WHERE user_name = 'Ann';"
      "UPDATE users SET name_rule = 1, name_key = 'boris' WHERE user_name = 'Boris';"
      "UPDATE users SET name_rule = 1, created_at = created_at + 10, user_name = '\xd0\x90nn', "
      "name_key = '\xd0\xb0nn' WHERE user_name = 'placeholder';");
  start();
  auto latin = api("POST", "/v1/sessions", login_body("Ann", "latin password"));
  EXPECT_EQ(latin.status, 201) << latin.text;
  auto cyrillic = api("POST", "/v1/sessions", login_body("\xd0\x90nn", "cyrillic password"));
  ASSERT_EQ(cyrillic.status, 201) << cyrillic.text;
  EXPECT_EQ(cyrillic.body["user"]["user_name"], "\xd0\x90nn");
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("B\xd0\xberis", "boris password")).status, 201)
      << "rekeyed: a Cyrillic o reaches Boris now";
  EXPECT_EQ(api("POST", "/v1/users", reg_body("\xce\x91nn")).status, 409);
  EXPECT_NE(server_->log().find("event=name_key_kept"), std::string::npos);
}

TEST_P(AccountsApi, DamagedDataIsRefusedAndNeverOverwritten) {
  std::string token = sign_up_and_in("dana");
  ASSERT_EQ(api("PATCH", "/v1/me/data", R"({"data":{"gold":5000,"hero7":1}})", token).status, 200);
  const std::string damaged = R"({"gold":5000,"hero7":)";
  sql("UPDATE users SET data = '" + damaged + "' WHERE user_name = 'dana';");
  auto me = api("GET", "/v1/me", "", token);
  EXPECT_EQ(me.status, 500) << me.text;
  EXPECT_EQ(me.body.value("error", ""), "data_damaged");
  auto login = api("POST", "/v1/sessions", login_body("dana"));
  EXPECT_EQ(login.status, 500) << login.text;
  EXPECT_EQ(login.body.value("error", ""), "data_damaged");
  auto save = api("PATCH", "/v1/me/data", R"({"data":{"gold":700}})", token);
  EXPECT_EQ(save.status, 500) << save.text;
  EXPECT_EQ(save.body.value("error", ""), "data_damaged");
  EXPECT_NE(server_->log().find("event=data_damaged"), std::string::npos);
  EXPECT_NE(api("GET", "/metrics").text.find("ringbound_accounts_data_damaged_total 3"), std::string::npos);
  // The row is as it was, for an operator to mend.
  EXPECT_EQ(server_->terminate(), 0);
  if (!pg_) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(h, "SELECT data FROM users WHERE user_name = 'dana'", -1, &q, nullptr);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), damaged);
    sqlite3_finalize(q);
    // Bytes that are not UTF-8 (PostgreSQL refuses to store them at all).
    ASSERT_EQ(sqlite3_exec(h, "UPDATE users SET data = CAST(X'7B2267223A22FF227D' AS TEXT) WHERE user_name = 'dana'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    start();
    EXPECT_EQ(api("GET", "/v1/me", "", token).body.value("error", ""), "data_damaged");
    EXPECT_EQ(api("PATCH", "/v1/me/data", R"({"data":{"gold":1}})", token).status, 500);
  }
}

TEST_P(AccountsApi, DeletingTheAccountEndsItsSessionsAndFreesItsName) {
  std::string first = sign_up_and_in("gwen");
  auto second = api("POST", "/v1/sessions", login_body("gwen"));
  ASSERT_EQ(second.status, 201);
  ASSERT_EQ(api("PATCH", "/v1/me/data", R"({"data":{"gold":900}})", first).status, 200);
  ASSERT_EQ(api("POST", "/v1/password-resets", R"({"user_name":"gwen"})").status, 202);
  ASSERT_FALSE(next_message().empty());
  const std::string outbox_rows = "SELECT COUNT(*) FROM outbox WHERE recipient = 'gwen@example.test'";
  EXPECT_EQ(sql_value(outbox_rows), "1");
  // Without a session, without the password, with a wrong one: nothing happens.
  EXPECT_EQ(api("DELETE", "/v1/me", R"({"password":"correct horse"})").status, 401);
  auto no_password = delete_with_body("/v1/me", "{}", first);
  EXPECT_EQ(no_password.status, 400) << no_password.text;
  auto wrong = delete_with_body("/v1/me", R"({"password":"not it"})", first);
  EXPECT_EQ(wrong.status, 401) << wrong.text;
  ASSERT_EQ(api("GET", "/v1/me", "", first).status, 200);

  auto gone = delete_with_body("/v1/me", R"({"password":"correct horse"})", first);
  ASSERT_EQ(gone.status, 204) << gone.text;
  for (const std::string& token : {first, second.body["token"].get<std::string>()}) {
    EXPECT_EQ(api("GET", "/v1/me", "", token).status, 401);
    EXPECT_EQ(api("PATCH", "/v1/me/data", R"({"data":{"gold":1}})", token).status, 401);
  }
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("gwen")).status, 401);
  EXPECT_EQ(sql_value(outbox_rows), "0") << "the mail record to its address went too";
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sessions"), "0");
  // The name is free again, for a new player with nothing of the old one's.
  ASSERT_EQ(api("POST", "/v1/users", reg_body("Gwen", "another secret")).status, 201);
  auto fresh = api("POST", "/v1/sessions", login_body("gwen", "another secret"));
  ASSERT_EQ(fresh.status, 201);
  EXPECT_EQ(fresh.body["user"]["data"], json::object());
  EXPECT_NE(server_->log().find("event=account_deleted"), std::string::npos);
}

TEST_P(AccountsApi, AdminLooksUpBansAndDeletesOnlyWithItsToken) {
  const std::string admin_token(40, 'k');
  { std::ofstream(dir_ / "admin-token") << admin_token << "\n"; }
  // Without a token file there are no admin requests at all.
  EXPECT_EQ(api("POST", "/admin/v1/users/lookup", R"({"user_name":"x"})").status, 404);
  EXPECT_EQ(server_->terminate(), 0);
  start({"--admin-token-file", dir_ / "admin-token"});
  std::string session = sign_up_and_in("hugo");
  auto admin = [&](const std::string& what, const std::string& name, const std::string& token) {
    return api("POST", "/admin/v1/users/" + what, json{{"user_name", name}}.dump(), token);
  };
  for (const std::string& bad : {std::string(), std::string("wrong"), admin_token + "x"}) {
    auto refused = admin("ban", "hugo", bad);
    EXPECT_EQ(refused.status, 401) << bad;
    EXPECT_EQ(refused.body.value("error", ""), "unauthorized");
  }
  EXPECT_EQ(api("GET", "/v1/me", "", session).status, 200) << "nothing happened without the token";

  auto found = admin("lookup", "HUGO", admin_token);
  ASSERT_EQ(found.status, 200) << found.text;
  EXPECT_EQ(found.body["user"]["user_name"], "hugo");
  EXPECT_EQ(found.body["user"]["email"], "hugo@example.test");
  EXPECT_EQ(found.body["user"]["banned"], false);
  EXPECT_EQ(admin("lookup", "nobody", admin_token).status, 404);

  ASSERT_EQ(admin("ban", "hugo", admin_token).status, 200);
  EXPECT_EQ(api("GET", "/v1/me", "", session).status, 401) << "a ban ends the sessions";
  auto banned = api("POST", "/v1/sessions", login_body("hugo"));
  EXPECT_EQ(banned.status, 403);
  EXPECT_EQ(banned.body.value("error", ""), "account_banned");
  EXPECT_EQ(banned.body.value("message", ""), "This account is banned");
  // A wrong password learns nothing of the ban.
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("hugo", "a guess")).body.value("error", ""), "invalid_credentials");
  EXPECT_EQ(admin("lookup", "hugo", admin_token).body["user"]["banned"], true);

  ASSERT_EQ(admin("unban", "hugo", admin_token).status, 200);
  EXPECT_EQ(api("POST", "/v1/sessions", login_body("hugo")).status, 201);
  ASSERT_EQ(admin("delete", "hugo", admin_token).status, 204);
  EXPECT_EQ(admin("lookup", "hugo", admin_token).status, 404);
  EXPECT_EQ(api("POST", "/v1/users", reg_body("hugo")).status, 201);
  EXPECT_NE(api("GET", "/metrics").text.find("ringbound_accounts_admin_refused_total 3"), std::string::npos);
}

// The parameter itself becomes the suffix of the test name, so a new value may contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, AccountsApi, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ringbound::testing
