// The renderer interface. Two implementations sit behind it: the OpenGL ES 3.0 renderer (desktop
// Mesa, WebGL 2, phones: one shader dialect, "#version 300 es") and the null renderer for
// headless runs, which keeps the same resources and counts the same statistics without a GPU.
//
// A frame: begin_frame -> render(camera, list) per camera (ascending depth) -> blits and
// immediate-mode drawing (GUI) -> end_frame. Everything runs on the main thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/camera.h"
#include "platform/render/draw_list.h"
#include "platform/render/image.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"
#include "platform/render/texture.h"
#include "platform/render/types.h"

namespace rb::render {

struct TextureOptions {
  bool linear = true;          // bilinear filtering; false: nearest
  bool repeat = false;         // wrap instead of clamping at the edges
  bool premultiply = true;     // pixels are straight alpha and get premultiplied on upload
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual const char* name() const = 0;

  // Resources. Pixels are RGBA8, rows top first; null pixels give a transparent texture.
  virtual std::shared_ptr<Texture> create_texture(int w, int h, const uint8_t* rgba, TextureOptions o = {}) = 0;
  // Replaces a rectangle of a texture made by create_texture (pixels already premultiplied).
  virtual void update_texture(Texture& t, int x, int y, int w, int h, const uint8_t* rgba) = 0;
  // depth_bits: 0, 16 or 24. Created at once; see RenderTexture for release/recreate.
  virtual std::shared_ptr<RenderTexture> create_render_texture(int w, int h, int depth_bits) = 0;
  // GLSL ES 3.00 sources. On failure returns null and, if asked, the compiler's log.
  virtual std::shared_ptr<Shader> create_shader(std::string_view name, std::string_view vertex,
                                                std::string_view fragment, std::string* error = nullptr) = 0;
  // 1x1 white: the fallback fill for shapes when no atlas white frame is set.
  virtual const std::shared_ptr<Texture>& white_texture() const = 0;
  // The built-in materials: sprites/shapes/text (premultiplied alpha), and the simple lit mesh
  // material (properties "_Color", "_MainTex"; a fixed key light plus ambient).
  virtual const Material& sprite_material() const = 0;
  // The sprite material without blending, for opaque layers.
  virtual const Material& opaque_material() const = 0;
  virtual std::shared_ptr<Material> make_lit_material(Color c, std::shared_ptr<Texture> tex = nullptr) = 0;
  // The vertex shader every full-screen pass uses; material passes for blit() pair their fragment
  // shader with it (inputs: "in vec2 v_uv"; "_MainTex" is the source, "_MainTex_TexelSize" is
  // (1/w, 1/h, w, h)).
  static std::string_view blit_vertex_source();
  // Vertex shader for mesh materials (instanced or not): attributes 0 position, 1 normal, 2 uv,
  // 3..6 the instance's model matrix; outputs v_normal, v_uv, v_world; uniform u_view_proj.
  static std::string_view mesh_vertex_source();

  // Frame. `screen_w/h` is the drawable size in pixels.
  virtual void begin_frame(int screen_w, int screen_h) = 0;
  virtual void render(const Camera& cam, const DrawList& list) = 0;
  // Copies `src` into `dst` (null: the screen) through `pass` of `m`, drawing one full-screen triangle.
  virtual void blit(const Texture& src, RenderTexture* dst, const Material& m, int pass) = 0;
  // Immediate mode: a matrix stack over the screen. load_pixel_matrix maps pixel rectangles
  // (left, right, bottom, top) to the screen, e.g. (0, w, h, 0) for y-down GUI pixels.
  virtual void push_matrix() = 0;
  virtual void pop_matrix() = 0;
  virtual void load_pixel_matrix(float left, float right, float bottom, float top) = 0;
  virtual void draw_texture(const Rect& r, const Texture& t, const Material* m = nullptr) = 0;
  virtual void end_frame() = 0;

  // Reads back a render texture, or the screen when null. Empty image when not possible.
  virtual Image read_pixels(RenderTexture* src = nullptr) = 0;
  virtual glm::ivec2 screen_size() const = 0;

  const FrameStats& stats() const { return stats_; }

 protected:
  FrameStats stats_;
};

std::unique_ptr<Renderer> make_null_renderer();
// Needs a current OpenGL ES 3.0 context (the app backend makes it). Null with `error` on failure.
std::unique_ptr<Renderer> make_gl_renderer(std::string* error = nullptr);

}  // namespace rb::render
