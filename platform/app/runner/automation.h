// The automation protocol: one JSON command per line in, one JSON answer per line out.
//
//   {"cmd":"step","frames":10}          -> {"ok":true,"time":0.33,"frame":10}
//   {"cmd":"find","tag":"Player"}       -> {"ok":true,"objects":[{"id":..,"name":..,...}]}
//   anything malformed                  -> {"ok":false,"error":"..."}
//
// Tests, benchmarks, QA and operators drive the game through it, so its commands and answers are
// kept stable and listed in the README. Subsystems with commands of their own (the network state,
// clicks on drawn UI, screenshots) register them here.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/world.h"

namespace rb {

struct AutomationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Automation {
 public:
  using Handler = std::function<Json(const Json& cmd, World& w)>;  // throws AutomationError

  Automation(World& w, float dt);
  // Answers one line. Never throws; every failure is an {"ok":false,...} answer.
  std::string handle(const std::string& line);
  Json handle(const Json& cmd);
  void add_command(const std::string& name, Handler h) { commands_[name] = std::move(h); }
  bool quit_requested() const { return quit_; }

  // The object description of `find` answers.
  static Json describe(GameObject& go);
  // The object named by "id" or "path" in a command.
  static GameObject& target(const Json& cmd, World& w);

 private:
  World& world_;
  float dt_;
  bool quit_ = false;
  std::map<std::string, Handler> commands_;
};

}  // namespace rb
