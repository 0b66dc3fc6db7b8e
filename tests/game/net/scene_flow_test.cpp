// The scene graph's offline paths, from app start through the lobby, a match and back.
#include "flow_fixture.h"

#include "game/net/scr_rm_start.h"
#include "game/render/gold_celebration.h"
#include "game/match/scr_amm.h"
#include "game/ui/btn_hero.h"

#include <algorithm>

namespace rb::testing {
// The fixture header is included by several test sources, while this line for its FrameHook stands
// in just one of them.
RB_COMPONENT(FrameHook)
namespace {

TEST_F(Flow, AppStartWaitsThreeSecondsThenPassesTheStartSceneIntoTheOfflineLobby) {
  ASSERT_TRUE(w.load_scene("loading"));
  // The two runs bracket the three seconds: still loading after 2.9, past the wait after 3.1. Two
  // more frames carry it through the start scene.
  run(2.9f);
  EXPECT_EQ(w.scene_name(), "loading");
  run(0.2f);
  frames(2);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_TRUE(net().offline_mode());
  EXPECT_EQ(w.store().get_int("ads"), 0);
}

TEST_F(Flow, TheStartSceneAlwaysEndsInTheOfflineLobby) {
  // Switched off beforehand, so the offline mode seen at the end must come from the start scene.
  net().set_offline_mode(false);
  ASSERT_TRUE(w.load_scene("room_start"));
  frames(2);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_TRUE(net().offline_mode());
}

TEST_F(Flow, PlayOnDesktopShowsThePageAdAndOnlyItsCallBackLoadsTheMatch) {
  Connect_Lobby& lobby = to_lobby();
  lobby.Btn_Play();
  EXPECT_EQ(w.store().get_int("ads"), 0);
  auto& page = ads::PageBridge::of(w);
  // Guards the index below: size() is unsigned, and subtracting 2 from a shorter journal would
  // wrap around.
  ASSERT_GE(page.journal().size(), 2u);
  EXPECT_EQ(page.journal()[page.journal().size() - 2], "adinplayAds()");
  EXPECT_EQ(page.journal().back(), "offVideoAds(offVideo)");
  ASSERT_NE(ads().showing(), nullptr);
  // After two seconds the ad is still up and the lobby must stay. Four more outlast it, and its
  // call back then loads the match.
  run(2);
  EXPECT_EQ(w.scene_name(), "room_name");
  run(4);
  frames(2);
  EXPECT_EQ(w.scene_name(), "room_game");
  EXPECT_TRUE(net().in_room());
  EXPECT_EQ(net().local_player()->nick_name, w.store().get_string("name"));
}

TEST_F(Flow, PlayOnAndroidLoadsTheMatchAtOnceAndTheAvatarExistsAfterItsFirstFrame) {
  ConnectAndJoinRandom& room = to_match();
  (void)room;
  // The direct path stores 1 here, where the path through the page ad stores 0.
  EXPECT_EQ(w.store().get_int("ads"), 1);
  EXPECT_TRUE(net().offline_mode());
  EXPECT_TRUE(net().in_room());
  EXPECT_EQ(net().room_name(), "room");
  // The match replaces the 200 seconds set by the lobby with a much shorter limit.
  EXPECT_FLOAT_EQ(net().background_timeout(), 5.0f);
  GameObject* avatar = local_avatar();
  ASSERT_NE(avatar, nullptr);
  Vec3 p = avatar->transform().position();
  // The cast drops any fraction, so a whole coordinate such as -37 equals itself, while -37.5
  // would be compared with -37 and fail.
  EXPECT_EQ(p.x, float(int(p.x)));
  EXPECT_GE(p.x, -200.f);
  EXPECT_LT(p.y, 200.f);
}

// The flag travels from the lobby to the match through the store, and the next lobby resets it, so
// it holds for one match only.
TEST_F(Flow, TestModeStartsTheAvatarAtTheOriginAndTheNextLobbyClearsIt) {
  to_lobby();
  Connect_Lobby::In()->Test_GameALl();
  EXPECT_EQ(w.store().get_int("test"), 1);
  device().set_platform(Platform::android);
  Connect_Lobby::In()->Btn_Play();
  frames(2);
  GameObject* avatar = local_avatar();
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->transform().position(), Vec3(0, 0, 0));
  // Waits out the first second, in which the match holds messages back, before the exit is
  // pressed.
  run(1.2f);
  ConnectAndJoinRandom::In()->Btn_Exit();
  run(2.2f);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_EQ(w.store().get_int("test"), 0);
}

// A whole offline match as a player meets it: lobby, Play, a fight with the bots, a kill, the
// avatar's death, and the lobby again. Nothing on the way may log an error.
TEST_F(Flow, AWholeOfflineMatchLogsNoError) {
  to_lobby();
  device().set_platform(Platform::android);
  EXPECT_EQ(click("Canvas/Menu/BtnPlay"), "");
  frames(2);
  ASSERT_EQ(w.scene_name(), "room_game");
  run(12);  // the bots come and recruit
  GameObject* me = local_avatar();
  ASSERT_NE(me, nullptr);
  auto bullet = [&](GameObject* shooter, GameObject& target, float atk) {
    GameObject* b = w.instantiate("Amm/Basic", target.transform().position(), Quat(1, 0, 0, 0));
    ASSERT_NE(b, nullptr);
    auto* amm = b->get_component<ScrAmm>();
    amm->atk = atk;
    amm->hp = 1000;
    amm->player_ref = shooter;
  };
  std::vector<GameObject*> bots;
  for (GameObject* o : w.find_all_with_tag("Player"))
    if (o->get_component("AI_Control")) bots.push_back(o);
  ASSERT_GE(bots.size(), 2u);
  bullet(me, *bots[0], 100000);  // a kill
  run(1);
  bullet(bots[1], *me, 100000);  // and a death
  run(1);
  EXPECT_EQ(local_avatar(), nullptr);
  run(45);
  for (int i = 0; i < 10 && w.scene_name() != "room_name"; ++i) frames(1);
  frames(4);  // no room service: the online lobby falls back through the start scene
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_NE(Connect_Lobby::In(), nullptr);
  for (const LogLine& l : w.log().lines()) EXPECT_NE(l.level, LogLevel::error) << l.text;
}

TEST_F(Flow, ExitClearsTheOfflineRoomShowsTheVideoAndReturnsToTheOfflineLobbyTwoSecondsLater) {
  ConnectAndJoinRandom& room = to_match();
  // Without something to clear, the zero expected after the exit would prove nothing.
  ASSERT_GT(networked_objects(), 0);
  room.Btn_Exit();
  w.step(kDt);
  EXPECT_EQ(networked_objects(), 0);
  EXPECT_TRUE(w.log().contains("OnLeftRoom"));
  ASSERT_NE(ads().showing(), nullptr);
  EXPECT_EQ(ads().showing()->placement.id, "video");
  // With the single frame before it this comes to about 1.83 seconds, just short of the two-second
  // return; the next 0.3 goes past it.
  run(1.8f);
  EXPECT_EQ(w.scene_name(), "room_game");
  run(0.3f);
  frames(1);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_TRUE(net().offline_mode()) << "the exit keeps offline mode";
  EXPECT_NE(ads().showing(), nullptr) << "the ad stays over the lobby until its end";
}

// The match setup holds the room's messages for its first second; the news of one's own leaving
// is not one of them, so an early exit reaches the lobby as quickly as a late one.
TEST_F(Flow, AnExitInTheFirstSecondReachesTheLobbyTwoSecondsLater) {
  to_lobby();
  device().set_platform(Platform::android);
  Connect_Lobby::In()->Btn_Play();
  frames(2);
  ASSERT_EQ(w.scene_name(), "room_game");
  ASSERT_FALSE(net().message_queue_running()) << "the setup's hold is on";
  ConnectAndJoinRandom::In()->Btn_Exit();
  frames(1);
  EXPECT_TRUE(w.log().contains("OnLeftRoom"));
  run(2.1f);
  EXPECT_EQ(w.scene_name(), "room_name");
}

TEST_F(Flow, ExitPaysTheScoreShownByTheHeroBar) {
  ConnectAndJoinRandom& room = to_match();
  std::string shown = ConnectAndJoinRandom::score_label();
  EXPECT_TRUE(gold::parse_score(shown)) << "the score label reads as a number from the start: '" << shown << "'";
  UI_Hero* bar = UI_Hero::In();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->txt_score);
  // The payout is read from this label, so writing the text is enough to set the score. 1234 pays
  // 123, the fraction dropped, and 700 becomes 823.
  bar->txt_score->text = "1234";
  room.Btn_Exit();
  EXPECT_EQ(w.store().get_int("gold"), 700 + 123);
  w.step(kDt);
  room.Btn_Exit();  // pressed again while the lobby is on its way
  EXPECT_EQ(w.store().get_int("gold"), 700 + 123) << "one match pays once";
  run(2.2f);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_EQ(Connect_Lobby::In()->txt_gold->text, "823G");
}

