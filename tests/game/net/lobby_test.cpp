// The lobby's first frame, its region choice, back, the rewarded video, the rating link and quit.
#include "flow_fixture.h"

#include <regex>

#include "game/ads/scr_rate.h"
#include "game/net/lobby_app.h"
#include "platform/render/system/render_service.h"

namespace rb::testing {
namespace {

// The checks follow the path of a first start: defaults go into the store, then from the store
// into the lobby's widgets, so most values are read in both places.
TEST_F(Flow, AFreshInstallEntersTheLobbyWithDefaultsAndTheFirstRunGold) {
  Connect_Lobby& lobby = to_lobby();
  SettingsStore& s = w.store();
  EXPECT_EQ(s.get_string("server"), "eu");
  EXPECT_EQ(lobby.str_server, "eu");
  EXPECT_EQ(lobby.dropboxSV->caption_text, "eu");
  // regex_match needs the whole string to fit, so the generated name runs from gust100 to gust999;
  // gust099 or gust1000 would fail.
  EXPECT_TRUE(std::regex_match(s.get_string("name"), std::regex("gust[1-9][0-9][0-9]")));
  EXPECT_EQ(lobby.inputName->text, s.get_string("name"));
  EXPECT_EQ(s.get_int("gold"), 700);
  EXPECT_EQ(s.get_int("ver"), 1);
  EXPECT_EQ(lobby.txt_gold->text, "700G");
  EXPECT_EQ(s.get_int("test"), 0);
  // Offline: no connecting panel, no region choice, the state's name in the status label.
  EXPECT_FALSE(lobby.panel_connecting->active_self());
  EXPECT_FALSE(lobby.obj_server0->active_self());
  EXPECT_FALSE(lobby.obj_server1->active_self());
  EXPECT_EQ(lobby.txt_status->text, std::string(net().state_name()));
  EXPECT_FALSE(lobby.ConnectInUpdate) << "offline, the lobby asks for no connection";
  EXPECT_FLOAT_EQ(net().background_timeout(), 200.0f);
}

TEST_F(Flow, TheRegionCaptionStandsOutFromItsField) {
  // The closed dropdown writes its caption and arrow in white: a white field hid both.
  Connect_Lobby& lobby = to_lobby();
  auto* field = lobby.dropboxSV->game_object().get_component<Image>();
  ASSERT_NE(field, nullptr);
  const Color c = field->color;
  EXPECT_LT(0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b, 0.4f);
}

// The store is filled before to_lobby() because the lobby takes these values while it starts;
// setting them afterwards would leave the widgets on the defaults.
TEST_F(Flow, TheLobbyKeepsASavedNameAndRegionAndClearsTestMode) {
  w.store().set_string("name", "Ace");
  w.store().set_string("server", "jp");
  w.store().set_int("test", 1);
  Connect_Lobby& lobby = to_lobby();
  EXPECT_EQ(lobby.inputName->text, "Ace");
  EXPECT_EQ(lobby.dropboxSV->caption_text, "jp");
  EXPECT_EQ(w.store().get_int("test"), 0);
}

// Calling videocompleted() directly skips the ad and runs just the step that takes the typed name.
// The nickname is compared with the saved text, not with the pattern, so two separately generated
// names would fail.
TEST_F(Flow, AnEmptyNameIsReplacedBeforeItReachesTheService) {
  Connect_Lobby& lobby = to_lobby();
  lobby.inputName->text = "";
  lobby.videocompleted();
  std::string saved = w.store().get_string("name");
  EXPECT_TRUE(std::regex_match(saved, std::regex("gust[1-9][0-9][0-9]"))) << saved;
  EXPECT_EQ(net().local_player()->nick_name, saved);
}

// Only a name of length zero is replaced. Two spaces count as a name and are neither trimmed nor
// exchanged for a generated one.
TEST_F(Flow, ABlankNameIsSavedAsTyped) {
  Connect_Lobby& lobby = to_lobby();
  lobby.inputName->text = "  ";
  lobby.videocompleted();
  EXPECT_EQ(w.store().get_string("name"), "  ");
}

TEST_F(Flow, RegionChangeSavesTheRegionAndReloadsTheLobby) {
  const struct {
    int index;
    const char* region;
    const char* line;
  } cases[] = {{0, "eu", "Re EU"}, {2, "asie", "Re ASIE"}, {4, "russia", "Re russia"}, {5, "canada", "Re canada"}};
  for (auto& c : cases) {
    Connect_Lobby& lobby = to_lobby();
    // The id is copied out now because select() destroys this lobby; afterwards only the number
    // can still be compared.
    uint64_t before = lobby.game_object().instance_id();
    // Moves the dropdown off the wanted option without going through select(). For index 0 it
    // starts from 1, for 2, 4 and 5 from 0, so each select() is a real change.
    lobby.dropboxSV->value = c.index == 0 ? 1 : 0;  // choosing the current option raises nothing
    lobby.dropboxSV->select(c.index);  // outside a frame the reload is immediate: `lobby` is gone
    EXPECT_EQ(w.store().get_string("server"), c.region);
    EXPECT_TRUE(w.log().contains(c.line)) << c.region;
    EXPECT_TRUE(w.log().contains("setServer"));
    // The disconnect ended offline mode and, with the internet reachable, reloaded the lobby.
    EXPECT_EQ(w.scene_name(), "room_name");
    // Gives the reloaded lobby its first frame before it is looked up. A different instance id
    // then proves that the scene was rebuilt and not merely kept.
    w.step(kDt);
    ASSERT_NE(Connect_Lobby::In(), nullptr);
    EXPECT_NE(Connect_Lobby::In()->game_object().instance_id(), before);
    // The new lobby is no longer in offline mode, so these frames let its connection attempt play
    // out before the next case starts again from the loading scene.
    frames(4);
  }
  // An index past the ones tried above still gives a region: 6 yields the same name as 5.
  EXPECT_EQ(Connect_Lobby::region_name(6), std::string("canada"));
}

// The dropdown reports a change only for an option other than its selected one, so the lobby
// shows the saved region as the selected option: every other region can then be picked.
TEST_F(Flow, TheRegionDropdownSelectsTheSavedRegionSoEveryOtherCanBePicked) {
  const struct {
    const char* saved;
    int index;
  } cases[] = {{"eu", 0}, {"us", 1}, {"asie", 2}, {"jp", 3}, {"russia", 4}, {"canada", 5}, {"mars", 5}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.saved);
    w.store().set_string("server", c.saved);
    Connect_Lobby& lobby = to_lobby();
    EXPECT_EQ(lobby.dropboxSV->value, c.index);
    EXPECT_EQ(lobby.dropboxSV->caption_text, c.saved);
  }
  // There and back: after "us", "eu" is a change again.
  w.store().set_string("server", "us");
  to_lobby().dropboxSV->select(0);
  EXPECT_EQ(w.store().get_string("server"), "eu");
  frames(4);
  ASSERT_NE(Connect_Lobby::In(), nullptr);
  EXPECT_EQ(Connect_Lobby::In()->dropboxSV->value, 0);
}

// Back ends offline mode at once, and the start scene's first frame switches it on again. Checking
// on both sides of that single step shows the two changes separately.
TEST_F(Flow, BackGoesThroughTheStartSceneToTheOfflineLobby) {
  Connect_Lobby& lobby = to_lobby();
  lobby.btnBack();  // outside a frame the load is immediate
  EXPECT_FALSE(net().offline_mode());
  EXPECT_EQ(w.scene_name(), "room_start");
  w.step(kDt);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_TRUE(net().offline_mode());
}

TEST_F(Flow, AFinishedRewardedVideoSetsTheRewardOnceAndHidesItsButton) {
  Connect_Lobby& lobby = to_lobby();
  lobby.TEST_Reward();
  // The length is read before the run begins, while the ad is still showing. The extra 0.1 seconds
  // puts its end inside the run.
  run(ads().showing()->placement.seconds + 0.1f);
  EXPECT_EQ(w.store().get_int("reward"), 1);
  EXPECT_FALSE(lobby.btnRward->active_self());
  EXPECT_TRUE(w.log().contains("Video completed - Offer a reward to the player"));
  lobby.TEST_Reward();
  run(16);
  EXPECT_EQ(w.store().get_int("reward"), 1) << "one pending head start, not two";
}

// The lobby may be replaced while the video plays (a region change reloads it, Play leaves it):
// a video watched to the end still sets the reward, once.
TEST_F(Flow, ARewardedVideoFinishedAfterTheLobbyWasReplacedStillRewards) {
  for (bool to_match : {false, true}) {
    SCOPED_TRACE(to_match ? "into a match" : "region change");
    w.store().delete_key("reward");
    Connect_Lobby& lobby = to_lobby();
    lobby.TEST_Reward();
    const float seconds = ads().showing()->placement.seconds;
    if (to_match) {
      device().set_platform(Platform::android);
      lobby.videocompleted();
      device().set_platform(Platform::desktop);
    } else {
      lobby.dropboxSV->select(1);
    }
    frames(2);
    run(seconds + 0.5f);
    EXPECT_EQ(w.store().get_int("reward"), 1);
    EXPECT_EQ(w.log().count("Video completed - Offer a reward to the player"), to_match ? 2u : 1u);
    if (!to_match) {
      ASSERT_NE(Connect_Lobby::In(), nullptr);
      EXPECT_FALSE(Connect_Lobby::In()->btnRward->active_self()) << "the lobby on screen hides its button";
    }
  }
}

// Covers both ways to miss the reward: a video closed after three seconds, and one that cannot be
// shown at all.
TEST_F(Flow, ASkippedOrFailedRewardedVideoGivesNothing) {
  Connect_Lobby& lobby = to_lobby();
  lobby.TEST_Reward();
  run(3);
  ads().close();
  w.step(kDt);
  EXPECT_TRUE(w.log().contains("Video was skipped - Do NOT reward the player"));
  // has_key() tells a reward that was never written from one stored as 0, which get_int() would
  // not.
  EXPECT_FALSE(w.store().has_key("reward"));
  EXPECT_TRUE(lobby.btnRward->active_self()) << "the player may try again";

  // With an empty inventory there is no video to show, so the next request takes the failure path.
  ads().set_inventory({});
  lobby.TEST_Reward();
  w.step(kDt);
  EXPECT_TRUE(w.log().contains("Video failed to show"));
  EXPECT_FALSE(w.store().has_key("reward"));
}

// The rating button opens the platform's store page; where the build has none for the platform
// (no iOS page yet) the button is hidden instead of opening nothing.
TEST_F(Flow, TheRatingButtonOpensTheStoreOfThePlatformOrIsHidden) {
  const std::string android = w.project().settings.at("store_url_android").get<std::string>();
  ASSERT_FALSE(android.empty());
  const struct {
    Platform p;
    std::string url;  // "": hidden
  } cases[] = {{Platform::ios, ""}, {Platform::android, android}, {Platform::desktop, android}, {Platform::web, android}};
  for (auto& c : cases) {
    SCOPED_TRACE(app::platform_name(c.p));
    device().set_platform(c.p);
    to_lobby();
    const size_t opened = device().opened_urls().size();
    const std::string err = click("Canvas/Menu/Row/BtnRate");
    if (c.url.empty()) {
      EXPECT_NE(err, "");
      EXPECT_EQ(device().opened_urls().size(), opened);
    } else {
      EXPECT_EQ(err, "");
      ASSERT_EQ(device().opened_urls().size(), opened + 1);
      EXPECT_EQ(device().opened_urls().back(), c.url);
    }
  }
}

TEST_F(Flow, EscapeQuitsFromTheLobby) {
  to_lobby();
  EXPECT_FALSE(device().quit_requested());
  w.input().set_key("Escape", true);
  w.step(kDt);
  EXPECT_TRUE(device().quit_requested());
}

// to_match() goes through the lobby again, so the page ads are switched on once more before the
// match scene turns them off.
TEST_F(Flow, TheLobbyScenesPageCallsSwitchThePageAdsOnAndTheMatchOff) {
  to_lobby();
  EXPECT_TRUE(ads::PageBridge::of(w).video_ads_on());
  to_match();
  EXPECT_FALSE(ads::PageBridge::of(w).video_ads_on());
}

}  // namespace
}  // namespace rb::testing

