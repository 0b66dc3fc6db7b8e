#include "platform/app/runner/app.h"

#include "platform/core/build_info.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "platform/app/runner/device.h"
#include "platform/app/runner/file_settings_store.h"
#include "platform/app/sdl/headless_backend.h"
#include "platform/app/sdl/sdl_backend.h"
#include "platform/prefs/prefs_store.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

#include "platform/app/web/web_backend.h"
#include "platform/app/web/web_settings_store.h"
#endif

namespace rb {

namespace {

// Every event reaches the Input and then the app's own hook, one event after the other, so that
// typed text and key presses keep their order however many come in one frame.
void feed_input(World& w, const std::vector<app::InputEvent>& events, app::Backend& b, const AppHooks& hooks) {
  using T = app::InputEvent::Type;
  std::vector<Touch> touches = w.input().touches();
  std::erase_if(touches, [](const Touch& t) { return t.phase == Touch::ended; });
  for (auto& t : touches) t.phase = Touch::stationary;
  for (const auto& e : events) {
    if (hooks.on_event) hooks.on_event(w, e);
    // A mouse event the OS made up from a touch is already a touch.
    bool mouse = e.type == T::mouse_move || e.type == T::mouse_down || e.type == T::mouse_up;
    if (mouse && e.from_touch) continue;
    switch (e.type) {
      case T::key_down:
        if (!e.repeat) w.input().set_key(e.key, true);
        else w.input().repeat_key(e.key);  // a held key typing again (Backspace in a name)
        break;
      case T::key_up: w.input().set_key(e.key, false); break;
      case T::mouse_move: w.input().set_mouse(e.position); break;
      case T::mouse_down:
        w.input().set_mouse(e.position);
        w.input().set_mouse_button(e.button, true);
        break;
      case T::mouse_up:
        w.input().set_mouse(e.position);
        w.input().set_mouse_button(e.button, false);
        break;
      case T::touch_down: touches.push_back(Touch{e.finger, e.position, Touch::began}); break;
      case T::touch_move:
        for (auto& t : touches)
          if (t.id == e.finger) t.position = e.position, t.phase = Touch::moved;
        break;
      case T::touch_up:
        for (auto& t : touches)
          if (t.id == e.finger) t.position = e.position, t.phase = Touch::ended;
        break;
      case T::quit: b.request_quit(); break;
      case T::pause: w.send_application_pause(true); break;
      case T::resume: w.send_application_pause(false); break;
      default: break;
    }
  }
  w.input().set_touches(std::move(touches));
}

#ifdef __EMSCRIPTEN__
// The browser owns the loop: one call per animation frame, after run_app has returned to it.
struct WebLoop {
  std::unique_ptr<app::Backend> backend;
  std::unique_ptr<World> world;
  AppHooks hooks;
  std::vector<app::InputEvent> events;
  std::unique_ptr<Automation> automation;  // only for a page opened with ?automation
  std::string answer;
};
WebLoop* g_loop = nullptr;

void web_step(WebLoop& l);

void web_frame(void* arg) {
  auto& l = *static_cast<WebLoop*>(arg);
  auto& b = static_cast<app::WebBackend&>(*l.backend);
  if (!b.frame_due(b.now())) return;
  web_step(l);
}

void web_step(WebLoop& l) {
  auto& b = static_cast<app::WebBackend&>(*l.backend);
  l.events.clear();
  b.poll_events(l.events);
  feed_input(*l.world, l.events, b, l.hooks);
  const double real = b.pace();
  l.world->step(float(std::min(real, 0.1)));
}
#endif

}  // namespace

int run_app(int argc, char** argv, const AppHooks& hooks) {
  AppOptions o;
  CLI::App cli{"Ringbound: a real-time arena game. Without flags it opens the game window."};
  cli.add_flag("--headless", o.headless, "run without a window (null renderer)");
  cli.add_option("--script", o.script, "automation: JSON commands from FILE, or - for standard input");
  cli.add_option("--data-dir", o.data_dir, "folder of the saved settings store");
  cli.add_option("--seed", o.seed, "random seed (0: from the clock)");
  cli.add_option("--dt", o.dt, "fixed frame step in seconds for headless and scripted runs")->check(CLI::Range(0.001, 1.0));
  cli.add_option("--platform", o.platform, "platform the game believes it runs on")
      ->check(CLI::IsMember({"android", "ios", "web", "desktop"}));
  cli.add_option("--internet", o.internet, "internet reachability override")->check(CLI::IsMember({"on", "off"}));
  cli.add_option("--name-server", o.name_server, "room service name server, ws://host:port or wss://host:port");
  cli.add_option("--tls-ca", o.tls_ca, "wss://: also trust the certificates in this PEM file (a private CA)")
      ->check(CLI::ExistingFile);
  cli.add_option("--accounts", o.accounts, "account backend, http://host:port");
  cli.add_option("--scene", o.scene, "first scene instead of the loading scene");
  cli.add_flag("--log", o.log, "echo log lines to standard error");
  cli.add_option("--width", o.width, "window width")->check(CLI::Range(160, 16384));
  cli.add_option("--height", o.height, "window height")->check(CLI::Range(120, 16384));
  cli.add_flag("--fullscreen", o.fullscreen, "start fullscreen");
  cli.add_flag("--window", o.window, "with --script: run in a real window (for screenshots)");
  cli.add_flag("--developer", o.developer, "developer tools in the game: the lobby's test match button");
  cli.add_option("--audio", o.audio, "sound output: system (the default with a window) or none (the default headless)")
      ->check(CLI::IsMember({"system", "none"}));
  cli.set_version_flag("--version", ringbound::version_line("ringbound"));
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  if (!o.script.empty() && !o.window) o.headless = true;

  std::unique_ptr<app::Backend> backend;
#ifdef __EMSCRIPTEN__
  backend = std::make_unique<app::WebBackend>();
#else
  if (o.headless) backend = std::make_unique<app::HeadlessBackend>();
  else backend = std::make_unique<app::SdlBackend>();
#endif
  app::BackendConfig cfg;
  cfg.width = o.width;
  cfg.height = o.height;
  cfg.fullscreen = o.fullscreen;
  std::string err;
  if (!backend->open(cfg, &err)) {
    std::fprintf(stderr, "ringbound: cannot open the window: %s\n(use --headless to run without one)\n", err.c_str());
    return 1;
  }
  if (!o.platform.empty()) {
    app::Platform p;
    if (app::parse_platform(o.platform, p)) backend->set_platform(p);
  }
  if (!o.internet.empty()) backend->set_internet_override(o.internet == "on" ? 1 : 0);

  WorldOptions wo;
  wo.seed = o.seed ? o.seed : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  static World* wp = nullptr;  // the store may warn after run_app has returned (web)
  auto warn = [](std::string_view line) {
    if (wp) wp->log().warning(line);
    else std::fprintf(stderr, "[warning] %.*s\n", int(line.size()), line.data());
  };
#ifdef __EMSCRIPTEN__
  auto web_store = std::make_shared<WebSettingsStore>(warn);
  wo.store = web_store;
#else
  std::filesystem::path prefs_file =
      o.data_dir.empty() ? prefs::default_prefs_path() : prefs::prefs_file_in(o.data_dir);
  wo.store = std::make_shared<FileSettingsStore>(prefs_file, warn);
#endif
  auto world_owner = std::make_unique<World>(std::move(wo));
  World& world = *world_owner;
  wp = &world;
#ifdef __EMSCRIPTEN__
  web_store->check_storage();  // a page without usable storage says so in the game's log
#endif
  world.log().echo = o.log || (o.headless && o.script.empty());
  world.log().info("content: " + world.content().root().string());  // which install this run reads
  Device::of(world).attach(backend.get());
  Device::of(world).set_developer(o.developer);
  if (hooks.setup_world) hooks.setup_world(world, o, *backend);

  std::string first = o.scene.empty() ? hooks.first_scene : o.scene;
  if (!world.load_scene(first)) {
    std::fprintf(stderr, "ringbound: cannot load the first scene '%s'\n", first.c_str());
    for (auto& l : world.log().lines()) std::fprintf(stderr, "  %s\n", l.text.c_str());
    return 1;
  }

  std::vector<app::InputEvent> events;
#ifdef __EMSCRIPTEN__
  // Never returns: the stack is given back to the browser, everything the loop needs is on the heap.
  auto* loop = new WebLoop{std::move(backend), std::move(world_owner), hooks, {}, nullptr, {}};
  g_loop = loop;
  // Between frames the page calls in (its ads, typed text): the device's one world is current.
  new World::Scope(*loop->world);
  if (EM_ASM_INT({ return new URLSearchParams(location.search).has("automation") ? 1 : 0; })) {
    loop->automation = std::make_unique<Automation>(*loop->world, o.dt);
    if (hooks.add_commands) hooks.add_commands(*loop->automation, *loop->world, *loop->backend);
  }
  static_cast<app::WebBackend&>(*loop->backend).run_frame_now = [loop] { web_step(*loop); };
  loop->backend->pace();
  emscripten_set_main_loop_arg(web_frame, loop, 0, 1);
  return 0;
#endif
  if (!o.script.empty()) {
    Automation automation(world, o.dt);
    if (hooks.add_commands) hooks.add_commands(automation, world, *backend);
    std::ifstream file;
    std::istream* in = &std::cin;
    if (o.script != "-") {
      file.open(o.script);
      if (!file) {
        std::fprintf(stderr, "ringbound: cannot read script '%s'\n", o.script.c_str());
        return 1;
      }
      in = &file;
    }
    std::string line;
    while (!automation.quit_requested() && !Device::of(world).quit_requested() && std::getline(*in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      events.clear();
      backend->poll_events(events);
      feed_input(world, events, *backend, hooks);
      std::cout << automation.handle(line) << "\n" << std::flush;
    }
    return 0;
  }

  // Real-time loop.
  backend->pace();
  while (!backend->quit_requested() && !Device::of(world).quit_requested()) {
    events.clear();
    backend->poll_events(events);
    feed_input(world, events, *backend, hooks);
    float dt = o.headless ? o.dt : 0;
    if (o.headless) {
      world.step(dt);
      std::this_thread::sleep_for(std::chrono::duration<double>(o.dt));
    } else {
      double real = backend->pace();
      world.step(float(std::min(real, 0.1)));
      backend->present();
    }
  }
  return 0;
}

}  // namespace rb

#ifdef __EMSCRIPTEN__
// Browser tests drive the running game with the automation commands (the page must be opened with
// ?automation; otherwise every command is refused). The clock is the browser's: "step" and "run"
// advance the world beyond real time, everything else reads or acts on the live game.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ringbound_automation(const char* line) {
  if (!rb::g_loop || !rb::g_loop->automation) return R"({"ok":false,"error":"automation is off on this page"})";
  rb::World::Scope scope(*rb::g_loop->world);
  rb::g_loop->answer = rb::g_loop->automation->handle(std::string(line ? line : ""));
  return rb::g_loop->answer.c_str();
}
#endif
