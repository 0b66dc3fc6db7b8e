// The house-ad service and the hosted page, on a world driven by hand at 30 frames a second.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/ads/advertisement.h"
#include "platform/ads/page_bridge.h"
#include "platform/ui/ui_service.h"

using namespace rb;
using namespace rb::ads;

namespace {

// Fixed step length, so the simulated time depends on the number of steps and not on the speed of
// the machine.
constexpr float kDt = 1.0f / 30;

// Answers the page's call back, as the lobby does.
class PageListener : public Component {
 public:
  // The declared name lets the method be called by name; the tests never call it themselves and
  // only watch the counter.
  static void declare(Declare<PageListener>& d) { d.method("videocompleted", &PageListener::videocompleted); }
  void videocompleted() { ++calls; }
  int calls = 0;
};
RB_COMPONENT(PageListener)

struct Ads : ::testing::Test {
  World w;
  // Must follow `w`: members are initialised in declaration order, and the service is looked up in
  // that world.
  Advertisement& ads = Advertisement::of(w);
  std::vector<ShowResult> results;

  void SetUp() override {
    // The widget types have to be known before the overlay test builds its template from content.
    register_ui_types();
    ads.overlay_template = "";  // nothing on screen: the service alone
    ASSERT_TRUE(ads.initialize("1234567"));
  }
  ShowOptions record() {
    // Appends instead of overwriting, so a result delivered twice shows up as an extra element in
    // the comparisons.
    return ShowOptions{[this](ShowResult r) { results.push_back(r); }};
  }
  void run(float seconds) { w.run(seconds, kDt); }
};

TEST_F(Ads, ShipsHouseCreativesAndBothPlacements) {
  EXPECT_FALSE(ads.inventory().empty());
  EXPECT_TRUE(ads.is_ready("video"));
  EXPECT_TRUE(ads.is_ready("rewardedVideo"));
  EXPECT_FALSE(ads.is_ready("banner"));
}

// A damaged house-ad file: the bad entries are left out with one error line naming the first
// bad field; the good ones still show.
TEST(AdsContent, DamagedHouseAdsKeepTheGoodEntries) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("rb-houseads-" + std::to_string(::getpid()));
  fs::create_directories(root / "resources");
  std::ofstream(root / "project.json") << R"({"tags": [], "layers": {"0": "Default"}})";
  std::ofstream(root / "resources/HouseAds.json") << R"({"ads": [
    {"title": "kept", "line": "one", "sprite": "logo", "background": "#102030"},
    {"title": false, "line": "x"}, 7, {"title": "tinted", "background": "red"},
    {"title": "also kept"}]})";
  WorldOptions o;
  o.content = std::make_shared<Content>(root);
  World w(o);
  Advertisement& ads = Advertisement::of(w);
  EXPECT_TRUE(ads.initialize("1234567"));
  ASSERT_EQ(ads.inventory().size(), 2u);
  EXPECT_EQ(ads.inventory()[0].title, "kept");
  EXPECT_EQ(ads.inventory()[1].title, "also kept");
  ASSERT_EQ(w.log().lines().size(), 1u);
  EXPECT_NE(w.log().lines()[0].text.find("HouseAds.json: ads[1].title: expected a string"), std::string::npos)
      << w.log().lines()[0].text;
  fs::remove_all(root);
}

TEST_F(Ads, GameIdMustBeSevenDigits) {
  // Covers empty, one digit too few, one too many, a letter at the right length, and plain text. A
  // new world for each value keeps one attempt from affecting the next.
  for (const char* bad : {"", "123456", "12345678", "12a4567", "ringbound"}) {
    World other;
    Advertisement& a = Advertisement::of(other);
    EXPECT_FALSE(a.initialize(bad)) << bad;
    EXPECT_FALSE(a.is_initialized()) << bad;
  }
}

TEST_F(Ads, RewardedWatchedThroughIsFinishedOnceAtTheEnd) {
  ads.show("rewardedVideo", record());
  ASSERT_NE(ads.showing(), nullptr);
  EXPECT_TRUE(ads.showing()->closable());
  // Copied now because showing() turns null when the ad ends.
  float length = ads.showing()->placement.seconds;
  EXPECT_EQ(ads.showing()->countdown(), int(length));
  run(length - 1);
  EXPECT_TRUE(results.empty());
  // With the 15 s rewarded ad, 14 s have passed and one second is left, so there is no result yet.
  // The next 1.5 s overshoot the end by half a second, which absorbs rounding in the summed steps.
  EXPECT_EQ(ads.showing()->countdown(), 1);
  run(1.5f);
  EXPECT_EQ(results, std::vector<ShowResult>{ShowResult::Finished});
  EXPECT_EQ(ads.showing(), nullptr);
}

TEST_F(Ads, RewardedClosedEarlyIsSkipped) {
  ads.show("rewardedVideo", record());
  run(2);
  ads.close();
  EXPECT_TRUE(results.empty()) << "results arrive at the end of a frame, not inside close()";
  w.step(kDt);
  EXPECT_EQ(results, std::vector<ShowResult>{ShowResult::Skipped});
  EXPECT_TRUE(ads.is_ready("rewardedVideo")) << "the player may try again";
}

TEST_F(Ads, PlainVideoCannotBeClosedAndEndsByItself) {
  ads.show("video", record());
  EXPECT_FALSE(ads.showing()->closable());
  // The request is ignored for an ad that is not closable: it is still showing a second later.
  ads.close();
  run(1);
  ASSERT_NE(ads.showing(), nullptr);
  // Running the whole length again after that first second is certain to pass the end.
  run(ads.placements().front().seconds);
  EXPECT_EQ(ads.showing(), nullptr);
  EXPECT_EQ(results, std::vector<ShowResult>{ShowResult::Finished});
}