namespace rb::testing {
namespace {

// The scenes' buttons are bound in content; a click through the UI's own hit test reaches them.
TEST_F(Flow, TheLobbysButtonsReachTheirHandlersThroughTheUi) {
  const struct {
    const char* path;
    std::function<bool(Flow&)> done;
  } cases[] = {
      {"Canvas/Menu/Row/BtnRate", [](Flow& f) { return f.device().opened_urls().size() == 1; }},
      {"Canvas/Menu/BtnReward", [](Flow& f) { return f.ads().showing() && f.ads().showing()->placement.rewarded; }},
  };
  to_lobby();
  for (auto& c : cases) {
    EXPECT_EQ(click(c.path), "") << c.path;
    EXPECT_TRUE(c.done(*this)) << c.path;
    if (ads().showing()) ads().close();
    w.step(kDt);
  }
  EXPECT_EQ(click("Canvas/BtnBack"), "");
  EXPECT_FALSE(net().offline_mode()) << "back disconnects";
  frames(2);
  ASSERT_EQ(w.scene_name(), "room_name");
  EXPECT_EQ(click("Canvas/Menu/BtnPlay"), "");
  EXPECT_EQ(ads::PageBridge::of(w).journal().back(), "offVideoAds(offVideo)");
  EXPECT_EQ(click("Canvas/Menu/BtnPlay"), "Canvas/Menu/BtnPlay is covered by HouseAd/Backdrop") << "the page's ad covers the lobby";
}

// The lobby's left column on a desktop window and on landscape phones, online (with the region
// choice) and offline, with and without the developer's button and the rating link (hidden on
// iOS): whatever is hidden, the rest closes up, keeps clear of each other and of the title, and a
// button left alone in its row takes the whole row.
TEST_F(Flow, TheLobbyLayoutClosesUpAroundHiddenButtons) {
  glm::ivec2 screen{1280, 720};
  RenderService& rs = RenderService::of(w);
  rs.attach(&rs.renderer(), [&] { return screen; });
  const struct {
    bool online, developer;
    Platform platform;
  } cases[] = {{true, false, Platform::desktop}, {true, true, Platform::desktop}, {false, false, Platform::desktop},
               {false, true, Platform::android}, {true, false, Platform::ios}, {true, true, Platform::ios}};
  const glm::ivec2 screens[] = {{1280, 720}, {1688, 780}, {1600, 720}, {1334, 750}};
  for (const auto& c : cases) {
    device().set_developer(c.developer);
    device().set_platform(c.platform);
    Connect_Lobby& lobby = to_lobby();
    ASSERT_EQ(w.scene_name(), "room_name");
    if (c.online) {  // what the lobby shows online (here no room service answers)
      lobby.obj_server0->set_active(true);
      lobby.obj_server1->set_active(true);
    }
    for (glm::ivec2 px : screens) {
      screen = px;
      SCOPED_TRACE(::testing::Message() << (c.online ? "online" : "offline") << (c.developer ? " developer " : " ")
                                        << app::platform_name(c.platform) << " " << px.x << "x" << px.y);
      UiService::of(w).layout();
      GameObject* menu = w.find("Canvas/Menu");
      ASSERT_NE(menu, nullptr);
      std::vector<std::pair<std::string, render::Rect>> shown;
      for (Transform* t : menu->transform().children()) {
        GameObject& o = t->game_object();
        if (!o.active_in_hierarchy()) continue;
        if (o.name == "Row") {
          std::vector<GameObject*> in_row;
          for (Transform* b : o.transform().children())
            if (b->game_object().active_in_hierarchy()) in_row.push_back(&b->game_object());
          for (GameObject* b : in_row) shown.emplace_back(b->name, b->get_component<RectTransform>()->rect);
          if (in_row.size() == 1)
            EXPECT_FLOAT_EQ(shown.back().second.w, menu->get_component<RectTransform>()->rect.w)
                << in_row[0]->name << " alone takes the whole row";
          continue;
        }
        shown.emplace_back(o.name, o.get_component<RectTransform>()->rect);
      }
      EXPECT_EQ(c.online, lobby.obj_server1->active_in_hierarchy());
      const render::Rect title = w.find("Canvas/Title")->get_component<RectTransform>()->rect;
      const render::Rect status = w.find("Canvas/txt_status")->get_component<RectTransform>()->rect;
      const float kGap = 8;
      for (size_t i = 0; i < shown.size(); ++i) {
        const auto& [name, r] = shown[i];
        EXPECT_GT(r.w, 0) << name;
        EXPECT_LE(r.y + r.h + kGap, title.y) << name << " reaches the title";
        EXPECT_GE(r.y, status.y + status.h) << name << " reaches the status line";
        for (size_t j = i + 1; j < shown.size(); ++j) {
          const auto& [other, q] = shown[j];
          const bool apart = r.x + r.w + kGap <= q.x || q.x + q.w + kGap <= r.x || r.y + r.h + kGap <= q.y ||
                             q.y + q.h + kGap <= r.y;
          EXPECT_TRUE(apart) << name << " and " << other << " are closer than " << kGap;
        }
      }
    }
  }
}

// The test match is a developer's tool: a player's lobby has no button for it.
TEST_F(Flow, TheTestMatchButtonShowsOnlyWithTheDeveloperSetting) {
  to_lobby();
  EXPECT_NE(click("Canvas/Menu/Row/BtnTest"), "");
  EXPECT_EQ(w.store().get_int("test"), 0);
  device().set_developer(true);
  to_lobby();
  EXPECT_EQ(click("Canvas/Menu/Row/BtnTest"), "");
  EXPECT_EQ(w.store().get_int("test"), 1);
}

TEST_F(Flow, AShopEntryClickBuysThroughTheUi) {
  Connect_Lobby& lobby = to_lobby();
  // Replaces the starting 700 gold so that the entry's price is covered.
  w.store().set_int("gold", 5000);
  // Children count from zero and line up with the kind numbers, so child 6 is the entry that sets
  // hero6.
  GameObject* entry = &lobby.contac_buyHero->transform().child(6)->game_object();
  std::string err;
  in_frame([&] { UiService::of(w).click(*entry, err); });  // entries share a name: by object
  EXPECT_EQ(err, "");
  EXPECT_EQ(w.store().get_int("hero6"), 1);
}

TEST_F(Flow, TheExitButtonsOfTheMatchReachTheRoomController) {
  for (const char* path : {"RoomCanvas/BtnExit", "RoomCanvas/panel_end/Box/BtnExitEnd"}) {
    to_match();
    // The end panel shows when the avatar dies; its button is the second way out.
    Transform* panel = w.find("RoomCanvas")->transform().find("panel_end");
    ASSERT_NE(panel, nullptr);
    // The search finds "panel_end" only in the second path, so the panel is hidden for BtnExit and
    // shown for BtnExitEnd.
    panel->game_object().set_active(std::string(path).find("panel_end") != std::string::npos);
    EXPECT_EQ(click(path), "") << path;
    run(2.2f);
    EXPECT_EQ(w.scene_name(), "room_name") << path;
    // The exit's video outlives the scene change. It is run to its end so that it does not cover
    // the button clicked in the next round.
    if (ads().showing()) run(6);
  }
}

}  // namespace
}  // namespace rb::testing

