#include "platform/prefs/prefs_codec.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace rb::prefs {

namespace {

constexpr std::string_view kFormatKey = "ringbound_prefs";
constexpr int kFormatVersion = 1;

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// Keys in messages are cut short: a damaged file may hold a very long one.
std::string quoted(const std::string& key) {
  constexpr std::size_t kShown = 40;
  if (key.size() <= kShown) return "\"" + key + "\"";
  return "\"" + key.substr(0, kShown) + "...\"";
}

}  // namespace

// Decodes each sequence and checks the resulting code point, since well-formed bytes can still
// spell a forbidden value. Example: E2 82 AC starts with 2, becomes 0x82, then 0x20AC, which is
// above the three-byte minimum of 0x800 and passes.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before the loop below can read past it.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // min refuses overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to 0xD800, a
    // surrogate, and is refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string encode(const Values& values) {
  // ordered_json keeps insertion order, so the version marker comes first in the text.
  nlohmann::ordered_json ints = nlohmann::ordered_json::object();
  nlohmann::ordered_json strings = nlohmann::ordered_json::object();
  for (const auto& [key, value] : values) {
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
      ints[key] = *i;
    } else {
      strings[key] = std::get<std::string>(value);
    }
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc[std::string(kFormatKey)] = kFormatVersion;
  doc["ints"] = std::move(ints);
  doc["strings"] = std::move(strings);
  // Keys and strings were checked for UTF-8 on the way in; "replace" only guards against a
  // caller that skipped the store's checks, so encoding can never throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Values> decode(std::string_view text, std::string* error) {
  auto s = salvage(text, error);
  if (!s) return std::nullopt;
  if (!s->dropped.empty()) {
    fail(error, s->dropped.front());
    return std::nullopt;
  }
  return std::move(s->values);
}

std::optional<Salvaged> salvage(std::string_view text, std::string* error) {
  if (text.size() > kMaxFileBytes) {
    fail(error, "file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return std::nullopt;
  }
  if (text.empty()) {
    fail(error, "file is empty");
    return std::nullopt;
  }
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    fail(error, "not valid JSON (damaged or cut short)");
    return std::nullopt;
  }
  if (!doc.is_object()) {
    fail(error, "top level is not a JSON object");
    return std::nullopt;
  }
  const auto version = doc.find(kFormatKey);
  if (version == doc.end() || !version->is_number_integer() || version->get<std::int64_t>() != kFormatVersion) {
    fail(error, "missing or unknown \"ringbound_prefs\" format version (expected 1)");
    return std::nullopt;
  }

  Salvaged out;
  for (const auto& [member, unused] : doc.items())
    if (member != kFormatKey && member != "ints" && member != "strings")
      out.dropped.push_back("unknown member " + quoted(member));

  Values& values = out.values;
  if (const auto ints = doc.find("ints"); ints != doc.end()) {
    if (!ints->is_object()) {
      out.dropped.push_back("\"ints\" is not an object");
    } else {
      for (const auto& [key, v] : ints->items()) {
        bool ok = false;
        std::int64_t n = 0;
        if (v.is_number_unsigned()) {
          const auto u = v.get<std::uint64_t>();
          ok = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
          n = static_cast<std::int64_t>(u);
        } else if (v.is_number_integer()) {
          n = v.get<std::int64_t>();
          ok = n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
        }
        if (!ok) {
          out.dropped.push_back("\"ints\" value of key " + quoted(key) + " is not a 32-bit integer");
          continue;
        }
        values.emplace(key, static_cast<std::int32_t>(n));
      }
    }
  }
  if (const auto strings = doc.find("strings"); strings != doc.end()) {
    if (!strings->is_object()) {
      out.dropped.push_back("\"strings\" is not an object");
    } else {
      for (const auto& [key, v] : strings->items()) {
        if (!v.is_string()) {
          out.dropped.push_back("\"strings\" value of key " + quoted(key) + " is not a string");
          continue;
        }
        if (!values.emplace(key, v.get<std::string>()).second) {
          // Neither reading can be trusted over the other; a reader then sees the key unset.
          values.erase(key);
          out.dropped.push_back("key " + quoted(key) + " is both an integer and a string");
        }
      }
    }
  }
  return out;
}

}  // namespace rb::prefs
