// Components that put an object on screen: a sprite from the game's atlas, a flat shape, a line
// of text, and the camera that films them. RenderService (render_service.h) collects the enabled
// ones of active objects every frame and draws them, batched, through each camera.
//
// Sizes are world units; a size of [0, 0] takes the sprite's pixel size at the atlas's 32 pixels
// per unit (a 64-pixel hero is 2 units across). `order` sorts back to front across the scene;
// the object's layer is tested against each camera's culling mask.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/reflect.h"
#include "platform/render/camera.h"
#include "platform/render/draw_list.h"
#include "platform/render/sprite.h"
#include "platform/render/texture.h"

namespace rb {

class SpriteRenderer : public Component {
 public:
  std::string sprite;  // atlas sprite name, e.g. "hero/Squire"; the picture's identity
  Color color{1, 1, 1, 1};
  Vec2 size{0, 0};
  int order = 0;
  bool flip_x = false;

  static void declare(Declare<SpriteRenderer>& d) {
    d.field("sprite", &SpriteRenderer::sprite)
        .field("color", &SpriteRenderer::color)
        .field("size", &SpriteRenderer::size)
        .field("order", &SpriteRenderer::order)
        .field("flip_x", &SpriteRenderer::flip_x);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;

 private:
  friend class RenderService;
  // The atlas frame of `sprite`, looked up when the name (or the atlas) changes, not each frame.
  std::string resolved_name_;
  uint64_t resolved_atlas_ = 0;  // which atlas: RenderService's number for it
  const render::SpriteFrame* resolved_ = nullptr;
  size_t list_slot_ = ~size_t(0);  // place in the renderer's sprite list
  // Last frame's quad, drawn again as it was while nothing it was made from has changed.
  struct Quad {
    uint64_t stamp = 0;  // the transform's world stamp; 0: none made yet
    uint64_t atlas = 0;
    const render::SpriteFrame* frame = nullptr;
    Vec2 size{0, 0};
    Color color{0, 0, 0, 0};
    bool flip_x = false;
    render::Vertex2D v[4] = {};
  } quad_;
};

class ShapeRenderer : public Component {
 public:
  std::string shape = "rect";  // rect, rounded_rect, circle, ring, line
  Vec2 size{1, 1};             // rect extents; circle/ring use size.x as the diameter; line: length, width
  float radius = 0;            // corner radius of a rounded rect
  float thickness = 0.2f;      // ring band
  Color color{1, 1, 1, 1};
  int order = 0;

  static void declare(Declare<ShapeRenderer>& d) {
    d.field("shape", &ShapeRenderer::shape)
        .field("size", &ShapeRenderer::size)
        .field("radius", &ShapeRenderer::radius)
        .field("thickness", &ShapeRenderer::thickness)
        .field("color", &ShapeRenderer::color)
        .field("order", &ShapeRenderer::order);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;
};

// A world-space label (name tags over avatars). Stays upright whatever the object's rotation.
class TextRenderer : public Component {
 public:
  std::string text;
  float size = 1.0f;          // line height, world units
  Color color{1, 1, 1, 1};
  std::string align = "center";  // left, center, right
  bool bold = true;
  bool outline = true;        // a dark rim so labels read over any floor
  int order = 50;

  static void declare(Declare<TextRenderer>& d) {
    d.field("text", &TextRenderer::text)
        .field("size", &TextRenderer::size)
        .field("color", &TextRenderer::color)
        .field("align", &TextRenderer::align)
        .field("bold", &TextRenderer::bold)
        .field("outline", &TextRenderer::outline)
        .field("order", &TextRenderer::order);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;
};

// The arena's floor: tiles with a grid inside ±half_extent, a striped border on the edge and a
// dark outside. Only what the main camera sees is submitted, so the 400 x 400 arena costs a few
// hundred quads a frame, not ten thousand.
class ArenaFloor : public Component {
 public:
  float half_extent = 200;
  float tile = 4;            // world units per floor tile
  float border_width = 1.5f;
  std::string tile_sprite = "floor_tile";
  std::string border_sprite = "border_stripe";
  Color outside{0.05f, 0.06f, 0.1f, 1};
  int order = -100;

