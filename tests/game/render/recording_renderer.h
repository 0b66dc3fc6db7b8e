// The null renderer with a tape: every call that makes a picture (texture creation, camera
// renders, full-screen copies, immediate drawing) is written down in order, so a test can compare
// the whole sequence of an image effect against the one it expects. Counts stay the null
// renderer's own.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/render/renderer.h"

namespace rb::test {

class RecordingRenderer final : public render::Renderer {
 public:
  struct Event {
    std::string kind;  // create, render, blit, push, pixel_matrix, draw_texture, pop
    const render::Texture* src = nullptr;
    const render::Texture* dst = nullptr;  // target of render/blit; the texture made by create
    const render::Material* material = nullptr;
    int pass = -1;
    render::Camera camera;             // render
    std::vector<render::Material::Property> props;  // the material's properties at the call
    glm::vec4 numbers{0};              // create: w, h, depth; pixel_matrix: l, r, b, t; draw_texture: rect
  };

  RecordingRenderer() : inner_(render::make_null_renderer()) {}
  const char* name() const override { return "recording"; }

  std::vector<Event> tape;
  bool recording = true;
  void record(Event e) {
    if (recording) tape.push_back(std::move(e));
  }

  std::shared_ptr<render::Texture> create_texture(int w, int h, const uint8_t* p, render::TextureOptions o) override {
    return inner_->create_texture(w, h, p, o);
  }
  void update_texture(render::Texture& t, int x, int y, int w, int h, const uint8_t* p) override {
    inner_->update_texture(t, x, y, w, h, p);
  }
  std::shared_ptr<render::RenderTexture> create_render_texture(int w, int h, int depth) override {
    auto t = inner_->create_render_texture(w, h, depth);
    Event e{.kind = "create", .dst = t.get()};
    e.numbers = {static_cast<float>(w), static_cast<float>(h), static_cast<float>(depth), 0};
    record(std::move(e));
    return t;
  }
  std::shared_ptr<render::Shader> create_shader(std::string_view n, std::string_view v, std::string_view f,
                                                std::string* err) override {
    return inner_->create_shader(n, v, f, err);
  }
  const std::shared_ptr<render::Texture>& white_texture() const override { return inner_->white_texture(); }
  const render::Material& sprite_material() const override { return inner_->sprite_material(); }
  const render::Material& opaque_material() const override { return inner_->opaque_material(); }
  std::shared_ptr<render::Material> make_lit_material(render::Color c, std::shared_ptr<render::Texture> t) override {
    return inner_->make_lit_material(c, std::move(t));
  }

  void begin_frame(int w, int h) override {
    inner_->begin_frame(w, h);
    sync();
  }
  void render(const render::Camera& cam, const render::DrawList& list) override {
    record({.kind = "render", .dst = cam.target.get(), .camera = cam});
    inner_->render(cam, list);
    sync();
  }
  void blit(const render::Texture& src, render::RenderTexture* dst, const render::Material& m, int pass) override {
    record({.kind = "blit", .src = &src, .dst = dst, .material = &m, .pass = pass, .props = m.properties()});
    inner_->blit(src, dst, m, pass);
    sync();
  }
  void push_matrix() override {
    record({.kind = "push"});
    inner_->push_matrix();
  }
  void pop_matrix() override {
    record({.kind = "pop"});
    inner_->pop_matrix();
  }
  void load_pixel_matrix(float l, float r, float b, float t) override {
    Event e{.kind = "pixel_matrix"};
    e.numbers = {l, r, b, t};
    record(std::move(e));
    inner_->load_pixel_matrix(l, r, b, t);
  }
  void draw_texture(const render::Rect& r, const render::Texture& t, const render::Material* m) override {
    Event e{.kind = "draw_texture", .src = &t, .material = m};
    e.numbers = {r.x, r.y, r.w, r.h};
    record(std::move(e));
    inner_->draw_texture(r, t, m);
    sync();
  }
  void end_frame() override {
    inner_->end_frame();
    sync();
  }
  render::Image read_pixels(render::RenderTexture* src) override { return inner_->read_pixels(src); }
  glm::ivec2 screen_size() const override { return inner_->screen_size(); }

 private:
  void sync() { stats_ = inner_->stats(); }
  std::unique_ptr<render::Renderer> inner_;
};

}  // namespace rb::test
