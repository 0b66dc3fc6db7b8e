/*
 * Loads the settings template into a typed record, checks it and keeps it as a world asset, so
 * later calls return the kept object. A failed load leaves a marker asset instead, which turns
 * further calls into a quiet nullptr.
 */
#include "game/data/scr_game_data.h"

namespace rb {

Scr_GameData* Scr_GameData::In() { return In(world()); }

Scr_GameData* Scr_GameData::In(World& w) {
  if (auto a = w.asset(kResourcePath)) return static_cast<Scr_GameData*>(a.get());
  if (w.asset("GameSetting#failed")) return nullptr;  // already reported
  auto fail = [&w](const std::string& why) -> Scr_GameData* {
    w.log().error(std::string("settings asset \"") + kResourcePath + "\": " + why);
    w.keep_asset("GameSetting#failed", std::make_shared<int>(1));
    return nullptr;
  };
  auto t = w.content().load_template(kResourcePath);
  if (!t) return fail(t.error);
  const Json& j = t.value->root;
  // is_object() has to come first, because value() throws on JSON that is not an object.
  if (!j.is_object() || j.value("asset", "") != "Scr_GameData" || !j.contains("fields"))
    return fail(t.value->file + ": expected {\"asset\": \"Scr_GameData\", \"fields\": {...}}");
  auto data = std::make_shared<Scr_GameData>();
  LoadContext ctx;
  ctx.world = &w;
  ctx.file = t.value->file;
  std::string err;
  if (!read_record(record_type<Scr_GameData>(), data.get(), j["fields"], ctx, err))
    return fail(t.value->file + ": " + err);
  // The bots' recruiting table names kinds up to index 15, which 16 entries just cover.
  if (data->hero_data.size() < 16) return fail(t.value->file + ": the catalogue needs at least 16 hero kinds");
  if (data->KeyHero.size() < data->hero_data.size())
    return fail(t.value->file + ": KeyHero needs an entry for every hero kind");
  for (size_t i = 0; i < data->hero_data.size(); ++i)
    if (!data->hero_data[i].objHero)
      return fail(t.value->file + ": hero_data item " + std::to_string(i) + " has no objHero");
  // The pointer is taken before the move empties `data`; the world's asset then owns the object.
  Scr_GameData* raw = data.get();
  w.keep_asset(kResourcePath, std::move(data));
  return raw;
}

}  // namespace rb
