// Authored content on disk: content/project.json (tags, layers, the layer collision matrix, input
// axes and buttons), templates under content/resources/ and scenes under content/scenes/.
//
// Parsed files are cached and read-only, so several worlds may share one Content.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace rb {

using Json = nlohmann::json;

// A template ("prefab") or data asset loaded from content/resources/<path>.json.
struct Template {
  std::string path;  // resource path without extension, "Hero/h00"
  std::string file;  // the file it came from, for error text
  Json root;         // the object (or asset) description
  std::string name() const;  // last path segment
};

struct AxisDef {
  std::string name;
  std::string negative, positive;          // key names
  std::string alt_negative, alt_positive;  // second pair of keys
};
struct ButtonDef {
  std::string name;
  std::vector<std::string> keys;
};

struct ProjectSettings {
  std::vector<std::string> tags;
  std::array<std::string, 32> layers;  // "" where unused
  std::array<uint32_t, 32> collides{};  // collides[a] bit b: layers a and b take contacts
  std::vector<AxisDef> axes;
  std::vector<ButtonDef> buttons;
  std::map<std::string, Json> settings;  // build settings ("ads_game_id", store addresses, ...)

  int layer(std::string_view name) const;  // -1 when unknown
  uint32_t layer_mask(std::initializer_list<std::string_view> names) const;
  bool has_tag(std::string_view t) const;
};

template <class T>
struct Result {
  std::shared_ptr<const T> value;
  std::string error;
  explicit operator bool() const { return value != nullptr; }
};

class Content {
 public:
  explicit Content(std::filesystem::path root);
  // The content folder the game reads: $RINGBOUND_CONTENT, else the installed one beside the
  // binary (<prefix>/share/ringbound/content), else (a build-tree binary) the source tree's.
  static std::filesystem::path default_root();
  static std::shared_ptr<Content> default_content();

  const std::filesystem::path& root() const { return root_; }
  const ProjectSettings& project() const { return project_; }
  const std::string& project_error() const { return project_error_; }

  Result<Template> load_template(std::string_view path);
  Result<Json> load_scene(std::string_view name);
  bool scene_exists(std::string_view name) const;
  // Every resource path under a folder ("Hero" -> "Hero/h00", ...), sorted.
  std::vector<std::string> list(std::string_view folder) const;

 private:
  std::filesystem::path root_;
  ProjectSettings project_;
  std::string project_error_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates_;
  std::map<std::string, std::shared_ptr<const Json>, std::less<>> scenes_;
};

Result<Json> read_json_file(const std::filesystem::path& file);

}  // namespace rb
