/*
 * Pins down when the engine calls components and when changes to the world take effect. Recorders
 * write their callbacks into the shared journal, and the tests compare it with the exact expected
 * order after stepping the world by hand. Three small components act from inside update: one
 * creates objects, one destroys an object and one loads a scene. They show that such changes made
 * in mid-frame are completed later, at the frame's end or in the next frame.
 */
#include <gtest/gtest.h>

#include "fixture.h"

using namespace rb;
using rbtest::journal;
using rbtest::Recorder;

namespace {

struct Lifecycle : ::testing::Test {
  World w{rbtest::test_options()};
  void SetUp() override { journal().clear(); }
  Recorder* make(const std::string& label, Transform* parent = nullptr) {
    GameObject* go = w.create_object(label, parent);
    auto* r = go->add_component<Recorder>();
    r->label = label;
    // Drops the awake and enable entries, so tests that use make() begin with a clean journal and
    // see "start" first.
    journal().clear();
    return r;
  }
};

// Creates objects from inside its update, the way a spawner does.
class Spawner : public Component {
 public:
  static void declare(Declare<Spawner>&) {}
  int spawned = 0;
  void update() override {
    // The counter is 0 only in the first update, so the two objects are created once.
    if (spawned++) return;
    for (const char* n : {"s1", "s2"}) {
      GameObject* go = world().create_object(n);
      go->add_component<Recorder>()->label = n;
    }
  }
};

// Destroys its target in update and checks it is still a child until the frame ends.
class Killer : public Component {
 public:
  static void declare(Declare<Killer>&) {}
  Ref<GameObject> victim;
  bool still_child = false;
  void update() override {
    // The handle empties once the object is gone, so later updates do nothing.
    if (!victim) return;
    // Fetched before the destroy call, so the check does not depend on what that call does to the
    // link.
    Transform* parent = victim->transform().parent();
    world().destroy(victim.get());
    // True only if the parent still has exactly one child and the handle is still valid, so this
    // suits a parent with a single child.
    still_child = parent && parent->child_count() == 1 && bool(victim);
  }
};

// Asks for a scene load from inside its update.
class Loader : public Component {
 public:
  static void declare(Declare<Loader>&) {}
  std::string scene;
  std::string scene_during_frame;
  void update() override {
    if (scene.empty()) return;
    world().load_scene(scene);
    // Read straight after the request: it must still be the old name, because the load waits for
    // the end of the frame.
    scene_during_frame = world().scene_name();
    // The loader can outlive the load, and without this it would ask for the same scene again in
    // each update.
    scene.clear();
  }
};

}  // namespace

RB_COMPONENT(Loader)
RB_COMPONENT(Spawner)
RB_COMPONENT(Killer)

TEST_F(Lifecycle, AwakeAndEnableAtCreationStartBeforeFirstUpdate) {
  GameObject* go = w.create_object("a");
  go->add_component<Recorder>()->label = "r";
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.awake", "r.enable"}));
  journal().clear();
  // Two frames show that start runs once, while update and late update run in both.
  w.step(0.1f);
  w.step(0.1f);
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.start", "r.update", "r.late", "r.update", "r.late"}));
}

TEST_F(Lifecycle, ObjectsCreatedDuringAFrameStartNextFrameInCreationOrder) {
  // Created before "x", so its update runs first: the new objects wake after x.start but before
  // x.update. Start runs for all waiting components before the first update.
  w.create_object("spawner")->add_component<Spawner>();
  make("x");
  w.step(0.1f);
  // The spawner's new objects wake at once but neither start nor update in the frame that made them.
  // (They are labelled only after add_component returns, hence "r" for their awake.)
  EXPECT_EQ(journal(), (std::vector<std::string>{"x.start", "r.awake", "r.enable", "r.awake", "r.enable",
                                                 "x.update", "x.late"}));
  journal().clear();
  w.step(0.1f);
  // In the next frame both new objects start before any update. Update and late update are
  // separate passes, each in creation order.
  EXPECT_EQ(journal(), (std::vector<std::string>{"s1.start", "s2.start", "x.update", "s1.update", "s2.update",
                                                 "x.late", "s1.late", "s2.late"}));
}

TEST_F(Lifecycle, DestructionTakesEffectAtTheEndOfTheFrame) {
  GameObject* parent = w.create_object("parent");
  Recorder* child = make("child", &parent->transform());
  // Created after the child, so the child has already updated when it is destroyed. Its late
  // update still runs in that same frame.
  auto* k = w.create_object("killer")->add_component<Killer>();
  k->victim = &child->game_object();
  Ref<Recorder> handle(child);
  w.step(0.1f);
  EXPECT_TRUE(k->still_child);
  EXPECT_FALSE(handle);
  EXPECT_EQ(parent->transform().child_count(), 0);
  // Its update ran this frame (it was alive), then disable and destroy at the end.
  EXPECT_EQ(journal(), (std::vector<std::string>{"child.start", "child.update", "child.late", "child.disable",
                                                 "child.destroy"}));
}

