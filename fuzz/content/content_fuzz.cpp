// Feeds bytes to the template builder as the text of a template and places it in a world.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/world.h"

namespace {
class FuzzProbe : public rb::Component {
 public:
  // The fields cover a number of each sort, text, a list and an object reference, so fuzzed JSON
  // can be aimed at differently shaped values.
  int n = 0;
  float f = 0;
  std::string s;
  std::vector<rb::Vec3> points;
  rb::Ref<rb::GameObject> other;
  static void declare(rb::Declare<FuzzProbe>& d) {
    d.field("n", &FuzzProbe::n).field("f", &FuzzProbe::f).field("s", &FuzzProbe::s).field("points", &FuzzProbe::points)
        .field("other", &FuzzProbe::other);
  }
};
}  // namespace
namespace rb {
RB_COMPONENT(FuzzProbe)
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and shared by later ones; the world is new each time, so no objects
  // carry over.
  static auto content = std::make_shared<rb::Content>("/nonexistent");
  // With exceptions turned off, malformed text yields a discarded value, which the next check
  // drops.
  rb::Json j = rb::Json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  rb::WorldOptions o;
  o.content = content;
  rb::World w(o);
  rb::Template t;
  t.path = "fuzz";
  t.file = "fuzz.json";
  t.root = j;
  w.instantiate(t, {0, 0, 0}, rb::Quat(1, 0, 0, 0));
  w.step(0.1f);
  return 0;
}
