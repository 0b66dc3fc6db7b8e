#include "platform/render/material_file.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/render/renderer.h"

namespace rb::render {

namespace {
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}
bool is_plain_name(const std::string& n) {
  return !n.empty() && n.size() <= 128 && n.find('/') == std::string::npos && n.find('\\') == std::string::npos &&
         n.front() != '.' && n.find('\0') == std::string::npos;
}
}  // namespace

std::shared_ptr<Material> load_material(Renderer& r, const std::string& dir, std::string_view name, std::string* error) {
  const std::string file = dir + "/" + std::string(name) + ".json";
  if (!is_plain_name(std::string(name))) {
    if (error) *error = "material \"" + std::string(name) + "\": not a material name in " + dir;
    return nullptr;
  }
  std::string text;
  if (!read_file(file, text)) {
    if (error) *error = "cannot open material " + file;
    return nullptr;
  }
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  auto fail = [&](const std::string& what) -> std::shared_ptr<Material> {
    if (error) *error = file + ": " + what;
    return nullptr;
  };
  if (j.is_discarded()) return fail("not valid JSON");
  if (!j.is_object() || !j.contains("passes") || !j["passes"].is_array() || j["passes"].empty())
    return fail("expected a non-empty \"passes\" list");
  auto m = std::make_shared<Material>();
  int i = 0;
  for (const auto& p : j["passes"]) {
    const std::string where = "passes[" + std::to_string(i) + "]";
    if (!p.is_object()) return fail(where + ": expected {\"vertex\": ..., \"fragment\": ...}");
    std::string vs_name = "blit", fs_name;
    for (auto& [key, v] : p.items()) {
      if (key != "vertex" && key != "fragment") return fail(where + ": unknown key \"" + key + "\"");
      // Shader files sit in the shaders folder itself: plain file names only.
      if (!v.is_string() || !is_plain_name(v.get<std::string>()))
        return fail(where + "." + key + ": expected a shader file name in " + dir);
      (key == "vertex" ? vs_name : fs_name) = v.get<std::string>();
    }
    std::string vs, fs;
    if (vs_name == "blit") vs = Renderer::blit_vertex_source();
    else if (vs_name == "mesh") vs = Renderer::mesh_vertex_source();
    else if (!read_file(dir + "/" + vs_name, vs)) return fail(where + ".vertex: cannot open " + dir + "/" + vs_name);
    if (fs_name.empty()) return fail(where + ".fragment: missing");
    if (!read_file(dir + "/" + fs_name, fs)) return fail(where + ".fragment: cannot open " + dir + "/" + fs_name);
    std::string log;
    auto sh = r.create_shader(std::string(name) + "/" + std::to_string(i), vs, fs, &log);
    if (!sh) {
      if (error) *error = file + ": passes[" + std::to_string(i) + "]: " + log;
      return nullptr;
    }
    m->add_pass(std::move(sh));
    ++i;
  }
  return m;
}

}  // namespace rb::render
