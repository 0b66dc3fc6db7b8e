// The advertising service: placements shown by name, with one result for the rewarded kind.
//
// Its provider is built in: house ads, our own full-screen creatives (content/resources/HouseAds)
// with a countdown. A placement is either plain ("video": it runs its countdown and closes itself)
// or rewarded ("rewardedVideo": the player may close it early, which is a skip; watched to the end
// it is finished). With no creatives, an unknown placement, an ad already on screen or a service
// not initialised with a valid game id, a show fails cleanly.
//
// Results always reach the caller on the main thread at the end of a frame (never inside show()),
// so a handler may load a scene or show another ad. The service belongs to the world, not to a
// scene: an ad asked for when a match room is left stays on screen over the lobby that follows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/world.h"

namespace rb::ads {

enum class ShowResult { Failed, Skipped, Finished };
const char* result_name(ShowResult r);

struct ShowOptions {
  std::function<void(ShowResult)> resultCallback;  // may be empty: the outcome is not observed
};

// One house creative.
struct HouseAd {
  std::string title;   // the big line
  std::string line;    // the small line under it
  std::string sprite;  // art atlas frame shown in the middle ("" for none)
  Color background{0.12f, 0.14f, 0.22f, 1};
};

struct Placement {
  std::string id;
  bool rewarded = false;  // closable early (a skip); reports finished only when watched through
  float seconds = 5;      // countdown length
};

// What is on screen now, for the overlay and for tests.
struct Showing {
  Placement placement;
  HouseAd ad;
  float elapsed = 0;  // seconds
  float remaining() const { return placement.seconds > elapsed ? placement.seconds - elapsed : 0; }
  // The countdown as the overlay prints it: whole seconds, rounded up.
  int countdown() const;
  bool closable() const { return placement.rewarded; }
};

class Advertisement : public Service {
 public:
  explicit Advertisement(World& w);
  ~Advertisement() override;
  static Advertisement& of(World& w);  // created on first use
  static Advertisement& get() { return of(world()); }

  // The game id is the game's identifier at the service: 7 decimal digits. Any other value
  // leaves the service uninitialised (one error line) and every show fails.
  bool initialize(std::string_view game_id);
  bool is_initialized() const { return initialized_; }
  const std::string& game_id() const { return game_id_; }

  // Could show now: initialised, the placement known, a creative available and nothing on screen.
  bool is_ready(std::string_view placement) const;
  void show(std::string_view placement, ShowOptions options = {});
  // The player's close button. Closing a rewarded ad before its end is a skip; a plain ad cannot
  // be closed and runs to its end.
  void close();

  const Showing* showing() const { return showing_ ? &*showing_ : nullptr; }
  const std::vector<Placement>& placements() const { return placements_; }
  // Creatives; loaded from content when the service initialises, replaceable (tests, no inventory).
  void set_inventory(std::vector<HouseAd> ads) { inventory_ = std::move(ads); }
  const std::vector<HouseAd>& inventory() const { return inventory_; }

  // Resource path of the overlay template; "" shows ads without anything on screen (headless).
  std::string overlay_template = "HouseAd";

  void frame_end() override;

 private:
  const Placement* placement(std::string_view id) const;
  void fail(std::string_view placement, ShowOptions& o, std::string_view why);
  void finish(ShowResult r);
  void open_overlay();
  void close_overlay();

  World& world_;
  bool initialized_ = false;
  std::string game_id_;
  std::vector<Placement> placements_;
  std::vector<HouseAd> inventory_;
  size_t next_ad_ = 0;
  std::optional<Showing> showing_;
  ShowOptions showing_options_;
  Ref<GameObject> overlay_;
  struct Pending {
    std::function<void(ShowResult)> fn;
    ShowResult result;
  };
  std::vector<Pending> pending_;
};

// The overlay's own component: prints the countdown and the creative into the overlay's texts and
// closes the ad from its button ("Close", bound in the template).
class HouseAdPanel : public Component {
 public:
  static void declare(Declare<HouseAdPanel>& d) {
    d.field("title", &HouseAdPanel::title)
        .field("line", &HouseAdPanel::line)
        .field("countdown", &HouseAdPanel::countdown)
        .field("close_button", &HouseAdPanel::close_button)
        .field("picture", &HouseAdPanel::picture)
        .field("backdrop", &HouseAdPanel::backdrop)
        .method("Close", &HouseAdPanel::Close);
  }
  Ref<GameObject> title, line, countdown, close_button, picture, backdrop;

  void update() override { refresh(); }
  void refresh();
  void Close();

 private:
  int shown_countdown_ = -1;
};

}  // namespace rb::ads
