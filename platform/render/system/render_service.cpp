#include "platform/render/system/render_service.h"

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/core/log.h"
#include "platform/render/material_file.h"

namespace rb {

namespace {
// Keeps the order of the remaining entries, which `main_camera` and the stable camera sort rely
// on. A pointer that is not registered is ignored.
template <class T>
void erase_one(std::vector<T*>& v, T* c) {
  auto it = std::find(v.begin(), v.end(), c);
  if (it != v.end()) v.erase(it);
}

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}
constexpr uint32_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};  // as DrawList::sprite makes them

// The 2D part of an object's world matrix, for shapes drawn in the object's own frame.
glm::mat3 affine_2d(const Mat4& m) {
  // Columns are the x axis, the y axis and the translation; z is dropped. For an object at (3, 4)
  // turned 90 degrees they are (0,1,0), (-1,0,0) and (3,4,1), so its local point (1, 0) lands at
  // (3, 5).
  return glm::mat3(glm::vec3(m[0][0], m[0][1], 0), glm::vec3(m[1][0], m[1][1], 0), glm::vec3(m[3][0], m[3][1], 1));
}
}  // namespace

// The component types are registered once per world, when its service is created. `world_` is
// filled in only after construction, so methods that use it also cope with null.
RenderService& RenderService::of(World& w) {
  if (auto* s = w.service<RenderService>()) return *s;
  register_render_types();
  auto& s = w.add_service(std::make_unique<RenderService>());
  s.world_ = &w;
  return s;
}

// `own_renderer_` is declared before `renderer_` and therefore initialised first; swapping the two
// members would make `renderer_` read a pointer that does not exist yet.
RenderService::RenderService() : own_renderer_(render::make_null_renderer()), renderer_(own_renderer_.get()) {}
RenderService::~RenderService() = default;

void RenderService::attach(render::Renderer* r, std::function<glm::ivec2()> screen) {
  // Resources made by the old renderer belong to it: start over with the new one.
  atlas_.reset();
  materials_.clear();
  lit_atlas_.clear();
  lit_plain_.clear();
  unlit_atlas_.clear();
  unlit_shader_.reset();
  builtin_meshes_.clear();
  font_.reset();
  bold_.reset();
  atlas_failed_ = false;
  list_frame_ = ~0ull;
  renderer_ = r ? r : own_renderer_.get();
  screen_ = std::move(screen);
}

glm::ivec2 RenderService::screen_size() const { return screen_ ? screen_() : glm::ivec2(1280, 720); }

const render::Atlas& RenderService::atlas() {
  if (!atlas_) {
    static std::atomic<uint64_t> atlases{0};
    atlas_number_ = ++atlases;
    std::string err;
    // An installed game keeps its atlas in its content folder; the build tree keeps the one it
    // rasterised beside the binaries.
    std::string dir = render::Atlas::build_dir();
    if (world_ && std::filesystem::exists(world_->content().root() / "atlas" / "game.json"))
      dir = (world_->content().root() / "atlas").string();
    atlas_ = render::Atlas::load(*renderer_, dir, "game", &err);
    if (!atlas_) {
      if (!atlas_failed_) log_error("render: " + err);
      atlas_failed_ = true;
      // An empty atlas keeps the game running: every sprite shows as a plain square.
      atlas_ = std::make_unique<render::Atlas>();
    }
  }
  return *atlas_;
}

// Tries the wanted weight, then the other weight, then an empty font. Whatever is found is kept in
// the wanted slot, so a missing bold face costs one logged error rather than one per text.
render::Font& RenderService::font(bool bold) {
  auto& f = bold ? bold_ : font_;
  if (!f) {
    std::string err;
    f = render::Font::load(*renderer_, render::Font::default_paths(bold), &err);
    if (!f) {
      log_error("render: " + err);
      f = render::Font::load(*renderer_, render::Font::default_paths(!bold), &err);
    }
    if (!f) f = render::Font::make_empty(*renderer_);  // text goes missing; the game goes on
  }
  return *f;
}

