// What the UI service's files share: a component lookup and the reading of a text alignment.
// Internal to platform/ui; nothing outside includes it.
#pragma once

#include <string>

#include "platform/ui/ui_service.h"

namespace rb::ui_detail {

template <class T>
inline T* comp(const GameObject& o) {
  return o.get_component<T>();
}

inline void split_alignment(const std::string& a, int& v, int& h) {
  v = a.rfind("upper", 0) == 0 ? 2 : a.rfind("lower", 0) == 0 ? 0 : 1;
  h = a.find("left") != std::string::npos ? 0 : a.find("right") != std::string::npos ? 2 : 1;
}

}  // namespace rb::ui_detail