// The lobby comes up under the exit video; the fireworks for the match's gold wait until the
// video is gone, or nobody would see them.
TEST_F(Flow, TheGoldFireworksOfAnExitWaitUntilTheExitVideoHasClosed) {
  ConnectAndJoinRandom& room = to_match();
  ASSERT_NE(UI_Hero::In(), nullptr);
  UI_Hero::In()->txt_score->text = "1234";
  room.Btn_Exit();
  run(2.2f);
  frames(1);
  ASSERT_EQ(w.scene_name(), "room_name");
  auto all = w.find_components("GoldCelebration");
  ASSERT_EQ(all.size(), 1u);
  auto* fireworks = static_cast<GoldCelebration*>(all[0]);
  ASSERT_NE(ads().showing(), nullptr) << "the exit video is still over the lobby";
  for (int f = 0; f < 300 && ads().showing(); ++f) {
    ASSERT_FALSE(fireworks->celebrating()) << "fireworks under the video, " << f << " frames into the lobby";
    w.step(kDt);
  }
  ASSERT_EQ(ads().showing(), nullptr);
  frames(2);
  EXPECT_TRUE(fireworks->celebrating()) << "the gold the match paid is celebrated once the video is gone";
}

TEST_F(Flow, ARewardedVideoGivesTheNextMatchItsHeadStartOnce) {
  Connect_Lobby& lobby = to_lobby();
  lobby.TEST_Reward();
  run(ads().showing()->placement.seconds + 0.1f);
  // The reward waits in the store until a match takes it, so the step from lobby to match needs no
  // other link between the two.
  ASSERT_EQ(w.store().get_int("reward"), 1);
  device().set_platform(Platform::android);
  Connect_Lobby::In()->Btn_Play();
  frames(3);
  GameObject* avatar = local_avatar();
  ASSERT_NE(avatar, nullptr);
  Component* pc = avatar->get_component("Player_Control");
  ASSERT_NE(pc, nullptr);
  // The field is read by name through the type's description, so this test needs no header of the
  // avatar's class.
  EXPECT_EQ(pc->type().field("player_box")->write(pc), 500);
  EXPECT_EQ(w.store().get_int("reward"), 0) << "taken by this match";
}

