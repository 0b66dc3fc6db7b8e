// Black-box tests of ringbound-accounts: the real binary on loopback, a fresh
// database per test, SQLite and PostgreSQL alike for the API cases.
#include <gtest/gtest.h>

#include <filesystem>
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
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_ / "spool")) files += e.path().extension() == ".eml";
  EXPECT_EQ(files, 1u);
}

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
  std::string newer = token_in(next_message());
  ASSERT_FALSE(newer.empty());
  ASSERT_NE(newer, token);
  json confirm_old{{"token", token}, {"password", "brand new pass"}};
  EXPECT_EQ(api("POST", "/v1/password-resets/confirm", confirm_old.dump()).status, 400);

  json confirm{{"token", newer}, {"password", "brand new pass"}};
  auto done = api("POST", "/v1/password-resets/confirm", confirm.dump());
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(api("GET", "/v1/me", "", session).status, 401);  // the old session is over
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
  EXPECT_NE(server_->log().find("schema_version=4"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountsApi, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ringbound::testing
