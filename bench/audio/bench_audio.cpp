// What sound costs a full room: eight player avatars with 18 heroes each, the bot cap of bots
// with full armies, 200 boxes and every gun firing (the room of bench_match), with the game's
// sounds on a device mixing at 44.1 kHz, against the same room muted, in one run.
//
//   main thread: one frame of the room with sound (the game's plays: a bullet's shot, hits, the
//                voice pool, panning) against the same room muted, stepped in turns
//   mixing:      the device's mixing of one frame's sound (a loopback device mixes on the calling
//                thread; with a sound card OpenAL Soft does this on its own thread, never the frame's)
//
// Printed: the main thread's audio cost per frame as a share of the muted full-room frame and of
// the game's 33 ms frame (goal: at most 2 % of the frame), and the mixing per frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "game/audio/game_sound.h"
#include "platform/audio/audio_components.h"
#include "game/data/scr_game_data.h"
#include "game/match/ai_control.h"
#include "game/match/control_amm.h"
#include "game/match/control_map.h"
#include "game/match/hero_control.h"
#include "game/match/player_control.h"
#include "platform/net/network.h"

using namespace rb;

namespace {

constexpr float kDt = 1.0f / 30;
constexpr int kRate = 44100;
constexpr int kFrameSamples = kRate / 30;

struct Room {
  World w;
  World::Scope scope{w};
  std::vector<Player_Control*> players;
  std::vector<AI_Control*> bots;
  std::shared_ptr<audio::Device> device;
  std::vector<int16_t> mix = std::vector<int16_t>(2 * kFrameSamples);

  static WorldOptions options() {
    WorldOptions o;
    o.seed = 99;
    return o;
  }
  explicit Room(bool muted) : w(options()) {
    GameSettings g;
    g.sound = 100;
    g.music = 60;
    g.muted = muted;
    g.write(w.store());
    SoundRules::of(w);
    std::string err;
    device = audio::Device::open_loopback(kRate, err);
    if (!device) std::fprintf(stderr, "no loopback device: %s\n", err.c_str());
    AudioService::of(w).attach(device);
    AudioService::of(w).play_music("music_match", 0.1f);

    net::Network& net = net::Network::of(w);
    net.set_offline_mode(true);
    net.create_room("room");
    w.create_object("AmmMap")->tag = "AmmMap";
    w.create_object("ControlAmm")->add_component<Control_Amm>()->layer = {"Obstacle"};
    w.create_object("ControlMap")->add_component<Control_Map>()->maxAI_Offline = 8;
    w.create_object("Listener")->add_component<AudioListener>();
    Scr_GameData* data = Scr_GameData::In(w);
    const int kinds = int(data->hero_data.size());
    auto army = [&](GameObject& owner, int first_kind) {
      const int id = owner.get_component<net::NetworkView>()->view_id();
      for (int k = 0; k < 18; ++k) {
        const std::string path = "Hero/" + data->hero_data[size_t((first_kind + k) % kinds)].objHero.name();
        GameObject* h = net.instantiate(path, Vec3(500, 500, 0), Quat(1, 0, 0, 0), 0, net::Values::array({id}));
        h->get_component<Hero_Control>()->hero_hp = 1e12f;
      }
    };
    for (int i = 0; i < 8; ++i) {
      const float a = float(i) * 6.2831853f / 8;
      GameObject* o = net.instantiate("Player", Vec3(30 * std::cos(a), 30 * std::sin(a), 0), Quat(1, 0, 0, 0));
      auto* p = o->get_component<Player_Control>();
      p->player_hp = p->player_hpmax = 1e12f;
      players.push_back(p);
      army(*o, i);
    }
    for (int i = 0; i < 8; ++i) {
      const float a = (float(i) + 0.5f) * 6.2831853f / 8;
      GameObject* o = net.instantiate_room_object("AI001", Vec3(45 * std::cos(a), 45 * std::sin(a), 0), Quat(1, 0, 0, 0),
                                                  0, net::Values::array({"gust" + std::to_string(100 + i)}));
      auto* b = o->get_component<AI_Control>();
      b->player_hp = 1e12f;
      b->player_speed = 0;
      bots.push_back(b);
      army(*o, i + 3);
    }
    w.input().set_key("Space", true);
    for (int i = 0; i < 20; ++i) step(), listen();
    for (auto* p : players) {
      const Vec3 at = p->transform().position();
      p->angel_move = angle_deg(-Vec2(at.x, at.y));
    }
    for (int i = 0; i < 200 && w.find_all_with_tag("Box").size() < 200; ++i) {
      Random& r = w.random();
      w.instantiate("Box", Vec3(float(r.range(-60, 60)), float(r.range(-60, 60)), 0), Quat(1, 0, 0, 0));
    }
    for (int i = 0; i < 90; ++i) step(), listen();
  }
  void step() {
    for (auto* b : bots) {
      b->lock_tranform = &players[size_t(&b - &bots[0]) % players.size()]->game_object();
      b->move_tranform = b->transform().position();
    }
    w.step(kDt);
  }
  void listen() {
    if (device) device->render(mix.data(), kFrameSamples);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// The two rooms step in turns, frame by frame, so the machine's other load falls on both alike.
int main() {
  Room sound(false), muted(true);
  const uint64_t plays0 = AudioService::of(sound.w).stats().plays;
  std::vector<double> t_sound, t_muted, t_mix;
  using clock = std::chrono::steady_clock;
  auto us = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
  constexpr int kFrames = 900;
  for (int f = 0; f < kFrames; ++f) {
    {
      World::Scope s(sound.w);
      const auto t0 = clock::now();
      sound.step();
      const auto t1 = clock::now();
      sound.listen();
      const auto t2 = clock::now();
      t_sound.push_back(us(t0, t1));
      t_mix.push_back(us(t1, t2));
    }
    {
      World::Scope s(muted.w);
      const auto t0 = clock::now();
      muted.step();
      t_muted.push_back(us(t0, clock::now()));
      muted.listen();
    }
  }
  const auto& st = AudioService::of(sound.w).stats();
  const double frame_us = 1e6 / 30, a = median(t_sound), b = median(t_muted), m = median(t_mix);
  std::printf("full room, %d frames in turns: %.1f plays per frame (%.0f%% got a voice), %d voices playing, %zu bullets\n",
              kFrames, double(st.plays - plays0) / kFrames, 100.0 * double(st.started) / double(std::max<uint64_t>(st.plays, 1)),
              st.active, sound.w.find_all_with_tag("Amm").size());
  std::printf("main thread (median frame): %.1f us with sound, %.1f us muted: sound costs %.1f us = %.2f%% of the muted "
              "full-room frame, %.3f%% of a 33 ms frame (goal <= 2%%)\n",
              a, b, a - b, 100.0 * (a - b) / b, 100.0 * (a - b) / frame_us);
  std::printf("mixing (median frame of sound at 44.1 kHz): %.1f us = %.2f%% of one core, on the device's own thread\n", m,
              100.0 * m / frame_us);
  return 0;
}