namespace rb::testing {
namespace {

// The browser app's buttons follow what the page offers, checked twice a second, and pass the
// player's press on to the page.
TEST_F(Flow, TheInstallAndUpdateButtonsShowWhatThePageOffers) {
  ads::PageBridge& page = ads::PageBridge::of(w);
  to_lobby();
  auto* app = w.find("Lobby")->get_component<Lobby_App>();
  ASSERT_NE(app, nullptr);
  GameObject* install = app->btnInstall.get();
  GameObject* update = app->btnUpdate.get();
  ASSERT_TRUE(install && update);
  EXPECT_FALSE(install->active_self()) << "nothing offered: no Install button";
  EXPECT_FALSE(update->active_self());
  const struct {
    const char* offers;
    bool install, update;
  } cases[] = {{"install", true, false}, {"update", false, true}, {"update install", true, true},
               {"installed updates", false, false}, {"", false, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.offers);
    page.host_answer("ringboundAppOffers", c.offers);
    run(0.6f);
    EXPECT_EQ(install->active_self(), c.install);
    EXPECT_EQ(update->active_self(), c.update);
  }
  page.host_answer("ringboundAppOffers", "install update");
  run(0.6f);
  EXPECT_EQ(click("Canvas/BtnInstall"), "");
  EXPECT_EQ(page.journal().back(), "ringboundInstall(install)");
  EXPECT_EQ(click("Canvas/BtnUpdate"), "");
  EXPECT_EQ(page.journal().back(), "ringboundUpdate(update)");
  // The page stops offering the prompt once shown: the next check hides its button.
  page.host_answer("ringboundAppOffers", "update");
  run(0.6f);
  EXPECT_FALSE(install->active_self());
  // A fresh lobby shows the offer on its first frame, not half a second later.
  to_lobby();
  app = w.find("Lobby")->get_component<Lobby_App>();
  EXPECT_TRUE(app->btnUpdate->active_self());
  EXPECT_FALSE(app->btnInstall->active_self());
}

}  // namespace
}  // namespace rb::testing
