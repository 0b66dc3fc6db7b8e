#include "platform/ads/advertisement.h"

#include <cctype>
#include <cmath>

namespace rb::ads {

namespace {

// Writes a declared field of whichever component of `o` declares it ("text" of a label, "colour"
// of an image). The overlay's widgets are plain content; this keeps the service free of the
// widget library's headers.
bool set_field(GameObject* o, std::string_view field, const Json& value) {
  if (!o) return false;
  for (auto& c : o->components()) {
    if (const FieldInfo* f = c->type().field(field)) {
      LoadContext ctx;
      ctx.world = &o->world();
      std::string err;
      return f->read(c.get(), value, ctx, err);
    }
  }
  return false;
}

bool valid_game_id(std::string_view id) {
  if (id.size() != 7) return false;
  for (char ch : id)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

Json colour_json(const Color& c) { return Json::array({c.r, c.g, c.b, c.a}); }

}  // namespace

const char* result_name(ShowResult r) {
  switch (r) {
    case ShowResult::Failed: return "Failed";
    case ShowResult::Skipped: return "Skipped";
    case ShowResult::Finished: return "Finished";
  }
  return "?";
}

int Showing::countdown() const { return int(std::ceil(remaining() - 1e-4f)); }

Advertisement::Advertisement(World& w) : world_(w) {
  // A plain video between matches is short; the rewarded one is long enough to be worth a head
  // start, and the player may close it early at the price of the reward.
  placements_ = {{"video", false, 5.0f}, {"rewardedVideo", true, 15.0f}};
  // The overlay's component lives in this library; make sure its registration is linked in.
  register_component<HouseAdPanel>("HouseAdPanel");
}

Advertisement::~Advertisement() = default;

Advertisement& Advertisement::of(World& w) {
  if (auto* a = w.service<Advertisement>()) return *a;
  return w.add_service(std::make_unique<Advertisement>(w));
}

bool Advertisement::initialize(std::string_view game_id) {
  if (!valid_game_id(game_id)) {
    world_.log().error("Ads: game id '" + std::string(game_id) +
                       "' is not 7 decimal digits; set \"ads_game_id\" in the project settings");
    return false;
  }
  if (initialized_ && game_id == game_id_) return true;
  game_id_ = std::string(game_id);
  initialized_ = true;
  // The house inventory ships with the content; a build without it simply has no inventory.
  auto t = world_.content().load_template("HouseAds");
  std::vector<HouseAd> ads;
  // A damaged entry is left out with one error line naming it; the others still show.
  std::string first_error;
  auto bad = [&](const std::string& what) {
    if (first_error.empty()) first_error = t.value->file + ": " + what;
  };
  if (t && t.value->root.contains("ads") && t.value->root["ads"].is_array()) {
    const Json& list = t.value->root["ads"];
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& a = list[i];
      const std::string where = "ads[" + std::to_string(i) + "]";
      if (!a.is_object()) {
        bad(where + ": expected an object");
        continue;
      }
      HouseAd h;
      bool ok = true;
      for (auto [key, field] : {std::pair<const char*, std::string*>{"title", &h.title}, {"line", &h.line}, {"sprite", &h.sprite}}) {
        if (!a.contains(key)) continue;
        if (!a[key].is_string()) {
          bad(where + "." + key + ": expected a string");
          ok = false;
          break;
        }
        *field = a[key].get<std::string>();
      }
      if (ok && a.contains("background")) {
        LoadContext ctx;
        std::string err;
        if (!Codec<Color>::read(h.background, a["background"], ctx, err)) {
          bad(where + ".background: " + err);
          ok = false;
        }
      }
      if (ok) ads.push_back(std::move(h));
    }
  } else if (t) {
    bad("expected {\"ads\": [...]}");
  }
  if (!first_error.empty()) world_.log().error("Ads: " + first_error);
  inventory_ = std::move(ads);
  return true;
}

const Placement* Advertisement::placement(std::string_view id) const {
  for (auto& p : placements_)
    if (p.id == id) return &p;
  return nullptr;
}

bool Advertisement::is_ready(std::string_view id) const {
  return initialized_ && placement(id) && !inventory_.empty() && !showing_;
}

void Advertisement::fail(std::string_view id, ShowOptions& o, std::string_view why) {
  world_.log().warning("Ads: '" + std::string(id) + "' not shown: " + std::string(why));
  if (o.resultCallback) pending_.push_back({std::move(o.resultCallback), ShowResult::Failed});
}

void Advertisement::show(std::string_view id, ShowOptions options) {
  const Placement* p = placement(id);
  if (!initialized_) return fail(id, options, "the service is not initialised");
  if (!p) return fail(id, options, "no such placement");
  if (showing_) return fail(id, options, "another ad is on screen");
  if (inventory_.empty()) return fail(id, options, "no ad in the inventory");
  Showing s;
  s.placement = *p;
  s.ad = inventory_[next_ad_++ % inventory_.size()];
  showing_ = std::move(s);
  showing_options_ = std::move(options);
  open_overlay();
}

void Advertisement::close() {
  if (!showing_) return;
  if (!showing_->placement.rewarded) return;  // plain ads run to their end
  finish(showing_->remaining() > 0 ? ShowResult::Skipped : ShowResult::Finished);
}

void Advertisement::finish(ShowResult r) {
  if (!showing_) return;
  if (showing_options_.resultCallback) pending_.push_back({std::move(showing_options_.resultCallback), r});
  showing_options_ = {};
  showing_.reset();
  close_overlay();
}

void Advertisement::frame_end() {
  if (showing_) {
    showing_->elapsed += world_.delta_time();
    if (showing_->remaining() <= 0) finish(ShowResult::Finished);
  }
  // Results go out after the frame's own work; a handler may show another ad or load a scene.
  if (pending_.empty()) return;
  std::vector<Pending> due;
  due.swap(pending_);
  for (auto& d : due) d.fn(d.result);
}

void Advertisement::open_overlay() {
  if (overlay_template.empty() || !world_.content().load_template(overlay_template)) return;
  GameObject* o = world_.instantiate(overlay_template, Vec3(0, 0, 0), Quat(1, 0, 0, 0));
  if (!o) return;
  world_.dont_destroy_on_load(o);
  overlay_ = o;
  if (auto* panel = o->get_component<HouseAdPanel>()) panel->refresh();
}

void Advertisement::close_overlay() {
  if (GameObject* o = overlay_.get()) world_.destroy(o);
  overlay_.reset();
}

void HouseAdPanel::refresh() {
  const Showing* s = Advertisement::of(game_object().world()).showing();
  if (!s) return;
  if (shown_countdown_ < 0) {
    set_field(title.get(), "text", s->ad.title);
    set_field(line.get(), "text", s->ad.line);
    if (!s->ad.sprite.empty()) set_field(picture.get(), "sprite", s->ad.sprite);
    set_field(backdrop.get(), "color", colour_json(s->ad.background));
    if (GameObject* b = close_button.get()) b->set_active(s->closable());
  }
  int n = s->countdown();
  if (n != shown_countdown_) {
    shown_countdown_ = n;
    set_field(countdown.get(), "text", s->closable() ? "Reward in " + std::to_string(n) : "Closes in " + std::to_string(n));
  }
}

void HouseAdPanel::Close() { Advertisement::of(game_object().world()).close(); }

}  // namespace rb::ads
