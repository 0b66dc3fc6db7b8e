// OpenGL ES 3.0 renderer. One shader dialect ("#version 300 es") for desktop Mesa, WebGL 2 and
// phones; nothing here uses desktop-only GL.
//
// Index of this file:
//   [shaders]    built-in GLSL sources
//   [resources]  textures, render textures, programs
//   [renderer]   frame, camera passes (meshes, then 2D batches), blits, immediate mode, read-back
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/render/renderer.h"

namespace rb::render {

// [shaders] ------------------------------------------------------------------------------------

namespace {

constexpr const char* sprite_vs = R"(#version 300 es
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform mat4 u_view_proj;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = u_view_proj * vec4(a_pos, 0.0, 1.0);
}
)";

constexpr const char* sprite_fs = R"(#version 300 es
precision mediump float;
uniform sampler2D _MainTex;
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = texture(_MainTex, v_uv) * v_color; }
)";

// a_model is a per-instance matrix and takes four attribute locations, 3 to 6, one for each
// column; upload sets them up in that order. The normal goes through the upper 3x3 part, so an
// instance's translation doesn't affect it, and lit_fs restores its length after interpolation.
constexpr const char* mesh_vs = R"(#version 300 es
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in mat4 a_model;
uniform mat4 u_view_proj;
out vec3 v_normal;
out vec2 v_uv;
out vec3 v_world;
void main() {
  vec4 w = a_model * vec4(a_pos, 1.0);
  v_world = w.xyz;
  v_normal = mat3(a_model) * a_normal;
  v_uv = a_uv;
  gl_Position = u_view_proj * w;
}
)";

// Flat-shaded look for the 3D board: one key light from the upper left front plus ambient.
constexpr const char* lit_fs = R"(#version 300 es
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _Color;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_world;
out vec4 o_color;
void main() {
  vec3 n = normalize(v_normal);
  vec3 l = normalize(vec3(-0.4, 0.8, -0.45));
  float d = max(dot(n, l), 0.0);
  vec4 albedo = texture(_MainTex, v_uv) * _Color;
  o_color = vec4(albedo.rgb * (0.38 + 0.62 * d), albedo.a);
}
)";

// One oversized triangle covers the target, with no vertex buffer. gl_VertexID 0, 1 and 2 give p =
// (0, 0), (2, 0) and (0, 2), hence corners (-1, -1), (3, -1) and (-1, 3). The part inside the clip
// square has v_uv from 0 to 1.
constexpr const char* blit_vs = R"(#version 300 es
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

}  // namespace

std::string_view Renderer::blit_vertex_source() { return blit_vs; }
std::string_view Renderer::mesh_vertex_source() { return mesh_vs; }

// [resources] ----------------------------------------------------------------------------------

