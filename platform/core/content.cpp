/*
 * Reads project settings, templates and scenes as JSON from below one root folder. The constructor
 * loads project.json straight away and keeps any error as text instead of throwing. Templates and
 * scenes are loaded on first request, after their path has been checked, and then served from
 * caches guarded by mu_. Failures come back as a null value with a message and are not cached, so
 * a later request tries the disk again.
 */
#include "platform/core/content.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef RINGBOUND_CONTENT_DIR
#define RINGBOUND_CONTENT_DIR "content"
#endif

namespace rb {

namespace fs = std::filesystem;

// The part after the last slash: "enemies/bat" gives "bat", and a path without a slash is returned
// whole.
std::string Template::name() const {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns -1 for an unknown name. Unnamed slots are skipped, so an empty name does not match the
// first of them.
int ProjectSettings::layer(std::string_view name) const {
  for (int i = 0; i < 32; ++i)
    if (!layers[size_t(i)].empty() && layers[size_t(i)] == name) return i;
  return -1;
}

// Sets one bit for each known layer and leaves unknown names out without an error. Names at
// indices 3 and 5 give 8 + 32 = 40.
uint32_t ProjectSettings::layer_mask(std::initializer_list<std::string_view> names) const {
  uint32_t m = 0;
  for (auto n : names) {
    int l = layer(n);
    if (l >= 0) m |= 1u << l;
  }
  return m;
}

bool ProjectSettings::has_tag(std::string_view t) const {
  for (auto& x : tags)
    if (x == t) return true;
  return false;
}

Result<Json> read_json_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {nullptr, file.string() + ": cannot be read"};
  std::stringstream ss;
  ss << in.rdbuf();
  // The false turns off parse exceptions; bad input yields a discarded value, tested next.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) return {nullptr, file.string() + ": not valid JSON"};
  return {std::make_shared<const Json>(std::move(j)), ""};
}

namespace {
bool is_safe_resource_path(std::string_view p) {
  // Resource paths name files below the content folder; nothing may climb out of it.
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // The <= lets the loop look once more after a trailing slash: "a/" leaves start at 2, equal to
  // the size, and the empty last part is rejected. A doubled slash fails the same way.
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Returns an empty string on success. Settings are filled in place, so after an error p holds
// whatever was read before it.
std::string load_project(const fs::path& file, ProjectSettings& p) {
  auto r = read_json_file(file);
  if (!r) return r.error;
  const Json& j = *r.value;
  try {
    for (auto& t : j.at("tags")) p.tags.push_back(t.get<std::string>());
    const Json& layers = j.at("layers");
    for (auto& [k, v] : layers.items()) {
      // A key that is not a number makes stoi throw, and the catch below turns that into the
      // returned message.
      int i = std::stoi(k);
      if (i < 0 || i > 31) return file.string() + ": layer index " + k + " out of 0..31";
      p.layers[size_t(i)] = v.get<std::string>();
    }
    // By default every layer takes contacts with every layer; "ignore" lists the pairs that don't.
    p.collides.fill(0xffffffffu);
    if (j.contains("ignore_collisions")) {
      for (auto& pair : j["ignore_collisions"]) {
        // Pairs are given by name, so the layers must have been read already.
        int a = p.layer(pair.at(0).get<std::string>()), b = p.layer(pair.at(1).get<std::string>());
        if (a < 0 || b < 0) return file.string() + ": ignore_collisions names an unknown layer";
        // The bit is cleared on both sides to keep the table symmetric: ignoring layers 3 and 5
        // clears bit 5 in entry 3 and bit 3 in entry 5.
        p.collides[size_t(a)] &= ~(1u << b);
        p.collides[size_t(b)] &= ~(1u << a);
      }
    }
    if (j.contains("axes"))
      for (auto& a : j["axes"])
        p.axes.push_back(AxisDef{a.at("name"), a.value("negative", ""), a.value("positive", ""),
                                 a.value("alt_negative", ""), a.value("alt_positive", "")});
    if (j.contains("buttons"))
      for (auto& b : j["buttons"]) p.buttons.push_back(ButtonDef{b.at("name"), b.at("keys").get<std::vector<std::string>>()});
    if (j.contains("settings"))
      for (auto& [k, v] : j["settings"].items()) p.settings[k] = v;
  } catch (const std::exception& e) {
    return file.string() + ": " + e.what();
  }
  return "";
}
}  // namespace

Content::Content(fs::path root) : root_(std::move(root)) {
  if (fs::exists(root_ / "project.json")) project_error_ = load_project(root_ / "project.json", project_);
  else project_error_ = (root_ / "project.json").string() + ": missing";
}

// One instance shared by the whole process. The environment variable is read on the first call
// only, and an empty value counts as unset.
std::shared_ptr<Content> Content::default_content() {
  static std::shared_ptr<Content> c = [] {
    const char* env = std::getenv("RINGBOUND_CONTENT");
    return std::make_shared<Content>(env && *env ? fs::path(env) : fs::path(RINGBOUND_CONTENT_DIR));
  }();
  return c;
}

Result<Template> Content::load_template(std::string_view path) {
  // Held through the file read too, so two threads asking for the same path do not both load it.
  std::lock_guard lock(mu_);
  if (auto it = templates_.find(path); it != templates_.end()) return {it->second, ""};
  if (!is_safe_resource_path(path)) return {nullptr, "resource '" + std::string(path) + "': not a resource path"};
  fs::path file = root_ / "resources" / (std::string(path) + ".json");
  if (!fs::exists(file)) return {nullptr, "resource '" + std::string(path) + "' not found (" + file.string() + ")"};
  auto r = read_json_file(file);
  if (!r) return {nullptr, "resource '" + std::string(path) + "': " + r.error};
  auto t = std::make_shared<Template>();
  t->path = std::string(path);
  t->file = file.string();
  // The template gets its own copy of the parsed JSON.
  t->root = *r.value;
  templates_[std::string(path)] = t;
  return {t, ""};
}

// Takes no lock because it looks only at the disk, not at the scene cache.
bool Content::scene_exists(std::string_view name) const {
  return is_safe_resource_path(name) && fs::exists(root_ / "scenes" / (std::string(name) + ".json"));
}

Result<Json> Content::load_scene(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto it = scenes_.find(name); it != scenes_.end()) return {it->second, ""};
  if (!is_safe_resource_path(name)) return {nullptr, "scene '" + std::string(name) + "': not a scene name"};
  auto r = read_json_file(root_ / "scenes" / (std::string(name) + ".json"));
  // Only a successful read is stored.
  if (r) scenes_[std::string(name)] = r.value;
  return r;
}

// Lists the JSON files directly in one folder, without entering subfolders. Each entry is the
// folder plus the file name without its extension, the form load_template takes.
std::vector<std::string> Content::list(std::string_view folder) const {
  std::vector<std::string> out;
  if (!is_safe_resource_path(folder)) return out;
  fs::path dir = root_ / "resources" / folder;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".json") out.push_back(std::string(folder) + "/" + e.path().stem().string());
  // Directory order is unspecified, so sorting makes the result the same on every system.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace rb
