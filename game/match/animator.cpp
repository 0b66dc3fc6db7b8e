/*
 * Flags sit in a vector found by linear search; writing an unknown name appends it, so a name is
 * stored once.
 */
#include "game/match/animator.h"

namespace rb {

void Animator::awake() {
  // A flag set true before awake stays true.
  for (const std::string& b : bools)
    if (!GetBool(b)) SetBool(b, false);
}

void Animator::SetBool(std::string_view name, bool value) {
  for (Param& p : params_)
    if (p.name == name) {
      p.value = value;
      return;
    }
  params_.push_back({std::string(name), value});
}

bool Animator::GetBool(std::string_view name) const {
  for (const Param& p : params_)
    if (p.name == name) return p.value;
  return false;
}

RB_COMPONENT(Animator)

}  // namespace rb