std::shared_ptr<render::Material> RenderService::material(const std::string& name) {
  if (auto it = materials_.find(name); it != materials_.end()) return it->second;
  std::string err;
  // Without a world there is no content root to ask, so the directory fixed at build time is used.
  const std::string dir = world_ ? (world_->content().root() / "shaders").string() : std::string(RINGBOUND_CONTENT_DIR "/shaders");
  auto m = render::load_material(*renderer_, dir, name, &err);
  if (!m) log_error("render: " + err);
  // Null is stored as well, so a broken material is neither parsed nor reported again on each
  // call.
  materials_[name] = m;
  return m;
}

// A frame of 64 by 32 pixels at 32 pixels per unit gives 2 by 1 world units.
Vec2 RenderService::sprite_size(const std::string& name) {
  const render::SpriteFrame& f = atlas().get(name);
  return f.size / atlas().pixels_per_unit();
}

// The stable sort keeps registration order among equals: orders 5, 0, 5 run as second, first,
// third. Ids count up from 1 and are not reused, so an old id cannot remove a newer overlay.
int RenderService::add_overlay(int order, Overlay fn) {
  const int id = next_overlay_++;
  overlays_.push_back({id, order, std::move(fn)});
  std::stable_sort(overlays_.begin(), overlays_.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  return id;
}

// An unknown id does nothing. Overlays must not add or remove overlays while they run, because
// `draw_all` is walking this vector at that moment.
void RenderService::remove_overlay(int id) {
  overlays_.erase(std::remove_if(overlays_.begin(), overlays_.end(), [&](const auto& o) { return o.id == id; }),
                  overlays_.end());
}

void RenderService::add(SpriteRenderer* c) {
  if (c->list_slot_ < sprites_.size() && sprites_[c->list_slot_] == c) {  // enabled twice: once, at the end
    sprites_[c->list_slot_] = nullptr;
    ++sprite_holes_;
  }
  c->list_slot_ = sprites_.size();
  sprites_.push_back(c);
}

void RenderService::remove(SpriteRenderer* c) {
  if (c->list_slot_ >= sprites_.size() || sprites_[c->list_slot_] != c) return;
  sprites_[c->list_slot_] = nullptr;
  c->list_slot_ = ~size_t(0);
  ++sprite_holes_;
}

void RenderService::close_sprite_holes() {
  if (sprite_holes_ == 0) return;
  size_t n = 0;
  for (SpriteRenderer* s : sprites_)
    if (s) {
      s->list_slot_ = n;
      sprites_[n++] = s;
    }
  sprites_.resize(n);
  sprite_holes_ = 0;
}

const render::SpriteFrame& RenderService::frame_of(SpriteRenderer& s, const render::Atlas& a) {
  if (s.resolved_ == nullptr || s.resolved_atlas_ != atlas_number_ || s.resolved_name_ != s.sprite) {
    s.resolved_ = &a.get(s.sprite);
    s.resolved_atlas_ = atlas_number_;
    s.resolved_name_ = s.sprite;
  }
  return *s.resolved_;
}
void RenderService::remove(ShapeRenderer* c) { erase_one(shapes_, c); }
void RenderService::remove(TextRenderer* c) { erase_one(texts_, c); }
void RenderService::remove(Camera* c) { erase_one(cameras_, c); }
void RenderService::remove(ArenaFloor* c) { erase_one(floors_, c); }
void RenderService::remove(MeshRenderer* c) { erase_one(meshes_, c); }

bool RenderService::draw_mesh_instanced(const render::Mesh& mesh, int submesh, const render::Material& m,
                                        std::span<const glm::mat4> matrices, int layer) {
  if (matrices.empty() || matrices.size() > render::DrawList::max_instances_per_draw) return false;
  if ((submesh < 0 && submesh != render::Mesh::whole) || submesh >= mesh.submesh_count()) return false;
  if (!drawing()) return true;  // headless: nothing will film it, so keep nothing
  const uint64_t frame = world_ ? world_->clock().frame : 0;
  if (frame == list_frame_) return list_.mesh_instanced(mesh, submesh, m, matrices, layer);  // list already built
  instanced_.push_back({&mesh, submesh, &m, {matrices.begin(), matrices.end()}, layer});
  return true;
}

namespace {
// Meshes at full brightness: a die filmed from one face, whichever face, reads as well as any.
constexpr const char* kUnlitMeshFs = R"(#version 300 es
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _Color;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_world;
out vec4 o_color;
void main() { o_color = texture(_MainTex, v_uv) * _Color; }
)";
}  // namespace

