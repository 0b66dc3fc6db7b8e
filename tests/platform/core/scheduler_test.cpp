/*
 * Drives delayed calls and coroutines through fixed world steps and checks in which frame each one
 * runs. The fixture's first step leaves the clock at 0.1, so delays count from there. Delayed
 * calls are observed through Recorder's tick count or the shared journal, and coroutines through
 * the steps that Sequencer stores with their world time.
 */
#include <gtest/gtest.h>

#include "fixture.h"

using namespace rb;
using rbtest::journal;
using rbtest::Recorder;

namespace {

// A sequence that writes a step number before and after each wait.
class Sequencer : public Component {
 public:
  static void declare(Declare<Sequencer>&) {}
  std::vector<std::pair<int, double>> steps;
  // Read once, after the first wait, so a test may set it after the coroutine has started.
  bool deactivate_self = false;
  Co Run() {
    steps.push_back({0, world().time()});
    co_await wait_seconds(0.3f);
    steps.push_back({1, world().time()});
    // The body runs on from here to its next co_await; deactivation does not cut it off in
    // mid-step.
    if (deactivate_self) game_object().set_active(false);
    co_await wait_seconds(0.3f);
    steps.push_back({2, world().time()});
    co_await next_frame();
    steps.push_back({3, world().time()});
  }
};

struct Scheduling : ::testing::Test {
  World w{rbtest::test_options()};
  Recorder* r = nullptr;
  void SetUp() override {
    // The journal is shared between tests, so entries of an earlier one must go before the new
    // Recorder writes.
    journal().clear();
    r = w.create_object("r")->add_component<Recorder>();
    w.step(0.1f);  // started
  }
};

}  // namespace

RB_COMPONENT(Sequencer)

TEST_F(Scheduling, DelayedCallsRunOnceTheirTimeHasCome) {
  r->invoke("Tick", 0.25f);
  EXPECT_TRUE(r->is_invoking("Tick"));
  // The call is due at 0.35, so the frames at 0.2 and 0.3 come too early.
  w.step(0.1f);
  w.step(0.1f);
  EXPECT_EQ(r->ticks, 0);
  w.step(0.1f);  // t = 0.4 >= 0.1 + 0.25
  EXPECT_EQ(r->ticks, 1);
  EXPECT_FALSE(r->is_invoking("Tick"));
}

TEST_F(Scheduling, RepeatingCallsKeepTheirPeriodUntilCancelled) {
  r->invoke_repeating("Tick", 0.0f, 0.5f);
  w.run(2.0f, 0.1f);  // fires at 0.1, 0.6, 1.1, 1.6, 2.1 (the last step lands at 2.1)
  EXPECT_EQ(r->ticks, 5);
  r->cancel_invoke("Tick");
  // Without a name, is_invoking asks about every pending call of the component.
  EXPECT_FALSE(r->is_invoking());
  w.run(2.0f, 0.1f);
  EXPECT_EQ(r->ticks, 5);
}

TEST_F(Scheduling, UnknownMethodNamesAreRefusedWithALogLine) {
  r->invoke("NoSuchMethod", 0.1f);
  EXPECT_FALSE(r->is_invoking());
  EXPECT_EQ(w.log().lines().back().level, LogLevel::error);
  EXPECT_NE(w.log().lines().back().text.find("NoSuchMethod"), std::string::npos);
}

TEST_F(Scheduling, DelayedCallsDieWithTheirComponent) {
  r->invoke_repeating("Tick", 0.1f, 0.1f);
  Ref<Recorder> h(r);
  w.destroy(&r->game_object());
  w.step(0.1f);  // due calls of this frame still run; the object goes at its end
  EXPECT_FALSE(h);
  // Counted in the journal because r dangles once the object is gone.
  size_t ticks = std::count(journal().begin(), journal().end(), "r.Tick");
  w.run(1.0f, 0.1f);
  EXPECT_EQ(std::count(journal().begin(), journal().end(), "r.Tick"), long(ticks));
}

TEST_F(Scheduling, DelayedCallsOnAnInactiveObjectStillRun) {
  r->invoke("Tick", 0.1f);
  r->game_object().set_active(false);
  w.run(0.3f, 0.1f);
  EXPECT_EQ(r->ticks, 1);
}

TEST_F(Scheduling, SequenceRunsItsFirstStepAtOnceThenWaits) {
  auto* s = w.create_object("s")->add_component<Sequencer>();
  const float dt = 0.05f;
  s->start_coroutine(s->Run());
  ASSERT_EQ(s->steps.size(), 1u) << "the first step runs inside start_coroutine";
  // Each later step comes in the first frame at or after its wait's end, never before.
  for (size_t step = 1; step <= 2; ++step) {
    double since = s->steps.back().second;
    while (s->steps.size() == step) w.step(dt);
    // Waits are measured from the previous step's frame: with 0.05 frames, a 0.3 wait must end
    // within 0.3 to 0.35, give or take rounding.
    double waited = s->steps[step].second - since;
    EXPECT_GE(waited, 0.3 - 1e-6) << "step " << step;
    EXPECT_LT(waited, 0.3 + dt + 1e-6) << "step " << step;
  }
  w.step(dt);
  ASSERT_EQ(s->steps.size(), 4u) << "next_frame resumes one frame later";
  EXPECT_EQ(w.scheduler().running_coroutines(), 0u);
}

TEST_F(Scheduling, SequenceEndsWithItsObjectOrItsDeactivation) {
  struct Case {
    const char* name;
    std::function<void(World&, Sequencer&)> end;
  } cases[] = {
      {"destroyed", [](World& w, Sequencer& s) { w.destroy(&s.game_object()); }},
      {"deactivated", [](World&, Sequencer& s) { s.game_object().set_active(false); }},
      {"deactivated by its own step", [](World&, Sequencer& s) { s.deactivate_self = true; }},
  };
  for (auto& c : cases) {
    auto* s = w.create_object(c.name)->add_component<Sequencer>();
    s->start_coroutine(s->Run());
    // Step 0 is already recorded by now, since start_coroutine ran it.
    c.end(w, *s);
    w.run(1.0f, 0.05f);
    EXPECT_EQ(w.scheduler().running_coroutines(), 0u) << c.name;
    if (std::string(c.name) == "deactivated by its own step") {
      // Steps 0 and 1 are recorded; the wait after the deactivation never resumes, so step 2 is
      // missing.
      EXPECT_EQ(s->steps.size(), 2u);
      // Reactivating does not bring the sequence back.
      s->game_object().set_active(true);
      w.run(1.0f, 0.05f);
      EXPECT_EQ(s->steps.size(), 2u);
    }
  }
}
