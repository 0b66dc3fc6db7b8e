// The UI service itself: one per world, made on first use with its overlay in the render service,
// and the canvases it keeps (screen canvases in sort order, the canvas an object sits under).
// The rest of it is split by concept: widgets.cpp (the widgets' behaviour), layout.cpp (rectangles
// from anchors and layout groups), painting.cpp (widgets to draw operations and per-canvas passes)
// and pointer_routing.cpp (pointer, touches, focus, typing, automation clicks).
#include "platform/ui/ui_service.h"

#include <algorithm>

#include "platform/render/system/render_service.h"
#include "platform/ui/ui_detail.h"

namespace rb {

UiService& UiService::of(World& w) {
  if (auto* s = w.service<UiService>()) return *s;
  register_ui_types();
  RenderService& rs = RenderService::of(w);
  auto& s = w.add_service(std::make_unique<UiService>());
  s.world_ = &w;
  UiService* self = &s;
  s.overlay_screen_ = rs.add_overlay(100, [self](render::Renderer& r, glm::ivec2 px) { self->draw(r, px); });
  return s;
}

UiService::~UiService() = default;

void UiService::remove(Canvas* c) { canvases_.erase(std::remove(canvases_.begin(), canvases_.end(), c), canvases_.end()); }

std::vector<Canvas*> UiService::sorted_screen_canvases() const {
  std::vector<Canvas*> out;
  for (Canvas* c : canvases_)
    if (c->is_active_and_enabled() && c->render_mode != "world") out.push_back(c);
  std::stable_sort(out.begin(), out.end(), [](Canvas* a, Canvas* b) { return a->sort_order < b->sort_order; });
  return out;
}

Canvas* UiService::canvas_of(const GameObject& o) const {
  for (const Transform* t = &o.transform(); t != nullptr; t = t->parent())
    if (auto* c = t->game_object().get_component<Canvas>()) return c;
  return nullptr;
}

}  // namespace rb
