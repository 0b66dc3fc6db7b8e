// The game's process: command line, backend, the device's world and the frame loop.
//
// Windowed: real time, one world step per displayed frame. Headless without a script: real time
// at the fixed step, for servers and `make run` before a window. Headless with --script: the
// automation drives the clock, nothing advances between commands.
#pragma once

#include <functional>
#include <string>

#include "platform/app/runner/automation.h"
#include "platform/app/sdl/backend.h"
#include "platform/core/world.h"

namespace rb {

struct AppOptions {
  bool headless = false;
  std::string script;      // file, or "-" for standard input
  std::string data_dir;    // where the saved store lives (default: the user's data folder)
  uint64_t seed = 0;       // 0: from the clock
  float dt = 1.0f / 30;    // fixed step of scripted and headless runs, seconds
  std::string platform;    // android, ios, web, desktop
  std::string internet;    // on, off
  std::string name_server; // ws://host:port of the room service
  std::string tls_ca;      // PEM certificates trusted beside the system's for wss:// (a private CA, tests)
  std::string accounts;    // http://host:port of the account backend
  std::string scene;       // first scene (default: the loading scene)
  bool log = false;        // echo log lines to standard error
  int width = 1280, height = 720;
  bool fullscreen = false;
  bool window = false;     // a scripted run in a real window (screenshots)
  bool developer = false;  // developer tools in the game (the lobby's test match)
  std::string audio;       // system, none; default: system in a window and the browser, none headless
};

// Hooks the game fills: services for a new world, automation commands, the drawing of a frame.
struct AppHooks {
  std::function<void(World&, const AppOptions&, app::Backend&)> setup_world;
  std::function<void(Automation&, World&, app::Backend&)> add_commands;
  // Every backend event of a frame, after Input has seen it (typed text for the UI, say).
  std::function<void(World&, const app::InputEvent&)> on_event;
  std::string first_scene = "loading";
};

// Parses the command line and runs the app; returns the process exit code.
int run_app(int argc, char** argv, const AppHooks& hooks);

}  // namespace rb
