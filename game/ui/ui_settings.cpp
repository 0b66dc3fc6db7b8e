#include "game/ui/ui_settings.h"

#include <cmath>
#include <cstdio>

namespace rb {

namespace {
const char* on_off(bool on) { return on ? "ON" : "OFF"; }
}  // namespace

void UI_Settings::start() {
  settings = GameSettings::read(world().store());
  // The sliders report while dragged; each step is saved (a store write is cheap and durable).
  auto hook = [this](Ref<Slider>& s, int GameSettings::*field, float scale) {
    if (Slider* sl = s.get())
      sl->on_value_changed.push_back([this, field, scale](float v) {
        const int n = static_cast<int>(std::lround(v * scale));
        if (settings.*field == n) return;
        settings.*field = n;
        change();
      });
  };
  hook(sound, &GameSettings::sound, 100);
  hook(music, &GameSettings::music, 100);
  hook(render_scale, &GameSettings::render_scale, 100);
  if (GameObject* p = panel.get()) p->set_active(false);
  if (GameObject* c = confirm.get()) c->set_active(false);
  if (GameObject* b = btn_reset.get()) b->set_active(allow_reset);
  refresh();
}

void UI_Settings::update() {
  Text* l = fps_label.get();
  if (!l) return;
  l->game_object().set_active(settings.show_fps);
  if (!settings.show_fps) return;
  // Frames counted over half a second of engine time (the frame's own clock).
  fps_time_ += world().delta_time();
  ++fps_frames_;
  if (fps_time_ >= 0.5) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f FPS", fps_frames_ / fps_time_);
    l->text = buf;
    fps_time_ = 0;
    fps_frames_ = 0;
  }
}

void UI_Settings::refresh() {
  if (Slider* s = sound.get()) s->value = static_cast<float>(settings.sound) / 100.0f;
  if (Slider* s = music.get()) s->value = static_cast<float>(settings.music) / 100.0f;
  if (Slider* s = render_scale.get()) s->value = static_cast<float>(settings.render_scale) / 100.0f;
  if (Text* t = txt_mute.get()) t->text = settings.muted ? "OFF" : "ON";
  if (Text* t = txt_outline.get()) t->text = on_off(settings.outline);
  if (Text* t = txt_fps.get()) t->text = on_off(settings.show_fps);
  if (Text* t = txt_scale.get()) t->text = std::to_string(settings.render_scale) + "%";
  if (Image* i = img_mute.get()) i->sprite = settings.muted ? "icon_muted" : "icon_sound";
}

void UI_Settings::change() {
  settings.write(world().store());
  settings.apply(world());
  refresh();
}

void UI_Settings::Open() {
  settings = GameSettings::read(world().store());
  refresh();
  if (GameObject* p = panel.get()) p->set_active(true);
}

void UI_Settings::Close() {
  CancelReset();
  if (GameObject* p = panel.get()) p->set_active(false);
}

void UI_Settings::ToggleMute() {
  settings.muted = !settings.muted;
  change();
}

void UI_Settings::ToggleOutline() {
  settings.outline = !settings.outline;
  change();
}

void UI_Settings::ToggleFps() {
  settings.show_fps = !settings.show_fps;
  change();
}

void UI_Settings::AskReset() {
  if (!allow_reset) return;
  if (GameObject* c = confirm.get()) c->set_active(true);
}

void UI_Settings::CancelReset() {
  if (GameObject* c = confirm.get()) c->set_active(false);
}

void UI_Settings::ConfirmReset() {
  GameObject* c = confirm.get();
  if (!allow_reset || !c || !c->active_self()) return;  // only from the confirmation
  SettingsStore& store = world().store();
  const GameSettings keep = GameSettings::read(store);
  store.delete_all();
  keep.write(store);
  world().log().info("Settings: the player's progress was reset");
  world().load_scene("loading");
}

RB_COMPONENT(UI_Settings)

}  // namespace rb