std::shared_ptr<render::Material> RenderService::make_unlit_material(render::Color c, std::shared_ptr<render::Texture> tex) {
  if (!unlit_shader_) {
    std::string err;
    unlit_shader_ = renderer_->create_shader("mesh_unlit", render::Renderer::mesh_vertex_source(), kUnlitMeshFs, &err);
    if (!unlit_shader_) {
      if (world_) world_->log().error("RenderService: the unlit mesh shader did not compile: " + err);
      return nullptr;
    }
  }
  auto m = std::make_shared<render::Material>(unlit_shader_);
  m->set_color("_Color", c);
  if (tex) m->set_texture("_MainTex", std::move(tex));
  return m;
}

const render::Mesh* RenderService::builtin_mesh(const std::string& name) { return builtin_mesh(name, ""); }

const render::Mesh* RenderService::builtin_mesh(const std::string& name, const std::string& picture) {
  const std::string key = picture.empty() ? name : name + "#" + picture;
  if (auto it = builtin_meshes_.find(key); it != builtin_meshes_.end()) return it->second.get();
  auto region = [&](const char* fallback) {
    const render::SpriteFrame* f = atlas().find(picture.empty() ? std::string(fallback) : picture);
    return f ? f->uv : glm::vec4(0, 0, 1, 1);
  };
  std::unique_ptr<render::Mesh> m;
  if (name == "cube") m = std::make_unique<render::Mesh>(render::make_cube(1.0f, region("dice_faces")));
  else if (name == "board") m = std::make_unique<render::Mesh>(render::make_board(1.0f, 1.0f, 0.05f, region("dice_board")));
  else if (name == "piece") m = std::make_unique<render::Mesh>(render::make_piece(0.3f, 1.0f));
  else if (name == "quad") m = std::make_unique<render::Mesh>(render::make_quad());
  else return nullptr;
  return (builtin_meshes_[key] = std::move(m)).get();
}

// The first active camera tagged MainCamera wins, else the first active one in registration order.
// Depth plays no part, and the result is null when no camera is active.
Camera* RenderService::main_camera() const {
  Camera* first = nullptr;
  for (Camera* c : cameras_) {
    if (!c->is_active_and_enabled()) continue;
    if (c->game_object().compare_tag("MainCamera")) return c;
    if (!first) first = c;
  }
  return first;
}