TEST_F(Ads, FailuresAreReportedOnTheNextFrame) {
  struct Case {
    const char* name;
    std::function<void(Advertisement&)> setup;
    const char* placement;
  };
  // In the last case the ad already on screen is started without a handler, so the recorded result
  // can only belong to the refused one.
  const Case cases[] = {
      {"no inventory", [](Advertisement& a) { a.set_inventory({}); }, "rewardedVideo"},
      {"unknown placement", [](Advertisement&) {}, "interstitial"},
      {"another ad on screen", [](Advertisement& a) { a.show("video"); }, "rewardedVideo"},
  };
  for (const Case& c : cases) {
    // Each case changes the service's state, by emptying the inventory or occupying the screen, so
    // it needs a world of its own.
    World cw;
    Advertisement& a = Advertisement::of(cw);
    a.overlay_template = "";
    a.initialize("7654321");
    c.setup(a);
    std::optional<ShowResult> got;
    a.show(c.placement, ShowOptions{[&](ShowResult r) { got = r; }});
    // The optional tells "not called yet" from any result: show() must return before the handler
    // runs, even when the failure is known at once.
    EXPECT_FALSE(got) << c.name;
    cw.step(kDt);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, ShowResult::Failed) << c.name;
  }
  World cold;
  std::optional<ShowResult> got;
  Advertisement::of(cold).show("video", ShowOptions{[&](ShowResult r) { got = r; }});
  cold.step(kDt);
  EXPECT_EQ(got, ShowResult::Failed) << "not initialised";
}

TEST_F(Ads, AHandlerMayShowTheNextAd) {
  // The finished ad has to be cleared before its handler runs; otherwise the second show() would
  // fail as another ad on screen. After 6 s the video is over and the 15 s rewarded ad is still
  // running.
  ads.show("video", ShowOptions{[this](ShowResult) { ads.show("rewardedVideo", record()); }});
  run(6);
  ASSERT_NE(ads.showing(), nullptr);
  EXPECT_EQ(ads.showing()->placement.id, "rewardedVideo");
}

TEST_F(Ads, AnAdOutlivesASceneLoad) {
  ads.show("video", record());
  // The running ad belongs to the service and not to the scene, so replacing the scene neither
  // ends it nor loses its handler.
  w.load_scene("loading");
  run(1);
  EXPECT_NE(ads.showing(), nullptr);
  run(5);
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(Ads, OverlayShowsTheCountdownAndItsButtonSkips) {
  ads.overlay_template = "HouseAd";
  ads.show("rewardedVideo", record());
  // Lets one frame pass before the overlay is looked up.
  w.step(kDt);
  GameObject* overlay = w.find("HouseAd");
  ASSERT_NE(overlay, nullptr);
  auto* panel = overlay->get_component<HouseAdPanel>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->countdown);
  GameObject* cd = panel->countdown.get();
  Json text;
  // Finds the shown text through the declared field named "text", so the test does not depend on
  // which component draws it.
  for (auto& c : cd->components())
    if (auto* f = c->type().field("text")) text = f->write(c.get());
  // One frame has already passed, leaving about 14.97 s, and the countdown rounds up to 15.
  EXPECT_EQ(text, "Reward in 15");
  panel->Close();
  w.step(kDt);
  EXPECT_EQ(results, std::vector<ShowResult>{ShowResult::Skipped});
  // The result comes in the first frame after closing; the overlay may take until the end of this
  // second one to disappear.
  w.step(kDt);
  EXPECT_EQ(w.find("HouseAd"), nullptr);
}

// Reuses the world, service and setup above under a separate suite name.
struct Page : Ads {};

TEST_F(Page, HostedAdinplayShowsAnAdThenCallsTheGameBack) {
  GameObject* lobby = w.create_object("Lobby");
  auto* listener = lobby->add_component<PageListener>();
  PageBridge& page = PageBridge::of(w);
  page.eval("adinplayAds()");
  // Switching video ads off does not stop the ad that eval() has just started, as the check on
  // showing() confirms.
  page.call("offVideoAds", "offVideo");
  EXPECT_FALSE(page.video_ads_on());
  ASSERT_NE(ads.showing(), nullptr);
  run(2);
  // The ad is still running after 2 s and over by 6 s, so the game is called back at its end and
  // not at its start.
  EXPECT_EQ(listener->calls, 0);
  run(4);
  EXPECT_EQ(listener->calls, 1);
  EXPECT_EQ(page.journal(), (std::vector<std::string>{"adinplayAds()", "offVideoAds(offVideo)"}));
}

TEST_F(Page, CallsBackEvenWithoutAnAd) {
  GameObject* lobby = w.create_object("Lobby");
  auto* listener = lobby->add_component<PageListener>();
  // With no inventory the ad fails, but the callback still comes a frame later, so a game waiting
  // for it is not left hanging.
  ads.set_inventory({});
  PageBridge::of(w).eval("adinplayAds()");
  w.step(kDt);
  EXPECT_EQ(listener->calls, 1);
}

TEST_F(Page, UnknownScriptsAndBadNamesChangeNothing) {
  PageBridge& page = PageBridge::of(w);
  page.call("onVideoAds", "onVideo");
  page.eval("alert(1)");
  // The text starts with a real function name, but brackets and a semicolon cannot be part of one.
  // The call is refused as a whole, so video ads stay on.
  page.call("offVideoAds);alert(1", "x");
  EXPECT_TRUE(page.video_ads_on());
  EXPECT_EQ(ads.showing(), nullptr);
  EXPECT_TRUE(w.log().contains("Page: refused to call 'offVideoAds);alert(1': not a function name"));
}

}  // namespace