TEST_F(Lifecycle, DestroyAfterADelay) {
  Recorder* r = make("fx");
  Ref<GameObject> h(&r->game_object());
  w.destroy(&r->game_object(), 1.0f);
  // Checks at 0.9 s and 1.1 s and avoids 1.0 s itself, where the sum of float steps could fall on
  // either side.
  w.run(0.9f, 0.1f);
  EXPECT_TRUE(h);
  w.run(0.2f, 0.1f);
  EXPECT_FALSE(h);
}

TEST_F(Lifecycle, DeactivationStopsCallbacksAndDefersStart) {
  GameObject* root = w.create_object("root");
  // Has to come before the child is created, otherwise the recorder would wake inside
  // add_component.
  root->set_active(false);
  GameObject* go = w.create_object("late", &root->transform());
  go->add_component<Recorder>()->label = "late";
  EXPECT_TRUE(journal().empty()) << "nothing wakes below an inactive parent";
  w.step(0.1f);
  EXPECT_TRUE(journal().empty());
  // Activation wakes the child at once, but its start waits for the next frame.
  root->set_active(true);
  EXPECT_EQ(journal(), (std::vector<std::string>{"late.awake", "late.enable"}));
  journal().clear();
  w.step(0.1f);
  // Disable is called right here; the step after it adds nothing, so the journal ends with
  // "late.disable".
  root->set_active(false);
  w.step(0.1f);
  EXPECT_EQ(journal(), (std::vector<std::string>{"late.start", "late.update", "late.late", "late.disable"}));
  EXPECT_FALSE(go->active_in_hierarchy());
  // The child's own flag is untouched when an ancestor is switched off; only the combined state
  // changes.
  EXPECT_TRUE(go->active_self());
}

TEST_F(Lifecycle, ApplicationPauseReachesActiveComponentsOncePerChange) {
  make("on");
  Recorder* off = make("off");
  off->game_object().set_active(false);
  // Removes the "off.disable" entry, so what remains comes from the pause calls alone.
  journal().clear();
  w.send_application_pause(true);
  w.send_application_pause(true);  // no change, no call
  EXPECT_TRUE(w.application_paused());
  w.send_application_pause(false);
  EXPECT_EQ(journal(), (std::vector<std::string>{"on.pause", "on.resume"}));
}

TEST_F(Lifecycle, FindByTagSeesActiveObjectsInCreationOrder) {
  const char* names[] = {"p1", "p2", "p3"};
  for (const char* n : names) w.create_object(n)->tag = "Player";
  // Works only while p2 is still active, since a search by name skips inactive objects.
  w.find("p2")->set_active(false);
  auto found = w.find_all_with_tag("Player");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->name, "p1");
  EXPECT_EQ(found[1]->name, "p3");
  EXPECT_EQ(w.find_with_tag("Player")->name, "p1");
  EXPECT_EQ(w.find("p2"), nullptr) << "find by name sees active objects only";
}

TEST_F(Lifecycle, SceneLoadReplacesObjectsAndAFailedLoadKeepsTheScene) {
  ASSERT_TRUE(w.load_scene("first"));
  EXPECT_EQ(w.scene_name(), "first");
  ASSERT_NE(w.find("B/Nested/arm/hand"), nullptr);
  auto* b = w.find("B")->get_component<Recorder>();
  // A reference inside a scene file resolves to the object in the loaded scene, not to a copy.
  EXPECT_EQ(b->target.get(), w.find("A"));
  journal().clear();
  EXPECT_FALSE(w.load_scene("broken"));
  EXPECT_EQ(w.scene_name(), "first");
  EXPECT_NE(w.find("A"), nullptr);
  EXPECT_TRUE(journal().empty()) << "nothing of the broken scene woke";
  // Looked at before the next failing load, which may add a line of its own.
  EXPECT_EQ(w.log().lines().back().level, LogLevel::error);
  EXPECT_NE(w.log().lines().back().text.find("field 'speed'"), std::string::npos) << w.log().lines().back().text;
  EXPECT_FALSE(w.load_scene("no_such_scene"));

  // From inside a frame the load happens at the frame's end.
  auto* loader = w.create_object("loader")->add_component<Loader>();
  // Without this the loader would vanish with the old scene, and the string read from it further
  // down would be gone too.
  w.dont_destroy_on_load(&loader->game_object());
  // The scene name is still empty, so this frame only gets the loader started.
  w.step(0.1f);
  loader->scene = "second";
  w.step(0.1f);
  EXPECT_EQ(loader->scene_during_frame, "first");
  EXPECT_EQ(w.scene_name(), "second");
  EXPECT_NE(w.find("loader"), nullptr) << "kept across loads";
  EXPECT_EQ(w.find("A"), nullptr);
  EXPECT_NE(w.find("C"), nullptr);

  // Outside a frame, while a caller holds off loads (a click from the automation), the load
  // waits for the caller to finish.
  {
    // Loads are held back while this object lives. Its destructor at the closing brace lets the
    // waiting load run, so the scene has changed right after the block without a step.
    World::DeferLoads hold(w);
    w.load_scene("first");
    EXPECT_EQ(w.scene_name(), "second");
  }
  EXPECT_EQ(w.scene_name(), "first");
}
