// ringbound: the game. The app runner owns the process; this file wires the game's services into
// each new world and adds the automation commands that need them.
#include "game/account/account_link.h"
#include "game/audio/game_sound.h"
#include "game/ui/ui_commands.h"
#include "platform/app/runner/app.h"
#include "platform/app/sdl/world_link.h"
#include "platform/net/network.h"
#include "platform/net/online/online_session.h"
#include "platform/render/system/render_service.h"

namespace {

using namespace rb;

Json net_state(World& w) {
  auto& n = net::Network::of(w);
  Json players = Json::array();
  for (const net::Player* p : n.players())
    players.push_back(Json{{"id", p->id}, {"name", p->nick_name}, {"master", p->is_master}, {"local", p->is_local},
                           {"score", p->score()}});
  const net::Player* m = n.master_client();
  return Json{{"state", n.state_name()}, {"offline", n.offline_mode()}, {"connected", n.connected()},
              {"in_room", n.in_room()}, {"room", n.room_name()}, {"players", players},
              {"master_client", m ? Json(m->id) : Json(nullptr)}};
}

}  // namespace

int main(int argc, char** argv) {
  AppHooks hooks;
  hooks.first_scene = "loading";
  hooks.setup_world = [](World& w, const AppOptions& o, app::Backend& b) {
    app::connect_world(w, b);
    // Sound: the system's output in a window and in the browser; headless runs are silent unless asked.
    SoundRules::of(w).set_render_scale = [&b](float s) { b.set_render_scale(s); };
    open_game_audio(w, o.audio.empty() ? !o.headless : o.audio == "system");
    // The account backend: the build setting "accounts_url", unless the command line names one.
    if (!o.accounts.empty()) AccountLink::set_default_address(o.accounts);
    // The room service: the build setting, unless the command line names another.
    auto& net = net::Network::of(w);
    std::string name_server = o.name_server;
    if (name_server.empty()) {
      auto it = w.project().settings.find("name_server");
      if (it != w.project().settings.end() && it->second.is_string()) name_server = it->second.get<std::string>();
    }
    net::OnlineOptions online{name_server, nullptr};
#ifndef __EMSCRIPTEN__
    if (!o.tls_ca.empty())
      online.make_transport = [ca = o.tls_ca] {
        ringbound::net::TransportOptions t;
        t.ca_file = ca;
        return ringbound::net::make_native_transport(t);
      };
#endif
    if (!name_server.empty()) net.attach_session(net::make_online_session(net, std::move(online)));
  };
  hooks.on_event = [](World& w, const app::InputEvent& e) { app::forward_to_ui(w, e); };
  hooks.add_commands = [](Automation& a, World&, [[maybe_unused]] app::Backend& b) {
    register_ui_commands(a);
    a.add_command("net", [](const Json&, World& w) { return net_state(w); });
    // The world's sound: the device (the browser's audio context state), levels, voices, music.
    a.add_command("audio", [](const Json&, World& w) {
      auto& au = AudioService::of(w);
      const auto& st = au.stats();
      return Json{{"device", au.device() ? au.device()->state() : "none"}, {"muted", au.muted()},
                  {"sound_volume", au.sound_volume()}, {"music_volume", au.music_volume()}, {"music", au.music()},
                  {"plays", st.plays}, {"started", st.started}, {"dropped", st.dropped}, {"active", au.active_clips()}};
    });
    // The last frame's drawing: draw calls, instances, triangles, camera passes. A headless world
    // draws nothing unless asked, so the first call there switches the counting on.
    a.add_command("stats", [](const Json&, World& w) {
      auto& rs = RenderService::of(w);
      rs.set_headless_stats(true);
      const auto& st = rs.last_stats();
      return Json{{"draw_calls", st.draw_calls}, {"instances", st.instances}, {"triangles", st.triangles},
                  {"camera_renders", st.camera_renders}};
    });
#ifdef __EMSCRIPTEN__
    // Benchmarks: draw the frames to the null renderer ("null") or to the page's canvas ("screen"),
    // to tell the browser's simulation from its drawing.
    a.add_command("draw_to", [&b](const Json& c, World& w) {
      static std::unique_ptr<render::Renderer> null_renderer;
      const std::string to = c.value("to", "");
      if (to == "null") {
        if (!null_renderer) null_renderer = render::make_null_renderer();
        RenderService::of(w).attach(null_renderer.get(), [&b] { return b.drawable_size(); });
      } else if (to == "screen") {
        RenderService::of(w).attach(&b.renderer(), [&b] { return b.drawable_size(); });
      } else {
        throw AutomationError("\"to\" must be \"null\" or \"screen\"");
      }
      return Json{{"to", to}};
    });
#endif
    a.add_command("screenshot", [](const Json& c, World& w) {
      if (!c.contains("path") || !c["path"].is_string()) throw AutomationError("missing \"path\"");
      std::string err;
      if (!app::screenshot(w, c["path"].get<std::string>(), err)) throw AutomationError(err);
      return Json{{"path", c["path"]}};
    });
  };
  return run_app(argc, argv, hooks);
}
