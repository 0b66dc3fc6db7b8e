#include "game/account/ui_login.h"

#include <charconv>

#include "game/account/account_link.h"
#include "game/data/scr_game_data.h"

namespace rb {
namespace {

// The account's "gold" as a decimal 32-bit integer, sign allowed, nothing else.
std::optional<int32_t> decimal_gold(const std::string& text) {
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

void UI_Login::awake() { world().set_singleton<UI_Login>(this); }

void UI_Login::start() {
  if (!keep_panel) world().destroy(&game_object());  // gone at the end of this frame
  reName();
}

std::string UI_Login::field_text(const Ref<InputField>& f) const { return f ? f->text : std::string(); }

void UI_Login::set_status(const std::string& text) {
  if (registerError) registerError->text = text;
}

void UI_Login::OpenPanel() {
  delete_armed_ = false;
  if (panel_login) panel_login->set_active(true);
}

void UI_Login::ClosePanel() {
  delete_armed_ = false;
  if (panel_login) panel_login->set_active(false);
}

void UI_Login::DeleteAccount() {
  AccountLink& link = AccountLink::of(world());
  if (!link.initialised()) return;
  if (link.client().local_user().state_name() != "Playing") {
    delete_armed_ = false;
    return set_status(kDeleteSignInFirst);
  }
  std::string password = field_text(registerPassword);
  if (password.empty()) {
    delete_armed_ = false;
    return set_status(kDeleteNeedsPassword);
  }
  if (!delete_armed_) {
    delete_armed_ = true;
    return set_status(kDeleteConfirm);
  }
  delete_armed_ = false;
  set_status(kDeleting);
  Ref<UI_Login> self(this);
  link.client().delete_account(password, [self](bool ok, const std::string& error) {
    if (self) self->on_deleted(ok, error);
  });
}

void UI_Login::on_deleted(bool success, const std::string& error) {
  if (!success) {
    world().log().info("Deletion failed: " + error);
    set_status("Deletion failed: " + error);
  } else {
    world().log().info("Account deleted");
    set_status(kAccountDeleted);
    if (registerPassword) registerPassword->text.clear();
  }
  reName();
}

void UI_Login::reName() {
  AccountLink& link = AccountLink::of(world());
  bool signed_in = link.initialised() && link.client().local_user().state_name() == "Playing";
  if (!signed_in) {
    if (txt_name) txt_name->text = "";
    if (btnLogin) btnLogin->set_active(true);
    return;
  }
  if (btnLogin) btnLogin->set_active(false);
  if (txt_name) txt_name->text = "ID:" + link.client().local_user().user_name;
}

void UI_Login::UserRegister() {
  delete_armed_ = false;
  std::string name = field_text(registerUsername), password = field_text(registerPassword);
  if (name.empty() || password.empty()) return set_status(kEnterCredentials);
  AccountLink& link = AccountLink::of(world());
  if (!link.initialised()) return;
  set_status(kLoading);
  // The game asks for no e-mail address: the user name goes in its place.
  Ref<UI_Login> self(this);
  link.client().create_user({name, password, name}, [self](bool ok, const std::string& error) {
    if (self) self->on_registered(ok, error);
  });
}

void UI_Login::on_registered(bool success, const std::string& error) {
  set_status("");
  if (!success) return set_status("Registration failed: " + error);
  set_status(kAccountCreated);
  UserLogin();
}

void UI_Login::UserLogin() {
  delete_armed_ = false;
  std::string name = field_text(registerUsername), password = field_text(registerPassword);
  if (name.empty() || password.empty()) return set_status(kEnterCredentials);
  AccountLink& link = AccountLink::of(world());
  if (!link.initialised()) return;
  Ref<UI_Login> self(this);
  link.client().authenticate(name, password, [self](bool ok, const std::string& error) {
    if (self) self->on_login(ok, error);
  });
}

void UI_Login::on_login(bool success, const std::string& error) {
  World& w = world();
  if (!success) {
    w.log().info("Login failed: " + error);
    return set_status("Login failed: " + error);
  }
  auto& user = AccountLink::of(w).client().local_user();
  w.log().info("Login success: ID " + user.id);
  set_status(kLoginSuccess);

  SettingsStore& store = w.store();
  auto& data = user.data;
  if (data.has("gold")) {
    // A stored gold that is not a whole number (another client, a hand edit) is not
    // trusted: the saved gold stays, and the next save writes it back to the account.
    if (auto gold = decimal_gold(data.text("gold"))) store.set_int("gold", *gold);
    else w.log().warning("Account gold \"" + data.text("gold") + "\" is not a whole number; the saved gold stays");
  } else if (store.get_int("gold") > kStartingGold) {
    data.set_int("gold", store.get_int("gold"));
  } else {
    data.set_int("gold", kStartingGold);
    store.set_int("gold", kStartingGold);
  }
  if (Scr_GameData* game = Scr_GameData::In(w)) {
    for (int i = Scr_GameData::kBasicKinds; i < static_cast<int>(game->hero_data.size()); ++i) {
      std::string key = "hero" + std::to_string(i);
      if (data.has(key)) store.set_int(key, 1);
    }
  }
  // Connect_Lobby.In, reached through its registered method: the shop and the gold label rebuild.
  for (Component* lobby : w.find_components("Connect_Lobby")) lobby->call("laodHero");
  reName();
  if (panel_login) panel_login->set_active(false);
}

void UI_Login::rePass() {
  AccountLink& link = AccountLink::of(world());
  if (!link.initialised()) return;
  std::string name = field_text(registerUsername);
  World* w = &world();
  // An empty name could only be refused by the backend; say so here and send nothing.
  if (name.empty()) return w->log().info("False -- Enter your user name");
  link.client().reset_password(name, [w](bool ok, const std::string& error) {
    w->log().info(std::string(ok ? "True" : "False") + " -- " + error);
  });
}

RB_COMPONENT(UI_Login)

}  // namespace rb
