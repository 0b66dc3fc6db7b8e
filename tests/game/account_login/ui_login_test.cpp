// The account panel in headless worlds against the real ringbound-accounts.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "accounts_process.h"
#include "game/account/account_link.h"
#include "game/account/ui_login.h"
#include "platform/account/account_client.h"
#include "platform/core/world.h"
#include "platform/net/network.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_service.h"

namespace rb {
namespace {

using ringbound::account::AccountClient;
using ringbound::testing::AccountsProcess;
using ringbound::testing::TempDir;

constexpr float kFrame = 1.0f / 30;

// One accounts server serves the whole suite, while device() gives a test a new world for each
// device it plays. Accounts stay in the server's database from test to test, so every test uses
// user names of its own.
class UILoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    register_ui_types();  // the panel's widgets, as the app's UI service registers them
    dir_ = new TempDir;
    server_ = new AccountsProcess({"--db", *dir_ / "accounts.db", "--spool", *dir_ / "spool"}, *dir_ / "server.log");
  }
  // The server goes first, because its database, spool and log lie in the directory.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void TearDown() override {
    AccountLink::set_default_address("");
    if (HasFailure()) {
      for (const auto& l : world_->log().lines()) std::cerr << "  log: " << l.text << "\n";
    }
  }

  // A device with the account panel; `online` gives it the test server's address.
  void device(bool online, bool keep_panel = true) {
    // Set before the new world is made, so that its account link starts with this address. An
    // empty address leaves the client uninitialised.
    AccountLink::set_default_address(online ? server_->url() : "");
    // The old scope refers to the old world and has to end before it; the new pair is then built
    // the other way round.
    scope_.reset();
    world_.reset();
    world_ = std::make_unique<World>();
    scope_ = std::make_unique<World::Scope>(*world_);
    GameObject* o = world_->instantiate("AccountPanel", {0, 0, 0}, quat_z_deg(0));
    ASSERT_NE(o, nullptr);
    panel_object_ = o;
    login_ = o->get_component<UI_Login>();
    ASSERT_NE(login_, nullptr);
    // Has to be set before the first step, since a panel that is not kept destroys itself in its
    // first frame.
    login_->keep_panel = keep_panel;
    world_->step(kFrame);
  }
  void type(const std::string& name, const std::string& password) {
    login_->registerUsername->text = name;
    login_->registerPassword->text = password;
  }
  // Steps frames (as the game does) until `done`, giving the worker thread time between them.
  template <class F>
  bool frames_until(F done) {
    // Gives up after 1000 rounds of 5 ms, at least five seconds. The condition is tested before
    // the first step, so a text left over from an earlier action can satisfy it at once; tests
    // wait for something the old text does not match.
    for (int i = 0; i < 1000 && !done(); ++i) {
      world_->step(kFrame);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the loop, so a timeout returns false and a condition met in the last
    // round still counts.
    return done();
  }
  std::string status() const { return login_->registerError->text; }
  AccountClient& client() { return AccountLink::of(*world_).client(); }

  // An account made beside the game (another device), with custom data already stored.
  static void make_account(const std::string& name, const std::function<void(AccountClient&)>& fill) {
    // This client belongs to no world, so no frame drives it and the wait below has to poll it.
    AccountClient c({server_->url()});
    bool done = false, ok = false;
    // Waits for one request and clears both flags for the next. The requests run strictly one
    // after another, because the login needs the account and the update needs the login.
    auto wait = [&] {
      for (int i = 0; i < 1000 && !done; ++i) {
        c.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(done && ok);
      done = ok = false;
    };
    // Captures the local flags by reference, which is another reason to wait for each request
    // before going on.
    auto cb = [&](bool s, const std::string&) { done = true, ok = s; };
    // The password is always "password " plus the name; tests that sign in to such an account
    // build it the same way.
    c.create_user({name, "password " + name, name}, cb);
    wait();
    c.authenticate(name, "password " + name, cb);
    wait();
    // Runs between login and update: the changes go into the signed-in user's local data and reach
    // the server with update_local_user.
    fill(c);
    c.update_local_user(cb);
    wait();
  }

  static TempDir* dir_;
  static AccountsProcess* server_;
  std::unique_ptr<World> world_;
  std::unique_ptr<World::Scope> scope_;
  // A Ref turns empty once its object is destroyed, so a test can ask whether the panel is still
  // there without touching a dead object.
  Ref<GameObject> panel_object_;
  Ref<UI_Login> login_;
};
TempDir* UILoginTest::dir_ = nullptr;
AccountsProcess* UILoginTest::server_ = nullptr;

TEST_F(UILoginTest, ThePanelRemovesItselfOnItsFirstFrameUnlessKept) {
  // This world gets the one panel that is not kept. device() has already run its first frame, so
  // the panel is gone by the time it returns.
  device(true, /*keep_panel=*/false);
  EXPECT_FALSE(panel_object_) << "destroyed at the end of its first frame";
  EXPECT_EQ(UI_Login::In(), nullptr);
  device(true, /*keep_panel=*/true);
  ASSERT_TRUE(panel_object_);
  EXPECT_EQ(UI_Login::In(), login_.get());
  EXPECT_EQ(login_->txt_name->text, "");
  EXPECT_TRUE(login_->btnLogin->active_self());
}

TEST_F(UILoginTest, EmptyFieldsAskForCredentialsAndSendNothing) {
  device(true);
  const std::vector<std::pair<std::string, std::string>> rows = {{"", ""}, {"ann", ""}, {"", "password1"}};
  for (const auto& [name, password] : rows) {
    // Both buttons share the check, so each is called through a member pointer with the same rows.
    // The status is cleared first so that the text from the previous call cannot pass for a new
    // one.
    for (auto action : {&UI_Login::UserRegister, &UI_Login::UserLogin}) {
      login_->registerError->text = "";
      type(name, password);
      (login_.get()->*action)();
      EXPECT_EQ(status(), "Enter your credentials") << "'" << name << "' / '" << password << "'";
      EXPECT_EQ(client().pending(), 0u);
    }
  }
}

TEST_F(UILoginTest, WithoutABackendNothingHappensAndTheNameLabelIsEmpty) {
  device(false);
  EXPECT_FALSE(client().is_initialised());
  type("ann", "password1");
  // A marker text: if it is still there after the calls and a frame, none of them wrote to the
  // panel.
  login_->registerError->text = "before";
  login_->UserRegister();
  login_->UserLogin();
  login_->rePass();
  world_->step(kFrame);
  EXPECT_EQ(status(), "before");
  EXPECT_EQ(client().pending(), 0u);
  login_->reName();
  EXPECT_EQ(login_->txt_name->text, "");
  EXPECT_TRUE(login_->btnLogin->active_self());
}

TEST_F(UILoginTest, RegistrationIsFollowedByLogin) {
  device(true);
  type("Rita", "rita's password");
  login_->UserRegister();
  EXPECT_EQ(status(), "Loading...");
  // Registration passes through three texts: "Loading..." at once, "Account created!" when the
  // account exists, and then the result of the login that follows by itself. The login's answer
  // comes in a later frame, so the middle text can be observed.
  ASSERT_TRUE(frames_until([&] { return status() == "Account created!"; })) << status();
  ASSERT_TRUE(frames_until([&] { return status() != "Account created!"; }));
  EXPECT_EQ(status(), "Login success");
  const auto& user = client().local_user();
  EXPECT_EQ(user.state_name(), "Playing");
  EXPECT_TRUE(world_->log().contains("Login success: ID " + user.id));
  EXPECT_EQ(login_->txt_name->text, "ID:Rita");
  EXPECT_FALSE(login_->btnLogin->active_self());
  EXPECT_FALSE(login_->panel_login->active_self());
}

// Deleting from the panel: the password again, a second press to confirm; a
// wrong password or a press before signing in deletes nothing.
TEST_F(UILoginTest, DeleteAccountAsksForThePasswordAndASecondPress) {
  make_account("vera", [](AccountClient&) {});
  device(true);
  type("vera", "password vera");
  login_->DeleteAccount();
  EXPECT_EQ(status(), UI_Login::kDeleteSignInFirst);
  login_->UserLogin();
  ASSERT_TRUE(frames_until([&] { return status() == "Login success"; })) << status();
  login_->OpenPanel();
  EXPECT_TRUE(login_->panel_login->active_self());
  // The name label opens the panel for a signed-in player (the login button is hidden).
  auto* label_button = login_->txt_name->game_object().get_component<Button>();
  ASSERT_NE(label_button, nullptr);

  login_->registerPassword->text = "";
  login_->DeleteAccount();
  EXPECT_EQ(status(), UI_Login::kDeleteNeedsPassword);
  login_->registerPassword->text = "not her password";
  login_->DeleteAccount();
  EXPECT_EQ(status(), UI_Login::kDeleteConfirm);
  EXPECT_EQ(client().pending(), 0u) << "the first press sends nothing";
  login_->DeleteAccount();
  ASSERT_TRUE(frames_until([&] { return status().rfind("Deletion failed: ", 0) == 0; })) << status();
  EXPECT_EQ(status(), "Deletion failed: Wrong password");
  EXPECT_EQ(client().local_user().state_name(), "Playing");

  // Another action between the presses starts the confirmation over.
  login_->registerPassword->text = "password vera";
  login_->DeleteAccount();
  login_->ClosePanel();
  login_->OpenPanel();
  login_->DeleteAccount();
  EXPECT_EQ(status(), UI_Login::kDeleteConfirm);
  login_->DeleteAccount();
  ASSERT_TRUE(frames_until([&] { return status() == UI_Login::kAccountDeleted; })) << status();
  EXPECT_EQ(client().local_user().state_name(), "SignedOut");
  EXPECT_EQ(login_->txt_name->text, "");
  EXPECT_TRUE(login_->btnLogin->active_self());
  // Gone on the backend: the name signs in no more.
  type("vera", "password vera");
  login_->UserLogin();
  ASSERT_TRUE(frames_until([&] { return status().rfind("Login failed: ", 0) == 0; })) << status();
}

TEST_F(UILoginTest, RefusalsShowTheBackendsText) {
  make_account("sven", [](AccountClient&) {});
  device(true);
  login_->panel_login->set_active(true);  // the player opened it
  // The same name in capitals is refused as taken, so user names are compared without regard to
  // case.
  type("SVEN", "another password");
  login_->UserRegister();
  ASSERT_TRUE(frames_until([&] { return status() != "Loading..." && !status().empty(); }));
  EXPECT_EQ(status(), "Registration failed: That user name is already taken");
  type("sven", "not the password");
  login_->UserLogin();
  // The registration's refusal is still on the panel when the login starts, so the wait is for
  // that text to go.
  ASSERT_TRUE(frames_until([&] { return !status().starts_with("Registration"); }));
  EXPECT_EQ(status(), "Login failed: Wrong user name or password");
  EXPECT_TRUE(world_->log().contains("Login failed: Wrong user name or password"));
  EXPECT_EQ(client().local_user().state_name(), "SignedOut");
  EXPECT_TRUE(login_->panel_login->active_self()) << "a refusal leaves the panel open";
}

TEST_F(UILoginTest, LoginMergesGoldAndUnlockedKindsIntoTheDevice) {
  struct Row {
    const char* what;
    std::function<void(AccountClient&)> account;
    int saved_gold;
    int expect_saved;
    std::string expect_account;  // the account's "gold" text afterwards (to be sent with the next save)
  };
  // Without gold in the account, the saved gold is raised to at least 700 and copied to the
  // account: 300 becomes 700 in both, 900 stays 900. Account gold of 1500 replaces a saved 200. A
  // text that is not a number changes neither side.
  const std::vector<Row> rows = {
      {"no gold, saved 900", [](AccountClient&) {}, 900, 900, "900"},
      {"no gold, saved 700", [](AccountClient&) {}, 700, 700, "700"},
      {"no gold, saved 300", [](AccountClient&) {}, 300, 700, "700"},
      {"account 1500, saved 200", [](AccountClient& c) { c.local_user().data.set_int("gold", 1500); }, 200, 1500,
       "1500"},
      {"account gold not a number", [](AccountClient& c) { c.local_user().data.set_text("gold", "lots"); }, 450, 450,
       "lots"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new account for each row, because the login writes merged gold into the account's data and
    // would spoil the next row's start.
    std::string name = "merge" + std::to_string(n++);
    make_account(name, row.account);
    device(true);
    world_->store().set_int("gold", row.saved_gold);
    type(name, "password " + name);
    login_->UserLogin();
    // Unlike registration, login shows no interim text, so the first text on the empty panel is
    // already the result.
    ASSERT_TRUE(frames_until([&] { return !status().empty(); }));
    ASSERT_EQ(status(), "Login success");
    EXPECT_EQ(world_->store().get_int("gold"), row.expect_saved);
    // This is the signed-in user's local copy; the merge has changed it without a save being
    // awaited here.
    EXPECT_EQ(client().local_user().data.text("gold"), row.expect_account);
    if (row.expect_account == "lots") {
      EXPECT_TRUE(world_->log().contains("Account gold \"lots\" is not a whole number; the saved gold stays"));
    }
  }
}

TEST_F(UILoginTest, UnlockedKindsFromSixUpComeFromTheAccount) {
  make_account("kinds", [](AccountClient& c) {
    // One kind on each side of the limit: 7 is taken over and 3 is not. Kinds below 6 are the
    // basic ones of the first-run grant.
    c.local_user().data.set_int("hero7", 1);
    c.local_user().data.set_int("hero3", 1);
  });
  device(true);
  world_->store().set_int("hero9", 1);  // unlocked here only: stays unlocked
  type("kinds", "password kinds");
  login_->UserLogin();
  ASSERT_TRUE(frames_until([&] { return !status().empty(); }));
  ASSERT_EQ(status(), "Login success");
  EXPECT_EQ(world_->store().get_int("hero7"), 1);
  EXPECT_EQ(world_->store().get_int("hero3"), 0) << "indices below 6 are not taken from the account";
  EXPECT_EQ(world_->store().get_int("hero9"), 1);
}

TEST_F(UILoginTest, PasswordResetLogsItsResultAndRefusesAnEmptyName) {
  make_account("tess", [](AccountClient&) {});
  device(true);
  // A reset needs the name alone, so the password field stays empty.
  type("tess", "");
  login_->rePass();
  ASSERT_TRUE(frames_until([&] { return world_->log().contains("True -- "); }));
  type("", "");
  login_->rePass();
  // The empty name is refused on the device: no request is waiting, and the log line is there
  // without another frame.
  EXPECT_EQ(client().pending(), 0u);
  EXPECT_TRUE(world_->log().contains("False -- Enter your user name"));
  EXPECT_EQ(status(), "") << "the panel shows nothing for a reset";
}

// The three account writes of the economy, through the lobby's account link.
TEST_F(UILoginTest, EconomyWritesReachTheAccountOrLogWhyNot) {
  auto sign_in = [&](const std::string& name) {
    type(name, "password " + name);
    login_->UserLogin();
    ASSERT_TRUE(frames_until([&] { return !status().empty(); }));
    ASSERT_EQ(status(), "Login success");
  };
  // Signs in with a second client, so the data comes from the server and not from the game's local
  // copy. It is returned by value, since the client ends with the call.
  auto stored = [&](const std::string& name) {
    AccountClient other({server_->url()});
    bool done = false;
    other.authenticate(name, "password " + name, [&](bool, const std::string&) { done = true; });
    for (int i = 0; i < 1000 && !done; ++i) {
      other.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return other.local_user().data;
  };

  // Lobby start, signed in: gold and the unlocked kinds from 6 up.
  make_account("wade", [](AccountClient&) {});
  device(true);
  world_->store().set_int("gold", 1200);
  world_->store().set_int("hero8", 1);
  world_->store().set_int("hero2", 1);
  sign_in("wade");
  AccountLink::of(*world_).push_lobby_start(world_->store(), 18);
  ASSERT_TRUE(frames_until([&] { return world_->log().contains("Saved"); }));
  auto data = stored("wade");
  EXPECT_EQ(data.text("gold"), "1200");
  EXPECT_EQ(data.text("hero8"), "1");
  EXPECT_FALSE(data.has("hero2")) << "kinds below 6 are not written";

  // Match exit, signed in: gold alone.
  world_->store().set_int("hero11", 1);
  AccountLink::of(*world_).push_gold(1350);
  // The log keeps its earlier lines, so the second and third saves are awaited by their count;
  // looking for "Saved" would succeed at once.
  ASSERT_TRUE(frames_until([&] { return world_->log().count("Saved") == 2; }));
  data = stored("wade");
  EXPECT_EQ(data.text("gold"), "1350");
  EXPECT_FALSE(data.has("hero11"));

  // A purchase: the kind and the new gold.
  AccountLink::of(*world_).push_purchase(11, 350);
  ASSERT_TRUE(frames_until([&] { return world_->log().count("Saved") == 3; }));
  data = stored("wade");
  EXPECT_EQ(data.text("gold"), "350");
  EXPECT_EQ(data.text("hero11"), "1");

  // A purchase with nobody signed in still tries, and only logs the failure.
  device(true);
  // The new device has a new world, with nobody signed in and an empty log.
  AccountLink::of(*world_).push_purchase(12, 100);
  ASSERT_TRUE(frames_until([&] { return world_->log().contains("Failed: not signed in"); }));
  // Signed out, the lobby-start and exit writes send nothing at all.
  AccountLink::of(*world_).push_gold(5);
  AccountLink::of(*world_).push_lobby_start(world_->store(), 18);
  EXPECT_EQ(client().pending(), 0u);
}

// The panel as the lobby scene holds it, kept for the test: a login refreshes the shop.
TEST_F(UILoginTest, InTheLobbyALoginRebuildsTheShopWithTheAccountsKinds) {
  // The lobby scene holds more than the widgets that the suite's setup registers.
  register_render_types();
  make_account("lena", [](AccountClient& c) {
    c.local_user().data.set_int("hero7", 1);
    c.local_user().data.set_int("gold", 2500);
  });
  AccountLink::set_default_address(server_->url());
  scope_.reset();
  // Built by hand instead of with device(), because here the panel comes with the scene and a
  // second one from the template would be in the way.
  world_ = std::make_unique<World>();
  scope_ = std::make_unique<World::Scope>(*world_);
  net::Network::of(*world_).set_offline_mode(true);
  ASSERT_TRUE(world_->load_scene("room_name"));
  // Fetched straight after loading, before any step, while the panel still exists and can be told
  // to stay.
  login_ = UI_Login::In();
  ASSERT_TRUE(login_) << "the lobby holds the account panel";
  login_->keep_panel = true;
  world_->step(kFrame);
  world_->step(kFrame);
  GameObject* shop = world_->find("contac_buyHero");
  ASSERT_NE(shop, nullptr);
  // Looks the entry up on each call, since the login replaces the entries under the same shop
  // object.
  auto price = [&](int kind) {
    return shop->transform().child(kind)->child(1)->game_object().get_component<Text>()->text;
  };
  ASSERT_NE(price(7), "") << "kind 7 is for sale before the login";

  type("lena", "password lena");
  login_->UserLogin();
  ASSERT_TRUE(frames_until([&] { return !status().empty(); }));
  ASSERT_EQ(status(), "Login success");
  world_->step(kFrame);  // the old entries go at the end of the frame
  EXPECT_EQ(price(7), "") << "owned through the account";
  EXPECT_NE(price(8), "");
  EXPECT_EQ(world_->store().get_int("gold"), 2500);
  EXPECT_EQ(world_->find("txt_gold")->get_component<Text>()->text, "2500G");
  EXPECT_EQ(login_->txt_name->text, "ID:lena");
}

}  // namespace
}  // namespace rb
