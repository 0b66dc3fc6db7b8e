/*
 * One render texture is made at start and shared: the camera draws into it and the raw image shows
 * it. ReText releases and reuses that texture instead of making another. If creation fails, start
 * leaves the camera and image as they were.
 */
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

RB_COMPONENT(MiniMap)

}  // namespace rb
