/*
 * Copies gold and unlocked kinds from the local economy into the account client's user data and
 * uploads them. Each push checks the client's state, changes that data in memory, then calls
 * send(), which starts the update and logs its outcome. A world has one link, whose address is
 * settled when of() creates it.
 */
#include "game/account/account_link.h"

#include "game/account/gold_economy.h"

namespace rb {

namespace {
std::string& default_address() {
  static std::string a;
  return a;
}
}  // namespace

AccountLink::AccountLink(std::string address)
    : client_(std::make_unique<ringbound::account::AccountClient>(
          ringbound::account::AccountClientSettings{std::move(address)})) {}

void AccountLink::set_default_address(std::string address) { default_address() = std::move(address); }

AccountLink& AccountLink::of(World& w) {
  // An existing link is returned unchanged, so a default address set later has no effect on it.
  // When creating one, a non-empty default wins over the project setting.
  if (auto* l = w.service<AccountLink>()) return *l;
  std::string address = default_address();
  if (address.empty()) {
    auto it = w.project().settings.find("accounts_url");
    if (it != w.project().settings.end() && it->second.is_string()) address = it->second.get<std::string>();
  }
  return w.add_service(std::make_unique<AccountLink>(std::move(address)));
}

void AccountLink::send() {
  // The save callback: the player sees neither line; the local values stay as they are.
  World* w = World::current();
  client_->update_local_user([w](bool ok, const std::string& error) {
    if (!w) return;
    if (ok) w->log().info("Saved");
    else w->log().info("Failed: " + error);
  });
}

void AccountLink::push_purchase(int kind, int gold) {
  if (!initialised()) return;
  auto& data = client_->local_user().data;
  data.set_int(gold::hero_key(kind), 1);
  data.set_int("gold", gold);
  send();
}

void AccountLink::push_lobby_start(const SettingsStore& store, int catalogue_size) {
  if (!initialised() || !signed_in()) return;
  auto& data = client_->local_user().data;
  data.set_int("gold", store.get_int("gold"));
  // Basic kinds are skipped: a catalogue of 18 checks kinds 6 to 17, and a size of 0 sends gold
  // alone.
  for (int i = gold::kBasicKinds; i < catalogue_size; ++i)
    if (gold::unlocked(store, i)) data.set_int(gold::hero_key(i), 1);
  send();
}

void AccountLink::push_gold(int gold) {
  if (!initialised() || !signed_in()) return;
  client_->local_user().data.set_int("gold", gold);
  send();
}

}  // namespace rb
