// The lobby's hero shop on the real lobby scene: entries, prices, purchases and the account push.
#include <gtest/gtest.h>

#include "game/account/account_link.h"
#include "game/account/gold_economy.h"
#include "game/data/scr_game_data.h"
#include "game/net/connect_lobby.h"
#include "platform/net/network.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_service.h"

namespace rb {
namespace {

constexpr float kDt = 1.0f / 30;

struct Shop : ::testing::Test {
  World w{[] {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = 3;
    return o;
  }()};
  // Declared after the world it refers to: members are built in this order and destroyed in
  // reverse, so the scope ends while its world still exists.
  World::Scope scope{w};
  Connect_Lobby* lobby = nullptr;

  void SetUp() override {
    register_render_types();
    register_ui_types();
  }
  // The default address is static and outlives the world, so it is cleared here to keep the next
  // test from starting with a backend.
  void TearDown() override { AccountLink::set_default_address(""); }
  // A test that needs its own gold at the lobby's start writes the store before this call. The
  // assertions return from this helper alone, not from the test that called it.
  void enter_lobby() {
    net::Network::of(w).set_offline_mode(true);
    ASSERT_TRUE(w.load_scene("room_name"));
    w.step(kDt);
    w.step(kDt);  // the first rebuild's old entries are gone at the end of a frame
    lobby = Connect_Lobby::In();
    ASSERT_NE(lobby, nullptr);
  }
  const Scr_GameData& data() { return *Scr_GameData::In(); }
  Transform& entries() { return lobby->contac_buyHero->transform(); }
  // The child index is the hero kind, and within an entry child 0 is the picture and child 1 the
  // price. A rebuild replaces the entries, so the helpers look them up anew on every call.
  GameObject& entry(int kind) { return entries().child(kind)->game_object(); }
  std::string price(int kind) { return entry(kind).transform().child(1)->game_object().get_component<Text>()->text; }
  std::string picture(int kind) { return entry(kind).transform().child(0)->game_object().get_component<Image>()->sprite; }
  void click(int kind) { entry(kind).get_component<Button>()->click(); }
  int gold() { return w.store().get_int("gold"); }
};

TEST_F(Shop, AFreshInstallOffersEveryKindWithTheBasicOnesOwned) {
  enter_lobby();
  ASSERT_EQ(entries().child_count(), int(data().hero_data.size()));
  EXPECT_EQ(lobby->txt_gold->text, "700G");
  for (int i = 0; i < int(data().hero_data.size()); ++i) {
    EXPECT_EQ(price(i), i < 6 ? "" : gold::label(data().hero_data[size_t(i)].gold)) << i;
    EXPECT_FALSE(picture(i).empty()) << "kind " << i << " shows its picture";
  }
  EXPECT_NE(picture(0), picture(1));
}

TEST_F(Shop, BuyingAtExactlyTheGoldLeavesNothingAndShowsTheKindOwned) {
  // Marks the first-run grant as already made; otherwise the lobby's start would overwrite the
  // gold set below with 700.
  w.store().set_int("ver", 1);
  int kind = 6;
  int cost = data().hero_data[size_t(kind)].gold;
  w.store().set_int("gold", cost);
  enter_lobby();
  click(kind);
  EXPECT_EQ(gold(), 0);
  EXPECT_EQ(w.store().get_int("hero6"), 1);
  EXPECT_EQ(lobby->txt_gold->text, "0G");
  w.step(kDt);
  ASSERT_EQ(entries().child_count(), int(data().hero_data.size())) << "rebuilt, one entry per kind";
  EXPECT_EQ(price(kind), "");
}

TEST_F(Shop, TooLittleGoldRebuildsTheShopUnchanged) {
  w.store().set_int("ver", 1);
  w.store().set_int("gold", 10);
  enter_lobby();
  // Kept for its address alone: after the rebuild the old entry is gone, so the pointer is
  // compared but not followed.
  GameObject* before = &entry(9);
  click(9);
  EXPECT_EQ(gold(), 10);
  EXPECT_EQ(w.store().get_int("hero9"), 0);
  w.step(kDt);
  EXPECT_NE(&entry(9), before) << "the list was rebuilt";
  EXPECT_EQ(price(9), gold::label(data().hero_data[9].gold));
}

TEST_F(Shop, AnOwnedKindChangesNothingAndIsNotRebuilt) {
  enter_lobby();
  GameObject* before = &entry(2);
  click(2);
  EXPECT_EQ(gold(), 700);
  w.step(kDt);
  EXPECT_EQ(&entry(2), before);
}

TEST_F(Shop, WithoutABackendThePurchaseWritesNoAccountLine) {
  enter_lobby();
  // Set after the lobby has started, because on this fresh store the first-run grant has just put
  // the gold at 700.
  w.store().set_int("gold", 5000);
  click(7);
  for (int i = 0; i < 3; ++i) w.step(kDt);
  EXPECT_EQ(w.store().get_int("hero7"), 1);
  EXPECT_FALSE(w.log().contains("Saved"));
  EXPECT_EQ(w.log().count("Failed: "), 0u);
}

TEST_F(Shop, WithABackendButNobodySignedInThePurchaseStillTriesTheUpdate) {
  // Initialised (an address is set) but signed out: the update fails and only logs.
  AccountLink::set_default_address("http://127.0.0.1:9");
  enter_lobby();
  // These frames let a result of the lobby start's push reach the log before the count, so that
  // the failure counted later belongs to the purchase.
  for (int i = 0; i < 3; ++i) w.step(kDt);
  size_t failed_before = 0;
  // With position 0, rfind can match at the start of the line and nowhere else, so this counts the
  // lines that begin with "Failed: ".
  for (auto& l : w.log().lines()) failed_before += l.text.rfind("Failed: ", 0) == 0;
  EXPECT_EQ(failed_before, 0u) << "the lobby start's push needs a signed-in player";
  w.store().set_int("gold", 5000);
  click(7);
  for (int i = 0; i < 5; ++i) w.step(kDt);
  size_t failed = 0;
  for (auto& l : w.log().lines()) failed += l.text.rfind("Failed: ", 0) == 0;
  EXPECT_EQ(failed, 1u);
  // The store is written whatever the account answers: the kind is unlocked and its price is gone
  // from the 5000.
  EXPECT_EQ(w.store().get_int("hero7"), 1) << "the local purchase stands";
  EXPECT_EQ(gold(), 5000 - data().hero_data[7].gold);
}

}  // namespace
}  // namespace rb