TEST_F(Flow, AKindBoughtInTheShopIsOfferedInTheNextMatchsBar) {
  // Returns the kinds in the bar's order, or an empty list when the scene has no bar.
  auto bar_kinds = [this] {
    std::vector<int> kinds;
    if (UI_Hero* bar = UI_Hero::In())
      for (BtnHero* b : bar->buttons()) kinds.push_back(b->idd);
    return kinds;
  };
  to_match();
  std::vector<int> before = bar_kinds();
  // Kind 7 must be missing at first, or finding it after the purchase would say nothing.
  EXPECT_EQ(std::count(before.begin(), before.end(), 7), 0);
  ConnectAndJoinRandom::In()->Btn_Exit();
  run(2.2f);
  ASSERT_EQ(w.scene_name(), "room_name");
  w.store().set_int("gold", 5000);
  Connect_Lobby::In()->BuyHero(7);
  ASSERT_EQ(w.store().get_int("hero7"), 1);
  run(5.5f);  // the video ad of the last exit is over
  device().set_platform(Platform::android);
  Connect_Lobby::In()->Btn_Play();
  frames(3);
  std::vector<int> after = bar_kinds();
  EXPECT_EQ(std::count(after.begin(), after.end(), 7), 1);
  // One more entry than before: the purchase added its kind and pushed none of the others out.
  EXPECT_EQ(after.size(), before.size() + 1);
}

TEST_F(Flow, DeathDisconnectEndsOfflineModeAndTheNextLobbyTriesOnline) {
  ConnectAndJoinRandom& room = to_match();
  // The method is looked up by this string, so it has to match the spelling of the method's name
  // exactly.
  room.invoke("exitgmae", 45.0f);  // as the avatar's death schedules it
  run(44.9f);
  EXPECT_EQ(w.scene_name(), "room_game");
  // Steps at most ten frames, a third of a second, across the 45-second mark and stops at the
  // scene change. The mode is thus checked before the new lobby's first frame starts to connect.
  for (int i = 0; i < 10 && w.scene_name() == "room_game"; ++i) w.step(kDt);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_FALSE(net().offline_mode());
  w.step(kDt);  // the lobby's first frame
  Connect_Lobby* lobby = Connect_Lobby::In();
  ASSERT_NE(lobby, nullptr);
  EXPECT_TRUE(lobby->ConnectInUpdate);
  EXPECT_TRUE(lobby->panel_connecting->active_self()) << "online: the connecting panel shows";
  EXPECT_TRUE(lobby->obj_server1->active_self()) << "online: the region choice shows";
  // No room service in this build: the connect fails as a dropped connection, which leads
  // through the start scene back to the offline lobby.
  frames(4);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_TRUE(net().offline_mode());
}

