// A recording component and a world on the test content, shared by the engine tests.
#pragma once

#include <string>
#include <vector>

#include "platform/core/world.h"

namespace rbtest {

// The static inside an inline function is one object for the whole program, so entries survive
// from test to test until someone clears them.
inline std::vector<std::string>& journal() {
  static std::vector<std::string> j;
  return j;
}

// Writes "<label>.<callback>" into the journal for every engine callback.
class Recorder : public rb::Component {
 public:
  // Stands in the journal until a test sets another label. Awake and enable already run inside
  // add_component, so on an active object they are logged as "r.awake" and "r.enable".
  std::string label = "r";
  float speed = 0;
  rb::Ref<rb::GameObject> target;
  int ticks = 0;

  // These names are what templates and by-name calls refer to; renaming one breaks the content and
  // the lookups in the tests.
  static void declare(rb::Declare<Recorder>& d) {
    d.field("label", &Recorder::label)
        .field("speed", &Recorder::speed)
        .field("target", &Recorder::target)
        .field("ticks", &Recorder::ticks)
        .method("Tick", &Recorder::Tick);
  }
  void Tick() {
    ++ticks;
    note("Tick");
  }
  void note(const std::string& what) { journal().push_back(label + "." + what); }
  void awake() override { note("awake"); }
  void on_enable() override { note("enable"); }
  void on_disable() override { note("disable"); }
  void start() override { note("start"); }
  void update() override { note("update"); }
  void late_update() override { note("late"); }
  void on_destroy() override { note("destroy"); }
  void on_application_pause(bool p) override { note(p ? "pause" : "resume"); }
};

// Loaded on first use and then shared by the worlds built from test_options().
inline std::shared_ptr<rb::Content> test_content() {
  static auto c = std::make_shared<rb::Content>(TEST_CONTENT_DIR);
  return c;
}

inline rb::WorldOptions test_options(uint64_t seed = 1) {
  rb::WorldOptions o;
  o.content = test_content();
  o.seed = seed;
  return o;
}

}  // namespace rbtest