  static void declare(Declare<ArenaFloor>& d) {
    d.field("half_extent", &ArenaFloor::half_extent)
        .field("tile", &ArenaFloor::tile)
        .field("border_width", &ArenaFloor::border_width)
        .field("tile_sprite", &ArenaFloor::tile_sprite)
        .field("border_sprite", &ArenaFloor::border_sprite)
        .field("outside", &ArenaFloor::outside)
        .field("order", &ArenaFloor::order);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;
};

// A 3D object of the dice board: a built-in mesh drawn with the simple lit material. "cube" takes
// its six faces from the atlas's "dice_faces", "board" its top from "dice_board"; "piece" and
// "quad" are plain. The object's transform places, turns and scales it (size 1 = one unit).
// `picture` swaps the atlas sprite a cube or board shows (a board square's own picture).
// Mesh renderers alike in mesh, picture, colour and layer are drawn together, instanced.
class MeshRenderer : public Component {
 public:
  std::string mesh = "cube";  // cube, board, piece, quad
  std::string picture;        // atlas sprite for cube faces or the board's top; empty: the usual
  Color color{1, 1, 1, 1};
  bool lit = true;            // false: full brightness from every side (a die filmed close up)
  static void declare(Declare<MeshRenderer>& d) {
    d.field("mesh", &MeshRenderer::mesh)
        .field("picture", &MeshRenderer::picture)
        .field("color", &MeshRenderer::color)
        .field("lit", &MeshRenderer::lit);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;
};

// A camera on an object: its transform gives position and rotation. Orthographic 2D cameras
// look along +z from a negative z. The main camera is the one tagged "MainCamera" (else the first).
class Camera : public Component {
 public:
  bool orthographic = true;
  float size = 17.0f;  // half the visible height, world units
  float fov = 60.0f;   // degrees, perspective
  float near_plane = 0.3f;
  float far_plane = 1000.0f;
  int culling_mask = -1;                    // bit n: layer n is drawn; -1 everything
  std::vector<std::string> culling_layers;  // content may name layers instead (resolved at start)
  std::string clear = "solid";              // solid, depth, nothing
  Color background{0.106f, 0.129f, 0.2f, 1};
  int depth = 0;
  Vec2 viewport_position{0, 0};  // fraction of the target
  Vec2 viewport_size{1, 1};
  std::shared_ptr<render::RenderTexture> target;  // set by code: empty means the screen

  static void declare(Declare<Camera>& d) {
    d.field("orthographic", &Camera::orthographic)
        .field("size", &Camera::size)
        .field("fov", &Camera::fov)
        .field("near", &Camera::near_plane)
        .field("far", &Camera::far_plane)
        .field("culling_mask", &Camera::culling_mask)
        .field("culling_layers", &Camera::culling_layers)
        .field("clear", &Camera::clear)
        .field("background", &Camera::background)
        .field("depth", &Camera::depth)
        .field("viewport_position", &Camera::viewport_position)
        .field("viewport_size", &Camera::viewport_size);
  }
  void awake() override;
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;

  // The renderer's view of this camera now (placement from the transform).
  render::Camera view() const;
  // Renders the scene through this camera at once, into its target (image effects such as the
  // outline film chosen layers on demand). Works whether or not the camera is enabled.
  void render_once();
  // Pixels of the screen (or of the target), origin bottom-left.
  render::Ray screen_point_to_ray(Vec2 pixel) const;
  Vec3 screen_to_world_point(Vec3 pixel_and_distance) const;
  Vec3 world_to_screen_point(Vec3 world) const;
  glm::ivec2 pixel_size() const;

  static Camera* main();  // of the current world
};

// Makes sure the render component classes are registered (static libraries drop unreferenced
// registration objects). RenderService::of calls it; content loaders may too.
void register_render_types();

}  // namespace rb
