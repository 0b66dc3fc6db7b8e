// A small animator: named bool parameters that game code sets and reads. The avatar's attack flag
// "a_Atk" lives here; its heroes read it to decide when to fire, and the avatar's state stream
// carries it to remote copies. Parameters not listed in the template read false until first set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/world.h"

namespace rb {

class Animator : public Component {
 public:
  // Names of the bool parameters the template declares (all start false).
  std::vector<std::string> bools;

  static void declare(Declare<Animator>& d) { d.field("bools", &Animator::bools); }

  void awake() override;
  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;

 private:
  struct Param {
    std::string name;
    bool value = false;
  };
  // A handful of parameters at most: a linear scan beats any map here.
  std::vector<Param> params_;
};

}  // namespace rb
