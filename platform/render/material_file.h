// Materials authored as files: content/shaders/<name>.json lists the passes, each a vertex and a
// fragment shader ("blit" and "mesh" name the renderer's own vertex shaders).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/render/material.h"

namespace rb::render {

class Renderer;

// Null with an error naming the file (and the compiler's log) when a pass cannot be built.
std::shared_ptr<Material> load_material(Renderer& r, const std::string& dir, std::string_view name,
                                        std::string* error = nullptr);

}  // namespace rb::render
