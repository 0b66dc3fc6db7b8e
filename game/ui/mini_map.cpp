#include "game/ui/mini_map.h"

#include "platform/render/system/render_service.h"

namespace rb {

void MiniMap::start() {
  rt = RenderService::of(world()).renderer().create_render_texture(kSize, kSize, kDepthBits);
  if (!rt) {
    world().log().error("MiniMap: the renderer could not make the minimap's render texture");
    return;
  }
  if (Camera* c = cam.get()) c->target = rt;
  rt->release();  // made again when the camera next renders into it
  if (RawImage* img = rawimage.get()) img->texture = rt;
}

void MiniMap::ReText() {
  Camera* c = cam.get();
  if (c) c->game_object().set_active(true);
  if (rt) rt->release();
  if (RawImage* img = rawimage.get()) img->texture = rt;
  if (c) c->game_object().set_active(false);
}

void MiniMapMark::late_update() {
  const Transform* parent = transform().parent();
  if (!parent) return;
  const int layer = parent->game_object().layer();
  if (layer == seen_layer_) return;
  seen_layer_ = layer;
  const bool me = layer == world().project().layer("PlayerMe");
  if (auto* dot = game_object().get_component<ShapeRenderer>()) {
    dot->color = me ? me_color : other_color;
    dot->size = Vec2(me ? me_size : other_size);
    dot->order = me ? 61 : 60;  // the local mark over the others where they meet
  }
}

RB_COMPONENT(MiniMap)
RB_COMPONENT(MiniMapMark)

}  // namespace rb
