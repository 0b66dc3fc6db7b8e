// The account panel of the lobby: registration, login and password reset against
// the account backend, and the signed-in player's name.
//
// As shipped, the panel removes its own scene object on its first frame (after
// labelling the login state once), so players never see it and the account is
// only written by the economy's saves. `keep_panel` (a content setting) keeps it
// for deployments that want players to sign in.
//
// A successful login merges the account into this device: gold from the account
// wins when it has any (else the account gets the saved gold, at least 700), and
// every hero kind the account unlocked (index 6 up) is unlocked here too.
//
// A signed-in player may delete the account from the panel: the password typed
// again, and a second press of DELETE ACCOUNT to confirm. The progress saved on
// this device stays; the account and everything the backend kept go.
#pragma once

#include <string>

#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace rb {

class UI_Login : public Component {
 public:
  static UI_Login* In() { return current_singleton<UI_Login>(); }

  Ref<GameObject> panel_login;      // the login/registration panel, hidden after a login
  Ref<InputField> registerUsername;  // user name (also sent as the e-mail address)
  Ref<InputField> registerPassword;
  Ref<Text> registerError;          // the panel's status line
  Ref<GameObject> btnLogin;         // opens the panel; hidden while signed in
  Ref<Text> txt_name;               // "ID:" + user name while signed in
  bool keep_panel = false;          // keep the panel past its first frame

  static void declare(Declare<UI_Login>& d) {
    d.field("panel_login", &UI_Login::panel_login)
        .field("registerUsername", &UI_Login::registerUsername)
        .field("registerPassword", &UI_Login::registerPassword)
        .field("registerError", &UI_Login::registerError)
        .field("btnLogin", &UI_Login::btnLogin)
        .field("txt_name", &UI_Login::txt_name)
        .field("keep_panel", &UI_Login::keep_panel)
        .method("UserRegister", &UI_Login::UserRegister)
        .method("UserLogin", &UI_Login::UserLogin)
        .method("rePass", &UI_Login::rePass)
        .method("reName", &UI_Login::reName)
        .method("load_data_gun", &UI_Login::load_data_gun)
        .method("OpenPanel", &UI_Login::OpenPanel)
        .method("DeleteAccount", &UI_Login::DeleteAccount)
        .method("ClosePanel", &UI_Login::ClosePanel);
  }

  void awake() override;
  void start() override;

  void UserRegister();
  void UserLogin();
  void rePass();
  void reName();
  void load_data_gun() {}
  // The panel's own buttons (open from btnLogin, close from the panel).
  void OpenPanel();
  void ClosePanel();
  // First press: asks for confirmation; second press (nothing else between): deletes.
  void DeleteAccount();

  // The texts of the status line.
  static constexpr const char* kEnterCredentials = "Enter your credentials";
  static constexpr const char* kLoading = "Loading...";
  static constexpr const char* kAccountCreated = "Account created!";
  static constexpr const char* kLoginSuccess = "Login success";
  static constexpr const char* kDeleteSignInFirst = "Sign in to delete your account";
  static constexpr const char* kDeleteNeedsPassword = "Enter your password to delete the account";
  static constexpr const char* kDeleteConfirm =
      "Press DELETE ACCOUNT again to delete this account and its progress for good";
  static constexpr const char* kDeleting = "Deleting...";
  static constexpr const char* kAccountDeleted = "Account deleted";
  static constexpr int kStartingGold = 700;

 private:
  void on_registered(bool success, const std::string& error);
  void on_login(bool success, const std::string& error);
  void set_status(const std::string& text);
  void on_deleted(bool success, const std::string& error);
  bool delete_armed_ = false;  // DELETE ACCOUNT was pressed once; the next press deletes
  std::string field_text(const Ref<InputField>& f) const;
};

}  // namespace rb