namespace {

class GlTexture final : public Texture {
 public:
  GlTexture(int w, int h) : Texture(w, h) {}
  ~GlTexture() override {
    if (name) glDeleteTextures(1, &name);
  }
  GLuint name = 0;
};

// A colour texture with an optional depth buffer behind one framebuffer. created_ makes a repeated
// create or release do nothing, and bind_target and texture_name rebuild a released one on its
// next use.
class GlRenderTexture final : public RenderTexture {
 public:
  GlRenderTexture(int w, int h, int depth) : RenderTexture(w, h, depth) { create(); }
  ~GlRenderTexture() override { release(); }
  void create() override {
    if (created_) return;
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    // Asking for more than 16 bits gives a 24-bit buffer, and 1 to 16 give 16 bits. With 0 there
    // is no depth attachment, and draw_meshes then turns the depth test off.
    if (depth_bits_ > 0) {
      glGenRenderbuffers(1, &depth);
      glBindRenderbuffer(GL_RENDERBUFFER, depth);
      glRenderbufferStorage(GL_RENDERBUFFER, depth_bits_ > 16 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16, width_,
                            height_);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      std::fprintf(stderr, "render: render texture %dx%d is incomplete on this GPU\n", width_, height_);
    // Fresh contents are transparent, never garbage.
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // This leaves framebuffer 0 bound without the renderer's bound_fbo_ knowing.
    // create_render_texture and texture_name therefore bind the former target again afterwards.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    created_ = true;
  }
  void release() override {
    if (!created_) return;
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &color);
    if (depth) glDeleteRenderbuffers(1, &depth);
    fbo = color = depth = 0;
    created_ = false;
  }
  GLuint fbo = 0, color = 0, depth = 0;
};

class GlShader final : public Shader {
 public:
  GlShader(std::string n, GLuint p) : Shader(std::move(n)), program(p) {
    view_proj = glGetUniformLocation(program, "u_view_proj");
  }
  ~GlShader() override { glDeleteProgram(program); }
  // Asks the driver once per name and remembers the answer, including -1 for a uniform the program
  // doesn't have. Callers test for a negative location before they upload or take a texture unit.
  GLint location(const std::string& name) {
    auto it = locations.find(name);
    if (it != locations.end()) return it->second;
    const GLint l = glGetUniformLocation(program, name.c_str());
    locations.emplace(name, l);
    return l;
  }
  GLuint program;
  GLint view_proj;
  std::unordered_map<std::string, GLint> locations;
};

// Returns 0 on failure, after appending the driver's message to `log` under the name of the stage.
// The length goes to glShaderSource explicitly because a string_view need not end in a zero byte.
// Messages beyond the 2048-byte buffer are cut.
GLuint compile(GLenum type, std::string_view src, std::string& log) {
  const GLuint s = glCreateShader(type);
  const char* p = src.data();
  const auto len = static_cast<GLint>(src.size());
  glShaderSource(s, 1, &p, &len);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buf[2048];
    GLsizei n = 0;
    glGetShaderInfoLog(s, sizeof buf, &n, buf);
    log.append(type == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ").append(buf, static_cast<size_t>(n));
    glDeleteShader(s);
    return 0;
  }
  return s;
}

struct GpuMesh {
  GLuint vao = 0, vbo = 0, ibo = 0;
  uint32_t version = 0;
};

// [renderer] -----------------------------------------------------------------------------------

class GlRenderer final : public Renderer {
 public:
  // Must succeed before anything is drawn, with a GL context current: it builds the shaders,
  // materials, white texture and buffers that the draws take for granted. After a failure the
  // destructor can still run, because GL ignores deletes of name 0.
  bool init(std::string* error) {
    std::string log;
    sprite_shader_ = build("sprite", sprite_vs, sprite_fs, log);
    lit_shader_ = build("lit", mesh_vs, lit_fs, log);
    if (!sprite_shader_ || !lit_shader_) {
      if (error) *error = "built-in shaders failed: " + log;
      return false;
    }
    sprite_material_ = Material(sprite_shader_);
    opaque_material_ = Material(sprite_shader_);
    opaque_material_.blend = false;
    // One white texel stands in for a missing texture: multiplying by it leaves the vertex or
    // material colour unchanged, so untextured draws need no shader of their own.
    const uint8_t px[4] = {255, 255, 255, 255};
    white_ = create_texture(1, 1, px, {.linear = false});

    glGenVertexArrays(1, &vao2d_);
    glGenBuffers(1, &vbo2d_);
    glGenBuffers(1, &ibo2d_);
    // The vertex array records the attribute pointers with their source buffer, and the index
    // buffer binding. Later draws therefore refill the same two buffers and bind vao2d_ without
    // describing the layout again.
    glBindVertexArray(vao2d_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo2d_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo2d_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D), reinterpret_cast<void*>(offsetof(Vertex2D, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D), reinterpret_cast<void*>(offsetof(Vertex2D, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex2D),
                          reinterpret_cast<void*>(offsetof(Vertex2D, color)));
    glBindVertexArray(0);
    glGenVertexArrays(1, &vao_empty_);
    glGenBuffers(1, &instance_vbo_);
    return true;
  }

  ~GlRenderer() override {
    for (auto& [id, g] : meshes_) {
      glDeleteVertexArrays(1, &g.vao);
      glDeleteBuffers(1, &g.vbo);
      glDeleteBuffers(1, &g.ibo);
    }
    glDeleteVertexArrays(1, &vao2d_);
    glDeleteVertexArrays(1, &vao_empty_);
    glDeleteBuffers(1, &vbo2d_);
    glDeleteBuffers(1, &ibo2d_);
    glDeleteBuffers(1, &instance_vbo_);
  }

  const char* name() const override { return "gles3"; }

  // A null `rgba` gives a fully transparent texture rather than undefined contents. Otherwise
  // `rgba` must hold w * h * 4 bytes, which are copied into `buf` only when they have to be
  // premultiplied.
  std::shared_ptr<Texture> create_texture(int w, int h, const uint8_t* rgba, TextureOptions o) override {
    auto t = std::make_shared<GlTexture>(w, h);
    glGenTextures(1, &t->name);
    glBindTexture(GL_TEXTURE_2D, t->name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<uint8_t> buf;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (rgba == nullptr) {
      buf.assign(n, 0);
    } else if (o.premultiply) {
      buf.assign(rgba, rgba + n);
      for (size_t i = 0; i < n; i += 4) {
        const unsigned a = buf[i + 3];
        // Adding 127 rounds to the nearest value instead of down: colour 200 at alpha 127 gives
        // (25400 + 127) / 255 = 100, where plain division would give 99.
        for (int c = 0; c < 3; ++c) buf[i + static_cast<size_t>(c)] = static_cast<uint8_t>((buf[i + static_cast<size_t>(c)] * a + 127) / 255);
      }
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, buf.empty() ? rgba : buf.data());
    const GLint f = o.linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    const GLint wrap = o.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    return t;
  }

  // Writes the bytes as given, with no premultiplying, so a texture drawn with blending needs
  // premultiplied input. The rectangle must lie inside the texture, or GL rejects the upload. A
  // null `rgba`, or a texture that isn't a GlTexture, such as a render texture, makes this do
  // nothing.
  void update_texture(Texture& t, int x, int y, int w, int h, const uint8_t* rgba) override {
    auto* gt = dynamic_cast<GlTexture*>(&t);
    if (gt == nullptr || rgba == nullptr) return;
    glBindTexture(GL_TEXTURE_2D, gt->name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }

  std::shared_ptr<RenderTexture> create_render_texture(int w, int h, int depth_bits) override {
    w = std::max(w, 1);
    h = std::max(h, 1);
    auto rt = std::make_shared<GlRenderTexture>(w, h, depth_bits);
    // The constructor left framebuffer 0 bound, so bring back the target that bound_fbo_ names.
    // Otherwise the next bind_target for it would skip its bind, and the drawing would land in the
    // window.
    glBindFramebuffer(GL_FRAMEBUFFER, bound_fbo_);
    return rt;
  }

  std::shared_ptr<Shader> create_shader(std::string_view name, std::string_view vs, std::string_view fs,
                                        std::string* error) override {
    std::string log;
    auto s = build(name, vs, fs, log);
    if (!s && error) *error = std::string(name) + ": " + log;
    return s;
  }

  const std::shared_ptr<Texture>& white_texture() const override { return white_; }
  const Material& sprite_material() const override { return sprite_material_; }
  const Material& opaque_material() const override { return opaque_material_; }
  std::shared_ptr<Material> make_lit_material(Color c, std::shared_ptr<Texture> tex) override {
    auto m = std::make_shared<Material>(lit_shader_);
    m->set_color("_Color", c);
    if (tex) m->set_texture("_MainTex", std::move(tex));
    return m;
  }

  // Clears the counters, sets the window size used for a null target and drops matrices left over
  // from unbalanced pushes. The size is at least 1 x 1, so a window reported as empty can't lead
  // to a zero-sized viewport.
  void begin_frame(int w, int h) override {
    stats_ = {};
    screen_ = {std::max(w, 1), std::max(h, 1)};
    matrices_.assign(1, glm::mat4(1.0f));
    bind_target(nullptr);
  }

  void render(const Camera& cam, const DrawList& list) override {
    ++stats_.camera_renders;
    const glm::ivec2 size = bind_target(cam.target.get());
    // The viewport is in fractions of the target: w = 0.5 on a target 1280 pixels wide gives 640
    // pixels. Width and height are at least 1, which also keeps the aspect ratio below from
    // dividing by zero.
    const int vx = static_cast<int>(cam.viewport.x * static_cast<float>(size.x));
    const int vy = static_cast<int>(cam.viewport.y * static_cast<float>(size.y));
    const int vw = std::max(1, static_cast<int>(cam.viewport.w * static_cast<float>(size.x)));
    const int vh = std::max(1, static_cast<int>(cam.viewport.h * static_cast<float>(size.y)));
    glViewport(vx, vy, vw, vh);
    // glClear ignores the viewport but obeys the scissor box, so without it a camera covering part
    // of the target would wipe the rest.
    glEnable(GL_SCISSOR_TEST);
    glScissor(vx, vy, vw, vh);
    if (cam.clear == ClearMode::solid_color) {
      const Color& b = cam.background;
      // The blending works on premultiplied colour, so the background is multiplied by its alpha:
      // white at alpha 0.25 clears to (0.25, 0.25, 0.25, 0.25).
      glClearColor(b.r * b.a, b.g * b.a, b.b * b.a, b.a);
      glDepthMask(GL_TRUE);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (cam.clear == ClearMode::depth_only) {
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    const float aspect = static_cast<float>(vw) / static_cast<float>(vh);
    const glm::mat4 vp = cam.view_projection(aspect);

    draw_meshes(cam, list, vp);

    list.plan(cam, aspect, plan_);
    if (plan_.batches.empty()) return;
    // With the depth test off, the batches draw over the meshes, and overlap among them is settled
    // by their order in plan_.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(vao2d_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo2d_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(plan_.vertices.size() * sizeof(Vertex2D)),
                 plan_.vertices.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo2d_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(plan_.indices.size() * sizeof(uint32_t)),
                 plan_.indices.data(), GL_STREAM_DRAW);
    for (const Batch& b : plan_.batches) {
      const Material& m = b.material ? *b.material : sprite_material_;
      if (m.blend) glEnable(GL_BLEND);
      else glDisable(GL_BLEND);
      GlShader* sh = use(m, 0, vp);
      if (sh == nullptr) continue;
      bind_main_texture(sh, b.texture ? *b.texture : *white_);
      // The last argument is a byte offset into the bound index buffer, not a pointer to memory:
      // first_index 6 gives 6 * 4 = 24.
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.index_count), GL_UNSIGNED_INT,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(b.first_index) * sizeof(uint32_t)));
      ++stats_.draw_calls;
      stats_.instances += b.items;
      stats_.triangles += static_cast<int>(b.index_count / 3);
    }
    glBindVertexArray(0);
  }

  // Runs one pass of `m` over the whole of `dst`, or over the window when it is null. Blending is
  // off, so the result replaces what was there. `src` must not be the texture behind `dst`, since
  // GL leaves sampling from the current target undefined.
  void blit(const Texture& src, RenderTexture* dst, const Material& m, int pass) override {
    const glm::ivec2 size = bind_target(dst);
    glViewport(0, 0, size.x, size.y);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    GlShader* sh = use(m, pass, glm::mat4(1.0f));
    if (sh != nullptr) {
      bind_main_texture(sh, src);
      // xy hold the size of one texel in UV units and zw the size in pixels: a 512 x 256 source
      // gives (1/512, 1/256, 512, 256).
      const GLint ts = sh->location("_MainTex_TexelSize");
      if (ts >= 0)
        glUniform4f(ts, 1.0f / static_cast<float>(src.width()), 1.0f / static_cast<float>(src.height()),
                    static_cast<float>(src.width()), static_cast<float>(src.height()));
      glBindVertexArray(vao_empty_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindVertexArray(0);
      ++stats_.draw_calls;
      ++stats_.instances;
      ++stats_.triangles;
    }
  }

  void push_matrix() override { matrices_.push_back(matrices_.back()); }
  void pop_matrix() override {
    // The bottom matrix stays, so back() is valid even after one pop too many.
    if (matrices_.size() > 1) matrices_.pop_back();
  }
  // Replaces the top matrix instead of multiplying into it. Passing b greater than t makes y grow
  // downward: with (0, 800, 600, 0), the point (0, 0) is the window's top left corner.
  void load_pixel_matrix(float l, float r, float b, float t) override { matrices_.back() = glm::ortho(l, r, b, t); }

  void draw_texture(const Rect& r, const Texture& t, const Material* m) override {
    bind_target(nullptr);
    glViewport(0, 0, screen_.x, screen_.y);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // The rectangle's first row (r.y) shows the picture's top row.
    const bool bottom_up = dynamic_cast<const RenderTexture*>(&t) != nullptr;
    // Uploaded pictures store their top row first, at v = 0. GL render textures have their bottom
    // row there, so their top is at v = 1.
    const float v_first = bottom_up ? 1.0f : 0.0f, v_last = 1.0f - v_first;
    const uint32_t c = colors::white.premultiplied_rgba8();
    const Vertex2D q[4] = {{r.x, r.y, 0, v_first, c},
                           {r.x + r.w, r.y, 1, v_first, c},
                           {r.x + r.w, r.y + r.h, 1, v_last, c},
                           {r.x, r.y + r.h, 0, v_last, c}};
    const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    GlShader* sh = use(m ? *m : sprite_material_, 0, matrices_.back());
    if (sh == nullptr) return;
    bind_main_texture(sh, t);
    glBindVertexArray(vao2d_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo2d_);
    glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo2d_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    ++stats_.draw_calls;
    ++stats_.instances;
    stats_.triangles += 2;
  }

  void end_frame() override {
    bind_target(nullptr);
    glFlush();
  }

  Image read_pixels(RenderTexture* src) override {
    const glm::ivec2 size = bind_target(src);
    Image img;
    img.width = size.x;
    img.height = size.y;
    std::vector<uint8_t> raw(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    img.rgba.resize(raw.size());
    const size_t row = static_cast<size_t>(size.x) * 4;
    // GL returns the bottom row first while Image wants the top row first: with height 3, output
    // row 0 comes from raw row 2.
    for (int y = 0; y < size.y; ++y)
      std::memcpy(img.rgba.data() + static_cast<size_t>(y) * row, raw.data() + static_cast<size_t>(size.y - 1 - y) * row, row);
    if (src == nullptr)  // the window has no meaningful alpha
      for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    return img;
  }

  glm::ivec2 screen_size() const override { return screen_; }

 private:
  // Both stages are compiled even if the first fails, so `log` can hold the errors of both.
  std::shared_ptr<GlShader> build(std::string_view name, std::string_view vs, std::string_view fs, std::string& log) {
    const GLuint v = compile(GL_VERTEX_SHADER, vs, log);
    const GLuint f = compile(GL_FRAGMENT_SHADER, fs, log);
    if (!v || !f) {
      if (v) glDeleteShader(v);
      if (f) glDeleteShader(f);
      return nullptr;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // A shader marked for deletion lives on while it is attached, so the program keeps its stages
    // and frees them when it is deleted itself.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
      char buf[2048];
      GLsizei n = 0;
      glGetProgramInfoLog(p, sizeof buf, &n, buf);
      log.append("link: ").append(buf, static_cast<size_t>(n));
      glDeleteProgram(p);
      return nullptr;
    }
    return std::make_shared<GlShader>(std::string(name), p);
  }

  // Binds the camera target (recreating a released render texture) and returns its pixel size.
  glm::ivec2 bind_target(RenderTexture* rt) {
    GLuint fbo = 0;
    glm::ivec2 size = screen_;
    if (rt != nullptr) {
      auto* g = dynamic_cast<GlRenderTexture*>(rt);
      if (g == nullptr) {  // made by another renderer (the headless one): draw to the screen instead
        warn_once("render: a render texture from another renderer was used as a target");
      } else {
        if (!g->is_created()) g->create();
        fbo = g->fbo;
        size = {g->width(), g->height()};
      }
    }
    if (fbo != bound_fbo_) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      bound_fbo_ = fbo;
    }
    return size;
  }

  // Finds the GL name to sample for a texture of either kind. A texture of an unknown class falls
  // back to white, so the draw still goes ahead.
  GLuint texture_name(const Texture& t) {
    if (auto* rt = dynamic_cast<const GlRenderTexture*>(&t)) {
      auto* m = const_cast<GlRenderTexture*>(rt);
      if (!m->is_created()) {
        // create ends with framebuffer 0 bound, and this can run in the middle of a camera's
        // draws, so the current target has to be bound again.
        const GLuint keep = bound_fbo_;
        m->create();
        glBindFramebuffer(GL_FRAMEBUFFER, keep);
      }
      return m->color;
    }
    if (auto* gt = dynamic_cast<const GlTexture*>(&t)) return gt->name;
    return static_cast<const GlTexture*>(white_.get())->name;
  }

  // Needs `sh` to be the current program, because glUniform1i acts on that one; call use first.
  // texture_name finishes before glBindTexture runs, which matters because recreating a render
  // texture changes the binding of the active unit.
  void bind_main_texture(GlShader* sh, const Texture& t) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_name(t));
    const GLint l = sh->location("_MainTex");
    if (l >= 0) glUniform1i(l, 0);
  }

