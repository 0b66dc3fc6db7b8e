// The batcher, headless: how submissions become draws for a camera. The null renderer counts
// exactly what the GL renderer would draw, so the budgets hold without a window.
#include <gtest/gtest.h>

#include "platform/render/draw_list.h"
#include "platform/render/renderer.h"

using namespace rb::render;

namespace {

// Gives each test its own headless renderer, list and camera. hero and white lie on the same
// texture while foreign has another, which lets a test decide how many batches to expect. The
// member order matters: the renderer creates the textures and the frames copy those pointers, so
// each must be declared before its users.
struct Fixture : ::testing::Test {
  std::unique_ptr<Renderer> r = make_null_renderer();
  std::shared_ptr<Texture> atlas = r->create_texture(256, 256, nullptr);
  std::shared_ptr<Texture> other = r->create_texture(64, 64, nullptr);
  SpriteFrame hero{"hero", atlas, {0, 0, 0.25f, 0.25f}, {64, 64}};
  SpriteFrame white{"white", atlas, {0.9f, 0.9f, 0.91f, 0.91f}, {2, 2}};
  SpriteFrame foreign{"x", other, {0, 0, 1, 1}, {64, 64}};
  DrawList list;
  Camera cam;  // orthographic, 5 units half-height, at the origin
  BatchPlan plan;

