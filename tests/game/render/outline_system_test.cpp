// The outline effect's pass chain, headless, on a renderer that records every call: which
// textures it makes and when, what the camera films, each full-screen copy with its pass and the
// material values it was given, and the final draw over the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "game/render/outline_system.h"
#include "platform/render/system/render_service.h"
#include "tests/game/render/recording_renderer.h"

using namespace rb;
using Event = test::RecordingRenderer::Event;

namespace {

struct Scene {
  World w;
  World::Scope scope{w};
  test::RecordingRenderer rec;
  glm::ivec2 screen{1280, 720};
  RenderService& rs = RenderService::of(w);
  Camera* cam = nullptr;
  OutlineSystem* os = nullptr;

  explicit Scene(const std::function<void(OutlineSystem&)>& settings = {}) {
    rs.attach(&rec, [this] { return screen; });
    GameObject* c = w.create_object("Main Camera");
    c->tag = "MainCamera";
    cam = c->add_component<Camera>();
    cam->culling_layers = {"Default", "Player"};
    cam->clear = "depth";
    cam->background = {0.1f, 0.2f, 0.3f, 1};
    // Built inactive so the settings are in place before it wakes, as a scene file would have them.
    GameObject* o = w.create_object("Outline");
    o->set_active(false);
    os = o->add_component<OutlineSystem>();
    os->outlineLayer.bits = 1u << 16;
    os->outlineColor = {1, 0.8f, 0, 1};
    os->blurMaterial.name = "blur";
    os->outlineMaterial.name = "outline";
    if (settings) settings(*os);
    o->set_active(true);
    // What awake made, named while the fields still hold it: the first frame frees these, and
    // the allocator may hand their addresses to the new ones in another order.
    awake_events = rec.tape.size();
    for (const Event& e : rec.tape)
      if (e.kind == "create") awake_created.push_back(tex(e.dst));
  }
  std::size_t awake_events = 0;
  std::vector<std::string> awake_created;
  ~Scene() { rs.attach(nullptr, {}); }