  // Makes pass `pass` of `m` current and uploads its properties; textures other than _MainTex
  // take units 1 and up. Returns null when the material has no such pass.
  GlShader* use(const Material& m, int pass, const glm::mat4& vp) {
    auto* sh = const_cast<GlShader*>(dynamic_cast<const GlShader*>(m.pass(pass)));
    if (sh == nullptr) {
      warn_once(m.pass(pass) ? "render: a material made for another renderer was drawn; draw skipped"
                             : "render: a material without the pass asked for was drawn; draw skipped");
      return nullptr;
    }
    glUseProgram(sh->program);
    if (sh->view_proj >= 0) glUniformMatrix4fv(sh->view_proj, 1, GL_FALSE, glm::value_ptr(vp));
    // Unit 0 is kept for _MainTex. The other units are handed out in property order, and a texture
    // the shader doesn't use takes none, since the location test skips it first.
    int unit = 1;
    for (const auto& p : m.properties()) {
      const GLint l = sh->location(p.name);
      if (l < 0) continue;
      if (const auto* f = std::get_if<float>(&p.value)) glUniform1f(l, *f);
      else if (const auto* v = std::get_if<glm::vec4>(&p.value)) glUniform4f(l, v->x, v->y, v->z, v->w);
      else if (const auto* c = std::get_if<Color>(&p.value)) glUniform4f(l, c->r, c->g, c->b, c->a);
      else if (const auto* t = std::get_if<std::shared_ptr<Texture>>(&p.value)) {
        if (p.name == "_MainTex") continue;  // bound by the caller
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, *t ? texture_name(**t) : texture_name(*white_));
        glUniform1i(l, unit);
        ++unit;
      }
    }
    glActiveTexture(GL_TEXTURE0);
    return sh;
  }

