// The world's renderer: owns (or borrows from the app backend) a Renderer, the game atlas and the
// fonts, collects every enabled sprite / shape / text component of active objects into one draw
// list per frame, and films it through each enabled camera in ascending depth. Screen overlays
// (the UI canvases) draw after the cameras. Immediate GUI drawing (on_gui) follows in the frame.
//
// Headless worlds get the null renderer: the same lists, the same statistics, no pixels.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/world.h"
#include "platform/render/atlas.h"
#include "platform/render/draw_list.h"
#include "platform/render/font.h"
#include "platform/render/renderer.h"
#include "platform/render/system/render_components.h"

namespace rb {

class RenderService : public Service {
 public:
  static RenderService& of(World& w);  // created on first use (with a null renderer)
  RenderService();
  ~RenderService() override;

  // Draw through the backend's renderer; `screen` reports the drawable size in pixels.
  void attach(render::Renderer* r, std::function<glm::ivec2()> screen);
  render::Renderer& renderer() { return *renderer_; }
  glm::ivec2 screen_size() const;

  const render::Atlas& atlas();
  render::Font& font(bool bold = false);
  const render::SpriteFrame& sprite(const std::string& name) { return atlas().get(name); }
  // A material from content/shaders/<name>.json, loaded once; null (and one error line) if broken.
  std::shared_ptr<render::Material> material(const std::string& name);
  // The world size of a sprite at the atlas's pixels per unit.
  Vec2 sprite_size(const std::string& name);

  // Headless worlds (the null renderer) skip drawing altogether, so simulation runs pay nothing
  // for it; switch this on to have them build and count the frame anyway (draw-call budgets).
  void set_headless_stats(bool on) { headless_stats_ = on; }
  bool drawing() const;

  // Frame hooks.
  void render() override;
  void frame_end() override;

  // Overlays draw after every camera, in ascending `order` (the UI registers its canvases).
  using Overlay = std::function<void(render::Renderer&, glm::ivec2 screen)>;
  int add_overlay(int order, Overlay fn);
  void remove_overlay(int id);

  // Instanced drawing for this frame (the projectile renderer): 1 to 1023 matrices per call, the
  // mesh and material must live until the frame is drawn. False for anything else.
  bool draw_mesh_instanced(const render::Mesh& mesh, int submesh, const render::Material& m,
                           std::span<const glm::mat4> matrices, int layer = 0);
  // The built-in meshes by name (cube, board, piece, quad), UV-mapped into the atlas; `picture`
  // names the atlas sprite a cube's faces or a board's top show instead of the usual one.
  const render::Mesh* builtin_mesh(const std::string& name);
  const render::Mesh* builtin_mesh(const std::string& name, const std::string& picture);

  // Renders one camera now, from this frame's list (built on demand).
  void render_camera(const Camera& cam);
  // Opens this frame on the renderer ahead of the render phase, so off-screen work done in late
  // updates (image effects) counts in the frame's statistics. Drawing worlds only.
  void open_frame();
  Camera* main_camera() const;

  // Draws the current scene once more and saves it as PNG. Needs a window (a GL renderer).
  bool screenshot(const std::string& path, std::string& error);
  // What the last finished frame cost.
  const render::FrameStats& last_stats() const { return last_stats_; }
  const render::DrawList& list() { return ensure_list(); }

  // Registration from the components.
  void add(SpriteRenderer* c);
  void add(ShapeRenderer* c) { shapes_.push_back(c); }
  void add(TextRenderer* c) { texts_.push_back(c); }
  void add(Camera* c) { cameras_.push_back(c); }
  void add(ArenaFloor* c) { floors_.push_back(c); }
  void add(MeshRenderer* c) { meshes_.push_back(c); }
  void remove(MeshRenderer* c);
  void remove(ArenaFloor* c);
  void remove(SpriteRenderer* c);
  void remove(ShapeRenderer* c);
  void remove(TextRenderer* c);
  void remove(Camera* c);

 private:
  const render::DrawList& ensure_list();
  std::shared_ptr<render::Material> make_unlit_material(render::Color c, std::shared_ptr<render::Texture> tex);
  void draw_all(bool gui_overlays);

  World* world_ = nullptr;
  std::unique_ptr<render::Renderer> own_renderer_;
  render::Renderer* renderer_ = nullptr;
  std::function<glm::ivec2()> screen_;
  std::unique_ptr<render::Atlas> atlas_;
  uint64_t atlas_number_ = 0;  // unique to each atlas loaded by any world, never 0
  std::unique_ptr<render::Font> font_, bold_;
  bool atlas_failed_ = false;
  std::map<std::string, std::shared_ptr<render::Material>> materials_;
  render::DrawList list_;
  uint64_t list_frame_ = ~0ull;
  bool frame_open_ = false;
  bool headless_stats_ = false;
  // In the order they were enabled (the draw order among equals); a removed one leaves a hole,
  // closed up when the next list is built, so a frame that destroys many pays once, not per removal.
  std::vector<SpriteRenderer*> sprites_;
  size_t sprite_holes_ = 0;
  void close_sprite_holes();
  const render::SpriteFrame& frame_of(SpriteRenderer& s, const render::Atlas& a);
  std::vector<ShapeRenderer*> shapes_;
  std::vector<TextRenderer*> texts_;
  std::vector<Camera*> cameras_;
  std::vector<ArenaFloor*> floors_;
  std::vector<MeshRenderer*> meshes_;
  struct Instanced {
    const render::Mesh* mesh;
    int submesh;
    const render::Material* material;
    std::vector<glm::mat4> matrices;
    int layer;
  };
  std::vector<Instanced> instanced_;
  struct MeshGroup {
    const render::Mesh* mesh = nullptr;
    const render::Material* material = nullptr;
    int layer = 0;
    std::vector<glm::mat4> matrices;  // kept between frames for their capacity
  };
  std::vector<MeshGroup> mesh_groups_;
  std::map<std::string, std::unique_ptr<render::Mesh>> builtin_meshes_;
  std::map<uint32_t, std::shared_ptr<render::Material>> lit_atlas_, lit_plain_, unlit_atlas_;  // by colour
  std::shared_ptr<render::Shader> unlit_shader_;
  struct OverlayEntry {
    int id, order;
    Overlay fn;
  };
  std::vector<OverlayEntry> overlays_;
  int next_overlay_ = 1;
  render::FrameStats last_stats_;
};

inline render::Color to_render(Color c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace rb
