/*
 * Builds a Material from a JSON description: the text is read and parsed, its "passes" list
 * checked, then each pass gets its two shader sources and is compiled by the renderer. Passes are
 * added in list order, so entry 0 becomes pass(0). The first failure returns null and drops what
 * was built so far, so no caller sees a partial material.
 */
#include "platform/render/material_file.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/render/renderer.h"

namespace rb::render {

namespace {
// An empty file counts as read and gives "", leaving the JSON parser or create_shader to judge it.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}
}  // namespace

std::shared_ptr<Material> load_material(Renderer& r, const std::string& dir, std::string_view name, std::string* error) {
  const std::string file = dir + "/" + std::string(name) + ".json";
  std::string text;
  if (!read_file(file, text)) {
    if (error) *error = "cannot open material " + file;
    return nullptr;
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    if (error) *error = file + ": not valid JSON: " + e.what();
    return nullptr;
  }
  // contains() is false for anything but an object, so a top-level array stops here before
  // j["passes"] could throw.
  if (!j.contains("passes") || !j["passes"].is_array() || j["passes"].empty()) {
    if (error) *error = file + ": expected a non-empty \"passes\" list";
    return nullptr;
  }
  auto m = std::make_shared<Material>();
  int i = 0;
  for (const auto& p : j["passes"]) {
    const std::string vs_name = p.value("vertex", "blit"), fs_name = p.value("fragment", "");
    std::string vs, fs;
    if (vs_name == "blit") vs = Renderer::blit_vertex_source();
    else if (vs_name == "mesh") vs = Renderer::mesh_vertex_source();
    else if (!read_file(dir + "/" + vs_name, vs)) {
      if (error) *error = file + ", pass " + std::to_string(i) + ": cannot open " + dir + "/" + vs_name;
      return nullptr;
    }
    // The empty name is tested first because the path would then be the directory itself, which
    // some platforms let a stream open.
    if (fs_name.empty() || !read_file(dir + "/" + fs_name, fs)) {
      if (error) *error = file + ", pass " + std::to_string(i) + ": cannot open fragment shader \"" + fs_name + "\"";
      return nullptr;
    }
    std::string log;
    auto sh = r.create_shader(std::string(name) + "/" + std::to_string(i), vs, fs, &log);
    if (!sh) {
      if (error) *error = file + ", pass " + std::to_string(i) + ": " + log;
      return nullptr;
    }
    m->add_pass(std::move(sh));
    ++i;
  }
  return m;
}

}  // namespace rb::render