const render::DrawList& RenderService::ensure_list() {
  const uint64_t frame = world_ ? world_->clock().frame : 0;
  if (frame == list_frame_) return list_;
  list_frame_ = frame;
  list_.clear();
  const render::Atlas& a = atlas();
  list_.set_white(a.white());
  if (Camera* mc = main_camera(); mc && mc->orthographic && mc->size > 0)
    list_.set_pixels_per_unit(static_cast<float>(screen_size().y) / (2 * mc->size));
  if (!floors_.empty()) {
    // What the cameras may see of the floor: the main camera's view, or the whole arena when
    // there is no orthographic main camera (a minimap films it all).
    Camera* mc = main_camera();
    const float aspect = static_cast<float>(screen_size().x) / static_cast<float>(std::max(1, screen_size().y));
    for (ArenaFloor* f : floors_) {
      if (!f->is_active_and_enabled() || f->tile <= 0) continue;
      const float H = f->half_extent;
      render::Rect view{-H - 50, -H - 50, 2 * H + 100, 2 * H + 100};
      if (mc && mc->orthographic) {
        view = mc->view().ortho_view_rect(aspect);
        view = {view.x - f->tile, view.y - f->tile, view.w + 2 * f->tile, view.h + 2 * f->tile};
      }
      const int layer = f->game_object().layer();
      const render::DrawStyle tile_style{render::colors::white, f->order, layer, &renderer_->opaque_material()};
      const render::SpriteFrame& tile = a.get(f->tile_sprite);
      const float x0 = std::max(-H, std::floor(view.x / f->tile) * f->tile), x1 = std::min(H, view.x + view.w);
      const float y0 = std::max(-H, std::floor(view.y / f->tile) * f->tile), y1 = std::min(H, view.y + view.h);
      for (float y = y0; y < y1; y += f->tile)
        for (float x = x0; x < x1; x += f->tile)
          list_.image(tile, {x, y, std::min(f->tile, H - x), std::min(f->tile, H - y)}, tile_style);
      // Outside the arena: four dark bands around it, as far as the view reaches.
      // Drawn with the border (one order up), so the two share a draw after the opaque tiles.
      const render::DrawStyle out{to_render(f->outside), f->order + 1, layer, nullptr};
      const float big = std::max(view.w, view.h) + 2 * H;
      if (view.x < -H) list_.rect({-H - big, -H - big, big, 2 * (H + big)}, out);
      if (view.x + view.w > H) list_.rect({H, -H - big, big, 2 * (H + big)}, out);
      if (view.y + view.h > H) list_.rect({-H, H, 2 * H, big}, out);
      if (view.y < -H) list_.rect({-H, -H - big, 2 * H, big}, out);
      // The border: stripes along each edge, four times as long as wide.
      const render::SpriteFrame& stripe = a.get(f->border_sprite);
      const float bw = f->border_width, bl = bw * 4;
      const render::DrawStyle bs{render::colors::white, f->order + 1, layer, nullptr};
      for (float x = std::max(-H - bw, std::floor(view.x / bl) * bl); x < std::min(H + bw, view.x + view.w); x += bl) {
        if (view.y + view.h > H) list_.sprite(stripe, {x + bl / 2, H + bw / 2}, {bl, bw}, 0, bs);
        if (view.y < -H) list_.sprite(stripe, {x + bl / 2, -H - bw / 2}, {bl, bw}, 0, bs);
      }
      for (float y = std::max(-H - bw, std::floor(view.y / bl) * bl); y < std::min(H + bw, view.y + view.h); y += bl) {
        if (view.x + view.w > H) list_.sprite(stripe, {H + bw / 2, y + bl / 2}, {bl, bw}, 1.5707964f, bs);
        if (view.x < -H) list_.sprite(stripe, {-H - bw / 2, y + bl / 2}, {bl, bw}, 1.5707964f, bs);
      }
    }
  }
  for (auto& d : instanced_) list_.mesh_instanced(*d.mesh, d.submesh, *d.material, d.matrices, d.layer);
  instanced_.clear();
  // Alike meshes (same mesh, material and layer: the board's squares, the dice) go out as one
  // instanced draw per group, in the order each group was first seen.
  for (auto& g : mesh_groups_) g.matrices.clear();
  size_t groups = 0;
  for (MeshRenderer* mr : meshes_) {
    if (!mr->is_active_and_enabled()) continue;
    const render::Mesh* mesh = builtin_mesh(mr->mesh, mr->picture);
    if (!mesh) continue;
    // Cube and board are mapped into the atlas; a piece or quad is plain colour (white texture).
    const bool mapped = mr->mesh == "cube" || mr->mesh == "board";
    const uint32_t key = to_render(mr->color).premultiplied_rgba8();
    auto& mat = (!mr->lit ? unlit_atlas_ : mapped ? lit_atlas_ : lit_plain_)[key];
    if (!mat && !mr->lit) mat = make_unlit_material(to_render(mr->color), a.texture() ? a.texture() : renderer_->white_texture());
    if (!mat)
      mat = renderer_->make_lit_material(to_render(mr->color),
                                         mapped && a.texture() ? a.texture() : renderer_->white_texture());
    const int layer = mr->game_object().layer();
    size_t i = 0;
    while (i < groups && !(mesh_groups_[i].mesh == mesh && mesh_groups_[i].material == mat.get() &&
                           mesh_groups_[i].layer == layer))
      ++i;
    if (i == groups) {
      if (groups == mesh_groups_.size()) mesh_groups_.emplace_back();
      MeshGroup& g = mesh_groups_[groups++];
      g.mesh = mesh;
      g.material = mat.get();
      g.layer = layer;  // its matrices were emptied above
    }
    mesh_groups_[i].matrices.push_back(mr->transform().local_to_world());
  }
  for (size_t i = 0; i < groups; ++i) {
    const MeshGroup& g = mesh_groups_[i];
    const std::span<const glm::mat4> all(g.matrices);
    for (size_t at = 0; at < all.size(); at += render::DrawList::max_instances_per_draw)
      list_.mesh_instanced(*g.mesh, render::Mesh::whole, *g.material,
                           all.subspan(at, std::min<size_t>(render::DrawList::max_instances_per_draw, all.size() - at)),
                           g.layer);
  }
  close_sprite_holes();
  for (SpriteRenderer* s : sprites_) {
    if (!s->is_active_and_enabled() || s->sprite.empty()) continue;
    const render::SpriteFrame& f = frame_of(*s, a);
    const Vec2 size = (s->size.x > 0 && s->size.y > 0) ? s->size : f.size / a.pixels_per_unit();
    const render::DrawStyle style{to_render(s->color), s->order, s->game_object().layer(), nullptr};
    // Most of a room's sprites are where they were: their quads are last frame's, to the bit.
    SpriteRenderer::Quad& q = s->quad_;
    const uint64_t stamp = s->transform().world_stamp();
    if (q.stamp == stamp && q.atlas == atlas_number_ && q.frame == &f && q.flip_x == s->flip_x &&
        same_bits(q.size, size) && same_bits(q.color, s->color)) {
      list_.submit(f.texture.get(), q.v, kQuadIndices, style);
      continue;
    }
    Mat4 m = s->transform().local_to_world();
    if (s->flip_x) m = glm::scale(m, Vec3(-1, 1, 1));
    const size_t before = list_.vertex_count();
    list_.sprite(f, m, size, style);
    if (list_.vertex_count() == before + 4) {
      std::copy_n(list_.vertices().begin() + std::ptrdiff_t(before), 4, q.v);
      q = {stamp, atlas_number_, &f, size, s->color, s->flip_x, {q.v[0], q.v[1], q.v[2], q.v[3]}};
    } else {
      q.stamp = 0;  // a degenerate quad is dropped by the list: nothing to keep
    }
  }
  for (ShapeRenderer* s : shapes_) {
    if (!s->is_active_and_enabled()) continue;
    list_.set_transform(affine_2d(s->transform().local_to_world()));
    const render::DrawStyle st{to_render(s->color), s->order, s->game_object().layer(), nullptr};
    const render::Rect r{-s->size.x / 2, -s->size.y / 2, s->size.x, s->size.y};
    if (s->shape == "circle") list_.circle({0, 0}, s->size.x / 2, st);
    else if (s->shape == "ring") list_.ring({0, 0}, s->size.x / 2, s->thickness, st);
    else if (s->shape == "rounded_rect") list_.rounded_rect(r, s->radius, st);
    else if (s->shape == "line") list_.line({-s->size.x / 2, 0}, {s->size.x / 2, 0}, s->size.y, st);
    else list_.rect(r, st);
    list_.set_transform(glm::mat3(1.0f));
  }
  for (TextRenderer* t : texts_) {
    if (!t->is_active_and_enabled() || t->text.empty()) continue;
    const Vec3 p = t->transform().position();
    const auto align = t->align == "left" ? render::TextAlign::left
                       : t->align == "right" ? render::TextAlign::right : render::TextAlign::center;
    render::Font& f = font(t->bold);
    const int layer = t->game_object().layer();
    if (t->outline) {
      const float o = t->size * 0.06f;
      const render::DrawStyle rim{render::Color{0.07f, 0.08f, 0.13f, 0.85f * t->color.a}, t->order, layer, nullptr};
      for (glm::vec2 d : {glm::vec2{o, 0}, glm::vec2{-o, 0}, glm::vec2{0, o}, glm::vec2{0, -o}})
        list_.text(f, t->text, glm::vec2(p) + d, t->size, rim, align, render::TextBaseline::middle);
    }
    list_.text(f, t->text, glm::vec2(p), t->size, {to_render(t->color), t->order, layer, nullptr}, align,
               render::TextBaseline::middle);
  }
  return list_;
}