  // Plain shapes are drawn with this frame's texture. Because it is in the same atlas as hero,
  // shapes and sprites can share a batch.
  void SetUp() override { list.set_white(white); }
  // Plans at 16:9 and leaves the result in plan, so a test can look into the batches after
  // checking their number.
  int draws() {
    list.plan(cam, 16.0f / 9.0f, plan);
    return static_cast<int>(plan.batches.size());
  }
};

TEST_F(Fixture, SpritesAndShapesOfOneAtlasShareOneDraw) {
  for (int i = 0; i < 300; ++i) {
    list.sprite(hero, {0, 0}, {1, 1}, 0, {});
    list.circle({0, 0}, 0.5f, {});
    list.rect({0, 0, 1, 1}, {});
  }
  EXPECT_EQ(draws(), 1);
  EXPECT_EQ(plan.batches[0].items, 900);
}

TEST_F(Fixture, SortOrderDecidesThenTextureGroupsWithinAnOrder) {
  // Interleaved textures within one order regroup into one draw per texture...
  for (int i = 0; i < 10; ++i) {
    list.sprite(hero, {0, 0}, {1, 1}, 0, {.order = 0});
    list.sprite(foreign, {0, 0}, {1, 1}, 0, {.order = 0});
  }
  EXPECT_EQ(draws(), 2);
  // ...but across orders the back-to-front order wins.
  list.sprite(hero, {0, 0}, {1, 1}, 0, {.order = 1});
  // The list was not cleared, so the next plan covers the twenty earlier sprites as well as these
  // two.
  list.sprite(foreign, {0, 0}, {1, 1}, 0, {.order = 2});
  EXPECT_EQ(draws(), 4);  // [hero x10] [foreign x10] | [hero] | [foreign]
  EXPECT_EQ(plan.batches.front().texture, atlas.get());
  EXPECT_EQ(plan.batches.back().texture, other.get());
}

TEST_F(Fixture, CameraCullsByLayerMaskAndViewRectangle) {
  list.sprite(hero, {0, 0}, {1, 1}, 0, {.layer = 0});
  list.sprite(hero, {0, 0}, {1, 1}, 0, {.layer = 3});
  list.sprite(hero, {100, 0}, {1, 1}, 0, {.layer = 0});  // far outside the view
  // At aspect 1 the view reaches 5 units each way from the camera, so the sprite at x = 100 is
  // dropped. The default mask lets layers 0 and 3 through, which leaves 2 items.
  list.plan(cam, 1.0f, plan);
  EXPECT_EQ(plan.batches.at(0).items, 2);
  cam.culling_mask = 1u << 3;
  list.plan(cam, 1.0f, plan);
  EXPECT_EQ(plan.batches.at(0).items, 1);
  cam.culling_mask = 0;
  EXPECT_EQ(draws(), 0);
  cam.culling_mask = ~0u;
  // With every layer allowed again, moving the camera swaps the result: only the sprite at x = 100
  // is in view now.
  cam.position = {100, 0, -10};
  list.plan(cam, 1.0f, plan);
  EXPECT_EQ(plan.batches.at(0).items, 1);
}

TEST_F(Fixture, TransformMovesEverythingSubmittedAfterIt) {
  // glm takes columns: the first two scale by 2 and the third moves by (10, 20). The corner (1, 1)
  // becomes (2 + 10, 2 + 20) = (12, 22).
  list.set_transform(glm::mat3(glm::vec3(2, 0, 0), glm::vec3(0, 2, 0), glm::vec3(10, 20, 1)));
  list.rect({0, 0, 1, 1}, {});
  // The transform is reset before planning, so the expected position holds only if the rectangle
  // took its transform when it was submitted.
  list.set_transform(glm::mat3(1.0f));
  // The moved rectangle covers 10 to 12 by 20 to 22. The camera is centred on it, because from the
  // origin it would be culled and leave no vertices.
  cam.position = {11, 21, -10};
  list.plan(cam, 1.0f, plan);
  ASSERT_EQ(plan.vertices.size(), 4u);
  EXPECT_FLOAT_EQ(plan.vertices[2].x, 12.0f);
  EXPECT_FLOAT_EQ(plan.vertices[2].y, 22.0f);
}

TEST_F(Fixture, RadialFillCoversTheRightShare) {
  // The fill amount is a share of the turn (as a cooldown clock reads), so on a square the
  // covered area matches the amount exactly at every eighth of a turn. Area by shoelace.
  auto area = [&](float amount) {
    // Each call starts from an empty list, or the areas of successive amounts would add up.
    list.clear();
    list.set_white(white);
    list.image_filled(hero, {-1, -1, 2, 2}, amount, FillMethod::radial, {});
    list.plan(cam, 1.0f, plan);
    float a = 0;
    for (size_t i = 0; i < plan.indices.size(); i += 3) {
      const auto& p = plan.vertices[plan.indices[i]];
      const auto& q = plan.vertices[plan.indices[i + 1]];
      const auto& s = plan.vertices[plan.indices[i + 2]];
      // Half the cross product of two edges is the triangle's area. abs makes the sum independent
      // of the winding.
      a += std::abs((q.x - p.x) * (s.y - p.y) - (s.x - p.x) * (q.y - p.y)) / 2;
    }
    return a;
  };
  // The square has side 2 and area 4. Rays from its centre at every 45 degrees cut it into eight
  // triangles of 0.5, so 0.625 of a turn covers 5 x 0.5 = 2.5. Between those angles area and turn
  // are not proportional, hence only multiples of an eighth are tested.
  for (float f : {0.125f, 0.25f, 0.5f, 0.625f, 1.0f}) EXPECT_NEAR(area(f), 4.0f * f, 0.01f) << f;
  EXPECT_FLOAT_EQ(area(0.0f), 0.0f);
}

TEST_F(Fixture, MeshInstancingTakesOneTo1023Matrices) {
  Mesh cube = make_cube();
  Material m;
  std::vector<glm::mat4> ms(1024, glm::mat4(1.0f));
  EXPECT_TRUE(list.mesh_instanced(cube, 0, m, {ms.data(), 1023}));
  EXPECT_TRUE(list.mesh_instanced(cube, 5, m, {ms.data(), 1}));
  EXPECT_FALSE(list.mesh_instanced(cube, 0, m, ms));
  EXPECT_FALSE(list.mesh_instanced(cube, 0, m, {}));
  EXPECT_FALSE(list.mesh_instanced(cube, 6, m, {ms.data(), 1})) << "the cube has six face submeshes";
  r->begin_frame(1280, 720);
  r->render(cam, list);
  // Refused submissions must leave nothing behind: only the two accepted calls count, with 1023 +
  // 1 instances of one face, and a face is two triangles.
  EXPECT_EQ(r->stats().draw_calls, 2);
  EXPECT_EQ(r->stats().instances, 1024);
  EXPECT_EQ(r->stats().triangles, 2 * 1024);
}

TEST_F(Fixture, NullRendererCountsBlitsImmediateDrawsAndRecreatesReleasedTargets) {
  auto rt = r->create_render_texture(256, 256, 16);
  EXPECT_TRUE(rt->is_created());
  rt->release();
  EXPECT_FALSE(rt->is_created());
  Camera c;
  c.target = rt;
  Material pass;
  r->begin_frame(800, 600);
  r->render(c, list);
  EXPECT_TRUE(rt->is_created()) << "rendering into a released texture creates it again";
  r->blit(*rt, nullptr, pass, 0);
  r->draw_texture({0, 0, 10, 10}, *rt);
  // The camera rendered an empty list and adds no draw, so the two draws are the blit and the
  // immediate texture.
  EXPECT_EQ(r->stats().draw_calls, 2);
  EXPECT_EQ(r->stats().camera_renders, 1);
  EXPECT_EQ(r->screen_size(), glm::ivec2(800, 600));
}

TEST(Material, PropertiesByNameWithNeutralDefaults) {
  Material m;
  m.set_color("_OutlineCol", Color{1, 0, 1, 1});
  m.set_float("_Solid", 1.0f);
  m.set_vector("_Parameter", {1.5f, -1.5f, 0, 0});
  m.set_float("_Solid", 0.0f);  // overwrite keeps one entry
  EXPECT_EQ(m.get_color("_OutlineCol"), (Color{1, 0, 1, 1}));
  EXPECT_FLOAT_EQ(m.get_float("_Solid"), 0.0f);
  EXPECT_EQ(m.get_vector("_Parameter"), glm::vec4(1.5f, -1.5f, 0, 0));
  // _Solid was set twice, so four set calls leave three properties.
  EXPECT_EQ(m.properties().size(), 3u);
  EXPECT_FLOAT_EQ(m.get_float("_Missing"), 0.0f);
  EXPECT_EQ(m.get_texture("_BlurTex"), nullptr);
  EXPECT_EQ(m.pass(0), nullptr);
}

TEST(Color, PremultipliedPacking) {
  // The input reads as red, green, blue, alpha, while the packed value has alpha in the top byte
  // and red in the lowest. Red 0xff times alpha 0x80 / 0xff gives 0x80, hence 0x80000080.
  EXPECT_EQ(Color::hex(0xff000080).premultiplied_rgba8(), 0x80000080u);
  EXPECT_EQ(colors::white.premultiplied_rgba8(), 0xffffffffu);
  // Channels are limited to 0..1 before packing: 2 becomes 0xff, -1 becomes 0, and 0.5 rounds up
  // to 0x80 in the blue byte.
  EXPECT_EQ((Color{2, -1, 0.5f, 1}).premultiplied_rgba8(), 0xff8000ffu) << "clamped";
}

}  // namespace