  // Returns the mesh's buffers, refilling them when its version differs from the one last
  // uploaded. Whoever edits a Mesh must see that its version changes, or the old geometry keeps
  // being drawn.
  GpuMesh& upload(const Mesh& mesh) {
    GpuMesh& g = meshes_[mesh.id()];
    if (g.vao != 0 && g.version == mesh.version()) return g;
    if (g.vao == 0) {
      glGenVertexArrays(1, &g.vao);
      glGenBuffers(1, &g.vbo);
      glGenBuffers(1, &g.ibo);
    }
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(MeshVertex)),
                 mesh.vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(uint32_t)),
                 mesh.indices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), reinterpret_cast<void*>(offsetof(MeshVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), reinterpret_cast<void*>(offsetof(MeshVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), reinterpret_cast<void*>(offsetof(MeshVertex, uv)));
    glBindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
    // A mat4 attribute is four vec4 columns, 16 bytes apart. Divisor 1 moves on to the next matrix
    // once per instance rather than once per vertex. The pointers refer to instance_vbo_ by name,
    // so draw_meshes can refill it without touching this vertex array.
    for (GLuint c = 0; c < 4; ++c) {
      glEnableVertexAttribArray(3 + c);
      glVertexAttribPointer(3 + c, 4, GL_FLOAT, GL_FALSE, sizeof(glm::mat4), reinterpret_cast<void*>(sizeof(glm::vec4) * c));
      glVertexAttribDivisor(3 + c, 1);
    }
    glBindVertexArray(0);
    g.version = mesh.version();
    return g;
  }

  void draw_meshes(const Camera& cam, const DrawList& list, const glm::mat4& vp) {
    if (list.meshes().empty()) return;
    const bool depth = cam.target ? cam.target->depth_bits() > 0 : true;
    if (depth) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_TRUE);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const auto mats = list.matrices();
    for (const MeshDraw& d : list.meshes()) {
      // A camera sees layer n when bit n of its mask is set: layer 5 is tested against 1 << 5 =
      // 32. The & 31 keeps the shift within 32 bits.
      if ((cam.culling_mask & (1u << (static_cast<unsigned>(d.layer) & 31u))) == 0) continue;
      const Submesh sm = d.mesh->submesh(d.submesh);
      if (sm.index_count == 0) continue;
      GpuMesh& g = upload(*d.mesh);
      GlShader* sh = use(*d.material, 0, vp);
      if (sh == nullptr) continue;
      auto tex = d.material->get_texture("_MainTex");
      bind_main_texture(sh, tex ? *tex : *white_);
      // This draw's matrices go to the start of the buffer, because the instance pointers begin at
      // offset 0 and ES 3.0 has no draw call with a base instance that could skip to first_matrix.
      glBindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.count * sizeof(glm::mat4)), &mats[d.first_matrix],
                   GL_STREAM_DRAW);
      glBindVertexArray(g.vao);
      glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(sm.index_count), GL_UNSIGNED_INT,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(sm.first_index) * sizeof(uint32_t)),
                              static_cast<GLsizei>(d.count));
      glBindVertexArray(0);
      ++stats_.draw_calls;
      stats_.instances += static_cast<int>(d.count);
      stats_.triangles += static_cast<int>(sm.index_count / 3 * d.count);
    }
    glDisable(GL_DEPTH_TEST);
  }

  std::shared_ptr<GlShader> sprite_shader_, lit_shader_;
  Material sprite_material_, opaque_material_;
  std::shared_ptr<Texture> white_;
  GLuint vao2d_ = 0, vbo2d_ = 0, ibo2d_ = 0, vao_empty_ = 0, instance_vbo_ = 0;
  // Mirrors the framebuffer binding so that bind_target can skip repeated binds. Code that calls
  // glBindFramebuffer elsewhere must put this one back.
  GLuint bound_fbo_ = 0;
  glm::ivec2 screen_{1, 1};
  std::vector<glm::mat4> matrices_{glm::mat4(1.0f)};
  std::unordered_map<uint32_t, GpuMesh> meshes_;
  BatchPlan plan_;
  // Compares pointers, not text, and keeps them without a copy. Pass string literals: they outlive
  // the renderer, and a repeated call from the same place gives the same pointer.
  void warn_once(const char* what) {
    for (const char* w : warned_)
      if (w == what) return;
    warned_.push_back(what);
    std::fprintf(stderr, "%s\n", what);
  }
  std::vector<const char*> warned_;
};

}  // namespace

// The caller must have made an OpenGL ES 3.0 context current first. Returns null if the built-in
// shaders don't build, with the driver's log in `error`.
std::unique_ptr<Renderer> make_gl_renderer(std::string* error) {
  auto r = std::make_unique<GlRenderer>();
  if (!r->init(error)) return nullptr;
  return r;
}

}  // namespace rb::render