// Neither opens nor closes a frame, and runs no overlays.
void RenderService::render_camera(const Camera& cam) {
  if (!drawing()) return;  // headless: nothing to film
  const render::DrawList& l = ensure_list();
  renderer_->render(cam.view(), l);
}

void RenderService::open_frame() {
  if (frame_open_ || !drawing()) return;
  const glm::ivec2 s = screen_size();
  renderer_->begin_frame(s.x, s.y);
  frame_open_ = true;
}

void RenderService::draw_all(bool gui_overlays) {
  const glm::ivec2 s = screen_size();
  if (!frame_open_) renderer_->begin_frame(s.x, s.y);
  frame_open_ = true;
  std::vector<Camera*> cams;
  for (Camera* c : cameras_)
    if (c->is_active_and_enabled()) cams.push_back(c);
  std::stable_sort(cams.begin(), cams.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  const render::DrawList& l = ensure_list();
  bool screen_cleared = false;
  for (Camera* c : cams) {
    const render::Camera v = c->view();
    screen_cleared |= v.target == nullptr;
    renderer_->render(v, l);
  }
  if (!screen_cleared) {  // no camera films the screen: show the plain background, not garbage
    render::Camera blank;
    renderer_->render(blank, render::DrawList{});
  }
  if (gui_overlays)
    for (auto& o : overlays_) o.fn(*renderer_, s);
}

bool RenderService::drawing() const { return headless_stats_ || renderer_ != own_renderer_.get(); }

void RenderService::render() {
  if (!drawing()) return;
  draw_all(true);
}

void RenderService::frame_end() {
  // The list may point at meshes and materials that die with this frame's objects: anything
  // drawn after the frame (a screenshot between frames) builds it afresh from live components.
  list_frame_ = ~0ull;
  instanced_.clear();  // submitted but never filmed (no render phase this frame): not kept for the next
  if (!frame_open_) return;
  renderer_->end_frame();
  frame_open_ = false;
  last_stats_ = renderer_->stats();
}

bool RenderService::screenshot(const std::string& path, std::string& error) {
  if (std::string(renderer_->name()) == "null") {
    error = "screenshots need a window: this world runs headless";
    return false;
  }
  // Between a scene load and the scene's first frame its objects are as built, not yet started
  // (a lobby's developer button not yet hidden, its shop not yet filled): no frame shows that.
  if (world_ && world_->scene_first_frame_pending()) {
    error = "the scene '" + world_->scene_name() + "' has not drawn its first frame yet: step a frame first";
    return false;
  }
  draw_all(true);
  if (world_) world_->redraw_gui();  // image effects drawn over the screen in the GUI phase
  render::Image img = renderer_->read_pixels();
  renderer_->end_frame();
  frame_open_ = false;
  if (img.empty()) {
    error = "the renderer returned no pixels";
    return false;
  }
  return render::save_png(img, path, &error);
}

}  // namespace rb