  // The component's textures by name, for reading the tape.
  std::string tex(const render::Texture* t) const {
    if (t == nullptr) return "screen";
    const std::pair<const char*, const std::shared_ptr<render::RenderTexture>*> names[] = {
        {"input", &os->renTexInput}, {"recolor", &os->renTexRecolor}, {"down", &os->renTexDownsample},
        {"blur", &os->renTexBlur}, {"out", &os->renTexOut}};
    for (auto& [n, p] : names)
      if (p->get() == t) return n;
    return "other";
  }
  static std::string num(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  // One line per call of the chain and the screen draw, with the values that matter to it; the
  // first `awake` calls of the tape are those of awake.
  std::vector<std::string> lines(const std::vector<Event>& tape, std::size_t awake = 0) const {
    std::vector<std::string> out;
    render::Material* outline = os->outlineMaterial.material.get();
    std::size_t created = 0;
    for (std::size_t i = 0; i < tape.size(); ++i) {
      const Event& e = tape[i];
      std::string l = e.kind;
      if (e.kind == "create") {
        const std::string name = i < awake ? awake_created.at(created++) : tex(e.dst);
        l += " " + name + " " + num(e.numbers.x) + "x" + num(e.numbers.y) + " depth " + num(e.numbers.z);
      } else if (e.kind == "render") {
        const auto& b = e.camera.background;
        l += " " + tex(e.dst) + " mask " + std::to_string(e.camera.culling_mask) +
             (e.camera.clear == render::ClearMode::solid_color ? " solid " : " not-solid ") + num(b.r) + "," +
             num(b.g) + "," + num(b.b) + "," + num(b.a);
      } else if (e.kind == "blit") {
        l += " " + tex(e.src) + ">" + tex(e.dst) + (e.material == outline ? " outline/" : " blur/") +
             std::to_string(e.pass);
        for (const auto& p : e.props) {
          if (e.material == outline && e.pass == 0 && p.name == "_GradientStrengthModifier")
            l += " strength " + num(std::get<float>(p.value));
          if (e.material == outline && e.pass == 0 && p.name == "_OutlineCol")
            l += " col " + num(std::get<render::Color>(p.value).g);
          if (e.material == outline && e.pass == 1 && p.name == "_Solid") l += " solid " + num(std::get<float>(p.value));
          if (e.material == outline && e.pass == 1 && p.name == "_BlurTex")
            l += " blurtex " + tex(std::get<std::shared_ptr<render::Texture>>(p.value).get());
          if (e.material != outline && p.name == "_Parameter") {
            const glm::vec4 v = std::get<glm::vec4>(p.value);
            l += " (" + num(v.x) + "," + num(v.y) + "," + num(v.z) + "," + num(v.w) + ")";
          }
        }
      } else if (e.kind == "pixel_matrix" || e.kind == "draw_texture") {
        if (e.kind == "draw_texture") l += " " + tex(e.src);
        l += " " + num(e.numbers.x) + "," + num(e.numbers.y) + "," + num(e.numbers.z) + "," + num(e.numbers.w);
      }
      out.push_back(l);
    }
    return out;
  }
  // One frame's calls; `with_awake` keeps what was recorded before it (the component waking).
  std::vector<std::string> frame(bool with_awake = false) {
    if (!with_awake) rec.tape.clear();
    w.step(1 / 30.f);
    return lines(rec.tape, with_awake ? awake_events : 0);
  }
};

// The _Parameter values of the blur copies of one frame, in order.
std::vector<std::string> blur_parameters(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find(" blur/") != std::string::npos) out.push_back(l.substr(l.find(" blur/") + 1));
  return out;
}

bool logged(World& w, const std::string& part) {
  for (const auto& l : w.log().lines())
    if (l.text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(OutlineSystem, OneFrameRunsTheWholeChainInOrderThenDrawsOverTheScreen) {
  Scene s;
  const std::vector<std::string> expected = {
      // The textures of awake, then the first frame makes them again (the last size was 0 x 0),
      // in the same order.
      "create input 1280x720 depth 1", "create down 1280x720 depth 1", "create recolor 1280x720 depth 1",
      "create out 1280x720 depth 1",   "create blur 1280x720 depth 1",
      "create input 1280x720 depth 1", "create down 1280x720 depth 1", "create recolor 1280x720 depth 1",
      "create out 1280x720 depth 1",   "create blur 1280x720 depth 1",
      "render input mask 65536 solid 1,0,1,1",
      "blit input>recolor outline/0 col 0.8 strength 1",
      "blit recolor>down blur/0 (0.375,-0.375,0,0)",
      "blit down>blur blur/1 (0.375,-0.375,0,0)",
      "blit blur>down blur/2 (0.375,-0.375,0,0)",
      "blit down>blur blur/1 (1.375,-1.375,0,0)",
      "blit blur>down blur/2 (1.375,-1.375,0,0)",
      "blit recolor>out outline/1 solid 0 blurtex down",
      // The frame's own render: the camera's settings are its own again.
      "render screen mask " + std::to_string((1 << 0) | (1 << 9)) + " not-solid 0.1,0.2,0.3,1",
      "push", "pixel_matrix 0,1280,720,0", "draw_texture out 0,0,1280,720", "pop"};
  EXPECT_EQ(s.frame(true), expected);
  EXPECT_EQ(s.rs.last_stats().draw_calls, 2 + 2 * 2 + 1 + 1) << "the chain's copies count in the frame's draws";
  EXPECT_EQ(s.rs.last_stats().camera_renders, 2);
  EXPECT_EQ(s.cam->culling_layers, (std::vector<std::string>{"Default", "Player"}));
  EXPECT_EQ(s.cam->clear, "depth");
  EXPECT_EQ(s.cam->target, nullptr);
  EXPECT_EQ(s.cam->culling_mask, -1);
  EXPECT_EQ(s.cam->background, (Color{0.1f, 0.2f, 0.3f, 1}));
  // A steady screen makes nothing new.
  const auto next = s.frame();
  EXPECT_EQ(next.front(), "render input mask 65536 solid 1,0,1,1");
}

TEST(OutlineSystem, BlurOffsetsFollowSizeDownsampleAndIterations) {
  struct Case {
    int iterations, downsample;
    float size;
    std::vector<std::string> blur;  // blur/0, then blur/1 and blur/2 per iteration
  };
  const Case cases[] = {
      {1, 2, 1.5f, {"blur/0 (0.375,-0.375,0,0)", "blur/1 (0.375,-0.375,0,0)", "blur/2 (0.375,-0.375,0,0)"}},
      {1, 0, 1.5f, {"blur/0 (1.5,-1.5,0,0)", "blur/1 (1.5,-1.5,0,0)", "blur/2 (1.5,-1.5,0,0)"}},
      {2, 4, 4.0f,
       {"blur/0 (0.25,-0.25,0,0)", "blur/1 (0.25,-0.25,0,0)", "blur/2 (0.25,-0.25,0,0)", "blur/1 (1.25,-1.25,0,0)",
        "blur/2 (1.25,-1.25,0,0)"}},
      {3, 1, 2.0f,
       {"blur/0 (1,-1,0,0)", "blur/1 (1,-1,0,0)", "blur/2 (1,-1,0,0)", "blur/1 (2,-2,0,0)", "blur/2 (2,-2,0,0)",
        "blur/1 (3,-3,0,0)", "blur/2 (3,-3,0,0)"}},
  };
  for (const Case& c : cases) {
    Scene s([&](OutlineSystem& o) {
      o.outlineIterations = c.iterations;
      o.downsampleAmount = c.downsample;
      o.outlineSize = c.size;
    });
    EXPECT_EQ(blur_parameters(s.frame()), c.blur)
        << c.iterations << " iterations, downsample " << c.downsample << ", size " << c.size;
  }
}

TEST(OutlineSystem, SolidAndUpscaleReachTheChain) {
  Scene s([](OutlineSystem& o) {
    o.solidOutline = true;
    o.outlineUpscale = 0.5f;
    o.outlineStrength = 3;
  });
  s.screen = {1281, 721};  // floored: 640 x 360
  const auto l = s.frame();
  EXPECT_EQ(l.at(4), "create blur 640x360 depth 1");
  EXPECT_EQ(l.at(6), "blit input>recolor outline/0 col 0.8 strength 3");
  EXPECT_EQ(l.at(12), "blit recolor>out outline/1 solid 1 blurtex down");
  EXPECT_EQ(l.back(), "pop");
  EXPECT_EQ(l.at(l.size() - 2), "draw_texture out 0,0,1281,721") << "the picture covers the screen, not the texture size";
}

TEST(OutlineSystem, AScreenSizeChangeRecreatesAllFiveBeforeTheNextChainAndFreesTheOld) {
  Scene s;
  s.frame();
  std::vector<std::weak_ptr<render::RenderTexture>> old = {s.os->renTexInput, s.os->renTexRecolor,
                                                           s.os->renTexDownsample, s.os->renTexBlur, s.os->renTexOut};
  s.screen = {720, 1280};  // the phone turned
  const auto l = s.frame();
  const std::vector<std::string> head(l.begin(), l.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"create input 720x1280 depth 1", "create down 720x1280 depth 1",
                                            "create recolor 720x1280 depth 1", "create out 720x1280 depth 1",
                                            "create blur 720x1280 depth 1", "render input mask 65536 solid 1,0,1,1"}));
  EXPECT_EQ(s.os->prevSize, Vec2(720, 1280));
  for (size_t i = 0; i < old.size(); ++i) EXPECT_TRUE(old[i].expired()) << "old texture " << i << " is freed";
}

TEST(OutlineSystem, SettingsOutsideTheirRangesLogOneLineAndNeverCrash) {
  struct Case {
    const char* what;
    std::function<void(OutlineSystem&)> set;
    const char* line;
    int blits;  // full-screen copies per frame
  };
  const Case cases[] = {
      {"negative iterations", [](OutlineSystem& o) { o.outlineIterations = -3; }, "outlineIterations -3 is below 1", 3},
      {"upscale 0", [](OutlineSystem& o) { o.outlineUpscale = 0; }, "outlineUpscale 0.000000 gives no usable texture size", 0},
      {"upscale NaN", [](OutlineSystem& o) { o.outlineUpscale = std::nanf(""); }, "gives no usable texture size", 0},
      {"upscale far too big", [](OutlineSystem& o) { o.outlineUpscale = 100; }, "gives no usable texture size", 0},
      {"no outline material", [](OutlineSystem& o) { o.outlineMaterial = {}; }, "outlineMaterial is not set", 0},
      {"no blur material", [](OutlineSystem& o) { o.blurMaterial = {}; }, "blurMaterial is not set", 0},
      {"a one-pass blur material",
       [](OutlineSystem& o) { o.blurMaterial.material = std::make_shared<render::Material>(); o.blurMaterial.material->add_pass(nullptr); },
       "blurMaterial has fewer than 3 passes", 0},
  };
  for (const Case& c : cases) {
    Scene s(c.set);
    for (int i = 0; i < 3; ++i) {
      const auto l = s.frame();
      EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.starts_with("blit"); }), c.blits)
          << c.what;
      if (c.blits == 0) {
        EXPECT_EQ(std::count(l.begin(), l.end(), "pop"), 0) << c.what << ": nothing is drawn over the screen";
      }
    }
    EXPECT_EQ(s.w.log().lines().size(), 1u) << c.what;
    EXPECT_TRUE(logged(s.w, c.line)) << c.what << ": " << (s.w.log().lines().empty() ? "" : s.w.log().lines()[0].text);
    EXPECT_EQ(s.cam->clear, "depth") << c.what;
  }
}

TEST(OutlineSystem, MissingMaterialFileIsNamedByTheLoaderOnce) {
  Scene s([](OutlineSystem& o) { o.outlineMaterial.name = "no_such_material"; });
  for (int i = 0; i < 3; ++i) s.frame();
  ASSERT_EQ(s.w.log().lines().size(), 1u);
  EXPECT_TRUE(logged(s.w, "no_such_material.json"));
}

TEST(OutlineSystem, HeadlessSimulationSkipsTheChain) {
  World w;
  World::Scope scope(w);
  GameObject* c = w.create_object("Main Camera");
  c->add_component<Camera>();
  auto* os = w.create_object("Outline")->add_component<OutlineSystem>();
  os->blurMaterial.name = "blur";
  os->outlineMaterial.name = "outline";
  w.step(1 / 30.f);
  EXPECT_EQ(RenderService::of(w).last_stats().draw_calls, 0);
  EXPECT_TRUE(w.log().lines().empty());
}