#include "platform/render/material_file.h"

TEST(MaterialFile, PassesFromContentAndErrorsNamingTheFile) {
  auto r = rb::render::make_null_renderer();
  std::string err;
  auto blur = rb::render::load_material(*r, RB_SHADER_DIR, "blur", &err);
  ASSERT_TRUE(blur) << err;
  EXPECT_EQ(blur->pass_count(), 3);
  EXPECT_EQ(rb::render::load_material(*r, RB_SHADER_DIR, "no_such_material", &err), nullptr);
  EXPECT_NE(err.find("no_such_material.json"), std::string::npos) << err;
}

#include <unistd.h>

#include <filesystem>
#include <fstream>

// Damaged material files: null and one error naming the file, the pass and the field; nothing
// outside the shaders folder is read.
TEST(MaterialFile, DamagedFilesNameThePassAndField) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rb-materials-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "ok.frag") << "void main() {}\n";
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {R"({"passes": [)", "not valid JSON"},
      {R"([{"vertex": "blit"}])", "non-empty \"passes\""},
      {R"({"passes": []})", "non-empty \"passes\""},
      {R"({"passes": [7]})", "passes[0]: expected"},
      {R"({"passes": [{"fragment": "ok.frag"}, {"vertex": 3, "fragment": "ok.frag"}]})", "passes[1].vertex"},
      {R"({"passes": [{"vertex": "blit", "fragment": false}]})", "passes[0].fragment"},
      {R"({"passes": [{"vertex": "blit"}]})", "passes[0].fragment: missing"},
      {R"({"passes": [{"fragment": "../../../../etc/passwd"}]})", "passes[0].fragment: expected a shader file name"},
      {R"({"passes": [{"fragment": "nope.frag"}]})", "passes[0].fragment: cannot open"},
      {R"({"passes": [{"fragment": "ok.frag", "colour": 1}]})", "passes[0]: unknown key"},
  };
  auto r = rb::render::make_null_renderer();
  for (auto& c : cases) {
    std::ofstream(dir / "m.json") << c.text;
    std::string err;
    EXPECT_EQ(rb::render::load_material(*r, dir.string(), "m", &err), nullptr) << c.text;
    EXPECT_NE(err.find("m.json"), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.text << " -> " << err;
  }
  std::string err;
  EXPECT_EQ(rb::render::load_material(*r, dir.string(), "../m", &err), nullptr);
  EXPECT_NE(err.find("not a material name"), std::string::npos) << err;
  fs::remove_all(dir);
}
