// The headless renderer: same resources and the same batching as the GL renderer, so frame
// statistics (draw calls, instances, triangles) match what a window would show, with no GPU.
#include <vector>

#include "platform/render/renderer.h"

namespace rb::render {
namespace {

class NullTexture final : public Texture {
 public:
  NullTexture(int w, int h) : Texture(w, h) {}
};

// Creation is just a flag here, but release and recreate still behave as state: render() and
// blit() bring a released target back before counting.
class NullRenderTexture final : public RenderTexture {
 public:
  NullRenderTexture(int w, int h, int d) : RenderTexture(w, h, d) { created_ = true; }
  void create() override { created_ = true; }
  void release() override { created_ = false; }
};

class NullShader final : public Shader {
 public:
  explicit NullShader(std::string n) : Shader(std::move(n)) {}
};

class NullRenderer final : public Renderer {
 public:
  NullRenderer()
      : white_(std::make_shared<NullTexture>(1, 1)),
        sprite_(std::make_shared<NullShader>("sprite")),
        lit_(std::make_shared<NullShader>("lit")) {
    // Both materials share one shader, yet each has its own id, so the batcher keeps blended and
    // opaque sprites apart. They are set once and handed out by reference, which keeps those ids
    // stable from frame to frame.
    sprite_material_ = Material(sprite_);
    opaque_material_ = Material(sprite_);
    opaque_material_.blend = false;
  }
  const char* name() const override { return "null"; }

  // Pixels and options are dropped; the size is kept, as callers may read it.
  std::shared_ptr<Texture> create_texture(int w, int h, const uint8_t*, TextureOptions) override {
    return std::make_shared<NullTexture>(w, h);
  }
  void update_texture(Texture&, int, int, int, int, const uint8_t*) override {}
  std::shared_ptr<RenderTexture> create_render_texture(int w, int h, int depth_bits) override {
    return std::make_shared<NullRenderTexture>(w, h, depth_bits);
  }
  // Succeeds for any source and leaves the log untouched, so shader text is not checked in
  // headless runs.
  std::shared_ptr<Shader> create_shader(std::string_view name, std::string_view, std::string_view,
                                        std::string*) override {
    return std::make_shared<NullShader>(std::string(name));
  }
  const std::shared_ptr<Texture>& white_texture() const override { return white_; }
  const Material& sprite_material() const override { return sprite_material_; }
  const Material& opaque_material() const override { return opaque_material_; }
  // Each call makes a material with its own id, even for equal colours. Without a texture
  // "_MainTex" stays unset, so has("_MainTex") is false.
  std::shared_ptr<Material> make_lit_material(Color c, std::shared_ptr<Texture> tex) override {
    auto m = std::make_shared<Material>(lit_);
    m->set_color("_Color", c);
    if (tex) m->set_texture("_MainTex", std::move(tex));
    return m;
  }

  void begin_frame(int w, int h) override {
    // Counters restart here, not in end_frame, so a frame's statistics stay readable until the
    // next one begins.
    stats_ = {};
    screen_ = {w, h};
  }
  void render(const Camera& cam, const DrawList& list) override {
    ++stats_.camera_renders;
    if (cam.target && !cam.target->is_created()) cam.target->create();
    const glm::vec2 size = cam.target ? glm::vec2(cam.target->width(), cam.target->height()) : glm::vec2(screen_);
    // The aspect is that of the viewport: the left half of a 1920 x 1080 screen gives 960 / 1080,
    // about 0.89. A zero height, as on the screen before the first begin_frame, falls back to 1.
    const float aspect = size.y > 0 ? (size.x * cam.viewport.w) / (size.y * cam.viewport.h) : 1.0f;
    for (const auto& m : list.meshes()) {
      // Masking with 31 keeps the shift inside 32 bits, where a larger one would be undefined;
      // layer 33 therefore tests bit 1.
      if ((cam.culling_mask & (1u << (static_cast<unsigned>(m.layer) & 31u))) == 0) continue;
      ++stats_.draw_calls;
      stats_.instances += static_cast<int>(m.count);
      // One instanced draw counts as a single call, with triangles multiplied by the instances:
      // five whole cubes give 36 / 3 * 5 = 60.
      stats_.triangles += static_cast<int>(m.mesh->submesh(m.submesh).index_count / 3 * m.count);
    }
    list.plan(cam, aspect, plan_);
    // Sprites and other batched items are counted per planned batch, so the call count depends on
    // how plan() groups them for this camera.
    for (const auto& b : plan_.batches) {
      ++stats_.draw_calls;
      stats_.instances += b.items;
      stats_.triangles += static_cast<int>(b.index_count / 3);
    }
  }
  void blit(const Texture&, RenderTexture* dst, const Material&, int) override {
    if (dst && !dst->is_created()) dst->create();
    ++stats_.draw_calls;
    ++stats_.instances;
    // One triangle, since a blit covers its target with a single oversized one; draw_texture
    // counts two for its rectangle.
    ++stats_.triangles;
  }
  void push_matrix() override {}
  void pop_matrix() override {}
  void load_pixel_matrix(float, float, float, float) override {}
  void draw_texture(const Rect&, const Texture&, const Material*) override {
    ++stats_.draw_calls;
    ++stats_.instances;
    stats_.triangles += 2;
  }
  void end_frame() override {}
  // An empty image is the interface's answer for "not possible", so callers must handle it.
  Image read_pixels(RenderTexture*) override { return {}; }
  glm::ivec2 screen_size() const override { return screen_; }

 private:
  std::shared_ptr<Texture> white_;
  std::shared_ptr<Shader> sprite_, lit_;
  Material sprite_material_, opaque_material_;
  BatchPlan plan_;
  glm::ivec2 screen_{0, 0};
};

}  // namespace

std::unique_ptr<Renderer> make_null_renderer() { return std::make_unique<NullRenderer>(); }

}  // namespace rb::render
