// The game's line to the account backend: one client per device, polled every frame so its
// answers arrive on the main thread, and the three writes of the gold economy.
//
// With no backend address (the project setting "accounts_url", or the address the app was
// started with) the client is "not initialised" and every write below is skipped: the local
// economy works alone.
#pragma once

#include <memory>
#include <string>

#include "platform/account/account_client.h"
#include "platform/core/world.h"

namespace rb {

class AccountLink : public Service {
 public:
  explicit AccountLink(std::string address);
  static AccountLink& of(World& w);  // created on first use
  // The address used by links created from now on; empty: the project setting "accounts_url".
  static void set_default_address(std::string address);

  ringbound::account::AccountClient& client() { return *client_; }
  bool initialised() const { return client_->is_initialised(); }
  bool signed_in() const { return client_->local_user().state_name() == "Playing"; }

  // After a shop purchase, while the backend is initialised (signed in or not): the kind and the
  // new gold.
  void push_purchase(int kind, int gold);
  // At lobby start, signed in only: gold and every kind from 6 up that is unlocked (exactly 1).
  // Kinds not unlocked here are left as the account has them.
  void push_lobby_start(const SettingsStore& store, int catalogue_size);
  // At match exit, signed in only: gold alone.
  void push_gold(int gold);

  void net_dispatch() override { client_->poll(); }

 private:
  void send();
  std::unique_ptr<ringbound::account::AccountClient> client_;
};

}  // namespace rb
