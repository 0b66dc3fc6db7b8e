// The account client against the real ringbound-accounts on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "accounts_process.h"
#include "platform/account/account_client.h"

namespace ringbound::account {
namespace {

using testing::AccountsProcess;
using testing::TempDir;

// Holds the answer of one asynchronous call. The callback captures this object's address, so an
// Outcome must neither move nor go out of scope while its call is pending.
struct Outcome {
  bool called = false;
  bool success = false;
  std::string error;
  AccountCallback callback() {
    return [this](bool ok, const std::string& e) {
      // Since `called` is never reset, an Outcome serves one call; a second delivery fails the
      // test instead of quietly overwriting the first answer.
      EXPECT_FALSE(called) << "a callback ran twice";
      called = true;
      success = ok;
      error = e;
    };
  }
};

// Polls the way the game's frame loop does until the callback has run (or gives
// up after a generous bound so a broken server fails the test instead of hanging it).
void frames_until(AccountClient& client, const Outcome& o) {
  // 1000 rounds with a 10 ms sleep give the bound of about 10 s. The sleep is skipped once the
  // callback has run, so a quick answer costs no extra wait.
  for (int frame = 0; frame < 1000 && !o.called; ++frame) {
    client.poll();
    if (!o.called) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A fatal assertion in a helper leaves only the helper, and the test goes on. Callers therefore
  // still check `success`, which stays false when no answer came.
  ASSERT_TRUE(o.called) << "no answer within 10 s";
}

// Starts a separate account server for each test, with its database, spool and log in that test's
// own temporary directory. Names registered by one test therefore cannot collide with those of
// another.
class AccountClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AccountsProcess>(
        std::vector<std::string>{"--db", dir_ / "accounts.db", "--spool", dir_ / "spool"}, dir_ / "server.log");
  }
  void TearDown() override {
    // The log is printed only for a failed test, and here rather than later because the server
    // object and its directory still exist during TearDown.
    if (HasFailure()) std::cerr << server_->log();
  }
  // Registering does not sign the user in here, so a login follows, and it starts only after the
  // registration has been answered. `name` also serves as the third registration field.
  void sign_up_and_in(AccountClient& c, const std::string& name) {
    Outcome reg, login;
    c.create_user({name, "a good password", name}, reg.callback());
    frames_until(c, reg);
    ASSERT_TRUE(reg.success) << reg.error;
    c.authenticate(name, "a good password", login.callback());
    frames_until(c, login);
    ASSERT_TRUE(login.success) << login.error;
  }
  // Declared before `server_` because members are destroyed in reverse order: the server object
  // goes first, while the directory holding its files is still there.
  TempDir dir_;
  std::unique_ptr<AccountsProcess> server_;
};

TEST(AccountClientOffline, WithoutAnAddressEveryCallReportsNotInitialised) {
  AccountClient client({""});
  EXPECT_FALSE(client.is_initialised());
  EXPECT_EQ(client.local_user().state_name(), "SignedOut");
  // Sized once and never grown: the callbacks keep pointers to these elements, and a reallocation
  // would leave them dangling.
  std::vector<Outcome> o(6);
  client.create_user({"ann", "password1", "ann"}, o[0].callback());
  client.authenticate("ann", "password1", o[1].callback());
  client.update_local_user(o[2].callback());
  client.refresh_local_user(o[3].callback());
  client.reset_password("ann", o[4].callback());
  client.sign_out(o[5].callback());
  for (auto& x : o) EXPECT_FALSE(x.called) << "callbacks wait for poll()";
  EXPECT_EQ(client.pending(), 6u);
  // poll() returns the number of callbacks it ran, so all six failures arrive in a single call and
  // pending() drops from 6 to 0.
  EXPECT_EQ(client.poll(), 6);
  for (auto& x : o) {
    EXPECT_TRUE(x.called);
    EXPECT_FALSE(x.success);
    EXPECT_EQ(x.error, AccountClient::not_initialised);
  }
  EXPECT_EQ(client.pending(), 0u);
}

TEST(AccountClientOffline, AnUnreachableServerFailsWithAReason) {
  // Nothing is expected to listen on port 1 of the loopback address. The 2 s limit stays well
  // below the 10 s that frames_until allows, so the client's own error arrives first.
  AccountClient client({"http://127.0.0.1:1", std::chrono::seconds(2)});
  // Having an address is enough to count as initialised; whether the server can be reached shows
  // only when a call is answered.
  EXPECT_TRUE(client.is_initialised());
  Outcome login;
  client.authenticate("ann", "password1", login.callback());
  frames_until(client, login);
  EXPECT_FALSE(login.success);
  EXPECT_NE(login.error.find("cannot reach the account server"), std::string::npos);
}

TEST_F(AccountClientTest, RegisterSignInAndKeepCustomData) {
  AccountClient client({server_->url()});
  sign_up_and_in(client, "Nora");
  const AccountUser& me = client.local_user();
  EXPECT_EQ(me.state_name(), "Playing");
  EXPECT_EQ(me.user_name, "Nora");
  EXPECT_EQ(me.id.size(), 32u);
  EXPECT_FALSE(me.data.has("gold"));

  // Setting values changes the local copy and marks it as unsent. The mark goes away once the
  // update has been answered with success.
  client.local_user().data.set_int("gold", 700);
  client.local_user().data.set_int("hero7", 1);
  client.local_user().data.set_text("title", "Ace");
  EXPECT_TRUE(client.local_user().data.has_unsent_changes());
  Outcome saved;
  client.update_local_user(saved.callback());
  frames_until(client, saved);
  ASSERT_TRUE(saved.success) << saved.error;
  EXPECT_FALSE(client.local_user().data.has_unsent_changes());

  // Another device signing in sees what this one stored.
  AccountClient other({server_->url()});
  Outcome login;
  // The account was registered as "Nora" and is opened here as "nora", so signing in ignores the
  // case of the name.
  other.authenticate("nora", "a good password", login.callback());
  frames_until(other, login);
  ASSERT_TRUE(login.success) << login.error;
  // A number stored with set_int reads back through text() as its decimal digits.
  EXPECT_EQ(other.local_user().data.text("gold"), "700");
  EXPECT_TRUE(other.local_user().data.has("hero7"));
  EXPECT_EQ(other.local_user().data.text("title"), "Ace");

  // ... and a refresh on the first device picks up the other's change.
  other.local_user().data.set_int("gold", 1500);
  // A removal travels with the update like a changed value: after the refresh the first device
  // must lose its own copy of "title", not merely keep the old text.
  other.local_user().data.remove("title");
  Outcome saved2, refreshed;
  other.update_local_user(saved2.callback());
  frames_until(other, saved2);
  ASSERT_TRUE(saved2.success) << saved2.error;
  client.refresh_local_user(refreshed.callback());
  frames_until(client, refreshed);
  ASSERT_TRUE(refreshed.success) << refreshed.error;
  EXPECT_EQ(client.local_user().data.text("gold"), "1500");
  EXPECT_FALSE(client.local_user().data.has("title"));

  Outcome out;
  client.sign_out(out.callback());
  // Checked before any poll: the local user is signed out at once, while the callback still waits
  // for the answer.
  EXPECT_EQ(client.local_user().state_name(), "SignedOut");
  frames_until(client, out);
  EXPECT_TRUE(out.success) << out.error;
}

TEST_F(AccountClientTest, RefusalsCarryTheBackendsText) {
  AccountClient client({server_->url()});
  sign_up_and_in(client, "olga");
  struct Case {
    const char* what;
    std::function<void(AccountClient&, AccountCallback)> call;
    std::string error;
  };
  // The cases share one signed-in client. "OLGA" collides with "olga" because case is ignored,
  // "short" has 5 characters where 8 are needed, and 400 bytes exceed the limit of 256. The
  // oversized value comes last since it stays in the local data, which the check after the loop
  // relies on.
  const std::vector<Case> cases = {
      {"taken name", [](AccountClient& c, AccountCallback cb) { c.create_user({"OLGA", "a good password", "o"}, cb); },
       "That user name is already taken"},
      {"wrong password", [](AccountClient& c, AccountCallback cb) { c.authenticate("olga", "wrong one", cb); },
       "Wrong user name or password"},
      {"short password",
       [](AccountClient& c, AccountCallback cb) { c.create_user({"pete", "short", "p"}, cb); },
       "Field \"password\" must be at least 8 characters"},
      {"value too long",
       [](AccountClient& c, AccountCallback cb) {
         c.local_user().data.set_text("t", std::string(400, 'x'));
         c.update_local_user(cb);
       },
       "Custom data \"t\" is longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure, including one raised inside frames_until, whose own line
    // would not tell which case was running.
    SCOPED_TRACE(c.what);
    Outcome o;
    c.call(client, o.callback());
    frames_until(client, o);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.error, c.error);
  }
  // A refused update keeps the change for the next one.
  EXPECT_TRUE(client.local_user().data.has_unsent_changes());
  // A failed login leaves the signed-in user as it was.
  EXPECT_EQ(client.local_user().state_name(), "Playing");
}

TEST_F(AccountClientTest, UpdateWhileSignedOutFailsWithoutARequestAndResetIsAccepted) {
  AccountClient client({server_->url()});
  // Custom data can be edited while signed out; it is the update that is refused, with its own
  // text and not the not-initialised one.
  client.local_user().data.set_int("gold", 5);
  Outcome update, reset;
  client.update_local_user(update.callback());
  frames_until(client, update);
  EXPECT_FALSE(update.success);
  EXPECT_EQ(update.error, "not signed in");
  // No such user exists in this test's new database, yet the reset is answered with success, so a
  // caller cannot take success as proof that the account exists.
  client.reset_password("nobody at all", reset.callback());
  frames_until(client, reset);
  EXPECT_TRUE(reset.success) << reset.error;
}

TEST_F(AccountClientTest, ARequestAfterTheServerDroppedTheIdleConnectionStillWorks) {
  AccountClient client({server_->url()});
  sign_up_and_in(client, "rosa");
  // A real sleep without polling, so the client gets no chance to notice the closed connection
  // before the next request has to use it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));  // past the server's keep-alive
  Outcome refreshed;
  client.refresh_local_user(refreshed.callback());
  frames_until(client, refreshed);
  EXPECT_TRUE(refreshed.success) << refreshed.error;
}

TEST_F(AccountClientTest, CallbacksRunOnPollInAnswerOrder) {
  AccountClient client({server_->url()});
  sign_up_and_in(client, "quinn");
  std::vector<int> order;
  const auto main_thread = std::this_thread::get_id();
  for (int i = 0; i < 5; ++i) {
    client.local_user().data.set_int("n", i);
    // `i` is captured by value because the callbacks run after the loop has ended. Nothing polls
    // between the five calls, so several updates are outstanding together.
    client.update_local_user([&, i](bool ok, const std::string&) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      order.push_back(i);
    });
  }
  // Stops as soon as five answers are in, or after about 5 s (1000 rounds of 5 ms), in which case
  // the order check below fails.
  for (int frame = 0; frame < 1000 && order.size() < 5; ++frame) {
    client.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Answers to the earlier updates must not put their older values back over the latest local one.
  EXPECT_EQ(client.local_user().data.text("n"), "4");
}

}  // namespace
}  // namespace ringbound::account