TEST_F(Flow, ADisconnectWithoutInternetGoesToTheStartScene) {
  ConnectAndJoinRandom& room = to_match();
  // The internet goes only once the match is running, so the disconnect itself has to choose the
  // start scene over the lobby.
  device().set_internet(false);
  room.exitgmae();
  w.step(kDt);
  // The start scene passes on to the offline lobby on its first frame.
  EXPECT_TRUE(w.scene_name() == "room_start" || w.scene_name() == "room_name") << w.scene_name();
  frames(2);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_TRUE(net().offline_mode());
}

TEST_F(Flow, PausingAloneInTheRoomOnlyWritesTheLogLine) {
  ConnectAndJoinRandom& room = to_match();
  (void)room;
  w.send_application_pause(true);
  w.send_application_pause(false);
  // One line for the pause and one for the resume. With nobody else in the room, the role of
  // master client stays here.
  EXPECT_EQ(w.log().count("Pause"), 2u);
  EXPECT_TRUE(net().is_master_client());
}

TEST_F(Flow, ARegionChangeWithoutInternetGoesToTheStartScene) {
  to_lobby();
  device().set_internet(false);
  // Inside a frame the load waits for the frame's end, so the start scene can be seen before its
  // own first frame passes on to the lobby.
  in_frame([&] { Connect_Lobby::In()->dropboxSV->select(1); });
  EXPECT_EQ(w.store().get_string("server"), "us");
  EXPECT_EQ(w.scene_name(), "room_start");
  w.step(kDt);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_TRUE(net().offline_mode());
}

TEST_F(Flow, ConnectFailureIsLoggedWithItsCause) {
  ConnectAndJoinRandom& room = to_match();
  // Calls the handler directly with a cause. It only writes the log line; the running match is not
  // left.
  room.on_failed_to_connect(net::DisconnectCause::ServerTimeout);
  EXPECT_TRUE(w.log().contains("Cause: ServerTimeout"));
  EXPECT_EQ(w.scene_name(), "room_game");
}

// Holds the start scene still so that its buttons can be pressed. `start` belongs to the scene and
// must not be used once another scene is loaded.
struct StartScene : Flow {
  Scr_RM_Start* start = nullptr;
  void SetUp() override {
    // The base set-up comes first because it registers the render and UI types that the scene's
    // content needs.
    Flow::SetUp();
    ASSERT_TRUE(w.load_scene("room_start"));
    GameObject* o = w.find("Start");
    ASSERT_NE(o, nullptr);
    start = o->get_component<Scr_RM_Start>();
    ASSERT_NE(start, nullptr);
    // Keep the scene: its first frame would pass on to the lobby before a button could be pressed.
    start->set_enabled(false);
    start->panel_not_net->set_active(false);
  }
};

// The presses come at 0 and 1.0 seconds, the checks at 1.9 and 2.1. If the second press restarted
// the wait, the panel would still show at 2.1.
TEST_F(StartScene, OnlineWithoutInternetShowsThePanelForTwoSeconds) {
  device().set_internet(false);
  start->Btn_Online();
  EXPECT_TRUE(start->panel_not_net->active_self());
  run(1.0f);
  start->Btn_Online();  // a second press within the two seconds
  run(0.9f);
  EXPECT_TRUE(start->panel_not_net->active_self());
  run(0.2f);
  EXPECT_FALSE(start->panel_not_net->active_self()) << "two seconds after the first press";
  EXPECT_EQ(w.scene_name(), "room_start");
}

TEST_F(StartScene, OnlineWithInternetLeavesOfflineModeForTheLobby) {
  // Turned on first so that the press has an offline mode to leave.
  net().set_offline_mode(true);
  start->Btn_Online();
  EXPECT_FALSE(net().offline_mode());
  w.step(kDt);
  EXPECT_EQ(w.scene_name(), "room_name");
}

// Two presses are needed. The first finds a connection and only ends it, staying in the scene; the
// second finds none, enters offline mode and loads the lobby.
TEST_F(StartScene, OfflineWhileConnectedOnlyDisconnects) {
  net().set_offline_mode(true);  // offline counts as connected
  start->Btn_Offline();
  EXPECT_FALSE(net().offline_mode());
  w.step(kDt);
  EXPECT_EQ(w.scene_name(), "room_start");
  start->Btn_Offline();
  EXPECT_TRUE(net().offline_mode());
  w.step(kDt);
  EXPECT_EQ(w.scene_name(), "room_name");
}

}  // namespace
}  // namespace rb::testing
