#include "requests.h"

#include <algorithm>
#include <set>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <cstring>

#include "custom_data.h"

namespace ringbound::accounts {
namespace {

using nlohmann::json;

// Depth is checked on the raw text before parsing, so a body of ten thousand '['
// costs a linear scan and a 400, not a deep recursion anywhere.
bool depth_within(std::string_view body, std::size_t max_depth) {
  // One pass that tracks open brackets and whether the scan is inside a string. With max_depth 2,
  // "[[1]]" passes and "[[[" fails at its third bracket. Mismatched brackets are not noticed here;
  // the parser refuses those afterwards.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : body) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      // Brackets inside a string are text and must not count: {"a":"[[[["} has depth 1.
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') {
      // Stops at the first bracket that goes too deep, without reading the rest.
      if (++depth > max_depth) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      // Reached only with depth above zero. Depth is unsigned, so a stray closing bracket would
      // otherwise wrap it to a huge number.
      --depth;
    }
  }
  return true;
}

Result<json> parse_object(std::string_view body, const InputLimits& limits) {
  if (body.size() > limits.max_body_bytes)
    return ApiError{413, "body_too_large", "The request body is larger than " +
                                               std::to_string(limits.max_body_bytes) + " bytes"};
  if (body.empty()) return bad_request("invalid_json", "The request body is empty; expected a JSON object");
  if (!depth_within(body, limits.max_json_depth))
    return bad_request("invalid_json", "The request body is nested too deeply");
  // A key given twice would leave the meaning to the parser (here the last one
  // wins, elsewhere the first): refused, so every reader sees the same request.
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys.emplace_back();
    else if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    else if (event == json::parse_event_t::key && !keys.empty() && duplicate.empty() &&
             !keys.back().insert(parsed.get<std::string>()).second)
      duplicate = parsed.get<std::string>();
    return true;
  };
  json doc = json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return bad_request("invalid_json", "The request body is not valid JSON");
  if (!duplicate.empty()) return bad_request("duplicate_field", "Field \"" + duplicate + "\" is given twice");
  if (!doc.is_object()) return bad_request("invalid_json", "The request body must be a JSON object");
  return doc;
}

// Refuses fields we do not know: a typo in a field name should not be silently ignored.
std::optional<ApiError> only_fields(const json& doc, std::initializer_list<std::string_view> allowed) {
  // The error names the first unknown field met; required fields that are absent are left to the
  // readers that run later.
  for (const auto& [name, _] : doc.items()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      return bad_request("unknown_field", "Unknown field \"" + name + "\"");
  }
  return std::nullopt;
}

bool has_control_chars(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would count as
    // below 0x20. The cast keeps such names acceptable.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Reads a required text field and checks its length in bytes.
Result<std::string> text_field(const json& doc, const std::string& name, std::size_t min_bytes,
                               std::size_t max_bytes) {
  auto it = doc.find(name);
  if (it == doc.end()) return bad_request("missing_field", "Missing field \"" + name + "\"");
  if (!it->is_string()) return bad_request("wrong_type", "Field \"" + name + "\" must be a text");
  // Lengths are counted in bytes of UTF-8, so "é" counts as 2. The type check above must stay
  // first, since get throws on a value that is not a string.
  std::string value = it->get<std::string>();
  if (value.size() < min_bytes)
    return bad_request("too_short", "Field \"" + name + "\" must be at least " + std::to_string(min_bytes) +
                                        (min_bytes == 1 ? " character" : " characters"));
  if (value.size() > max_bytes)
    return bad_request("too_long", "Field \"" + name + "\" must be at most " + std::to_string(max_bytes) +
                                       " bytes");
  return value;
}

// Calls f with each code point of valid UTF-8 (the JSON parser has checked it).
template <class F>
void each_code_point(std::string_view s, F&& f) {
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    f(c);
  }
}

// Characters a name may not hold: controls, anything invisible or that turns the
// text's direction (one name could then look like another), line breaks of any
// kind, and code points with no character assigned yet.
bool forbidden_in_name(UChar32 c) {
  if (c < 0) return true;
  // Letters that draw nothing though they are no format character: the Braille
  // blank and the Hangul fillers.
  if (c == 0x2800 || c == 0x3164 || c == 0xFFA0 || c == 0x115F || c == 0x1160) return true;
  auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR || type == U_UNASSIGNED || type == U_SURROGATE ||
         type == U_PRIVATE_USE_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

Result<std::string> user_name_field(const json& doc, const InputLimits& limits) {
  auto name = text_field(doc, "user_name", limits.min_user_name, limits.max_user_name);
  if (!name) return name;
  const std::string& s = name.value();
  if (has_control_chars(s)) return bad_request("invalid_user_name", "The user name contains control characters");
  bool forbidden = false, space_at_end = false;
  std::vector<UChar32> points;
  each_code_point(s, [&](UChar32 c) {
    forbidden = forbidden || forbidden_in_name(c);
    points.push_back(c);
  });
  if (forbidden)
    return bad_request("invalid_user_name", "The user name contains invisible, direction or control characters");
  space_at_end = u_isUWhiteSpace(points.front()) || u_isUWhiteSpace(points.back());
  if (space_at_end) return bad_request("invalid_user_name", "The user name may not start or end with a space");
  return name;
}

// The address goes into a mail header as the only recipient: nothing that ends
// the header line, and nothing that would start another address or a group.
std::optional<ApiError> check_email(const std::string& email) {
  if (has_control_chars(email)) return bad_request("invalid_email", "The e-mail address contains control characters");
  bool breaks = false;
  each_code_point(email, [&](UChar32 c) {
    const int8_t type = c < 0 ? int8_t(U_CONTROL_CHAR) : u_charType(c);
    breaks = breaks || c < 0 || c == 0x85 || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
             type == U_CONTROL_CHAR;
  });
  if (breaks) return bad_request("invalid_email", "The e-mail address contains a line break");
  if (email.find_first_of(",;:<>") != std::string::npos || std::count(email.begin(), email.end(), '@') > 1)
    return bad_request("invalid_email", "The e-mail address must be one address: no , ; : < > and at most one @");
  return std::nullopt;
}

// Shared by registration and reset confirmation, so a new password meets the same bounds whichever
// way it is set.
Result<std::string> password_field(const json& doc, const InputLimits& limits) {
  return text_field(doc, "password", limits.min_password, limits.max_password);
}

}  // namespace

Result<RegisterRequest> decode_register(std::string_view body, const InputLimits& limits) {
  auto doc = parse_object(body, limits);
  if (!doc) return doc.error();
  if (auto e = only_fields(doc.value(), {"user_name", "password", "email"})) return *e;
  auto name = user_name_field(doc.value(), limits);
  if (!name) return name.error();
  auto password = password_field(doc.value(), limits);
  if (!password) return password.error();
  auto email = text_field(doc.value(), "email", 1, limits.max_email);
  if (!email) return email.error();
  if (auto e = check_email(email.value())) return *e;
  return RegisterRequest{std::move(name.value()), std::move(password.value()), std::move(email.value())};
}

Result<LoginRequest> decode_login(std::string_view body, const InputLimits& limits) {
  auto doc = parse_object(body, limits);
  if (!doc) return doc.error();
  if (auto e = only_fields(doc.value(), {"user_name", "password"})) return *e;
  // At login the bounds are loose on purpose: a name or password that could never
  // have been registered gets the same "wrong user name or password" as any other.
  auto name = text_field(doc.value(), "user_name", 1, limits.max_user_name);
  if (!name) return name.error();
  auto password = text_field(doc.value(), "password", 1, limits.max_password);
  if (!password) return password.error();
  return LoginRequest{std::move(name.value()), std::move(password.value())};
}

Result<ResetStartRequest> decode_reset_start(std::string_view body, const InputLimits& limits) {
  auto doc = parse_object(body, limits);
  if (!doc) return doc.error();
  if (auto e = only_fields(doc.value(), {"user_name"})) return *e;
  // Only length is checked, as at login. A name with a leading space passes and gets the service's
  // usual reply for an unknown account.
  auto name = text_field(doc.value(), "user_name", 1, limits.max_user_name);
  if (!name) return name.error();
  return ResetStartRequest{std::move(name.value())};
}

Result<ResetConfirmRequest> decode_reset_confirm(std::string_view body, const InputLimits& limits) {
  auto doc = parse_object(body, limits);
  if (!doc) return doc.error();
  if (auto e = only_fields(doc.value(), {"token", "password"})) return *e;
  // The 128-byte cap matches the one in bearer_token.
  auto token = text_field(doc.value(), "token", 1, 128);
  if (!token) return token.error();
  auto password = password_field(doc.value(), limits);
  if (!password) return password.error();
  return ResetConfirmRequest{std::move(token.value()), std::move(password.value())};
}

Result<DeleteAccountRequest> decode_delete_account(std::string_view body, const InputLimits& limits) {
  auto doc = parse_object(body, limits);
  if (!doc) return doc.error();
  if (auto e = only_fields(doc.value(), {"password"})) return *e;
  auto password = text_field(doc.value(), "password", 1, limits.max_password);
  if (!password) return password.error();
  return DeleteAccountRequest{std::move(password.value())};
}

Result<AdminUserRequest> decode_admin_user(std::string_view body, const InputLimits& limits) {
  auto doc = parse_object(body, limits);
  if (!doc) return doc.error();
  if (auto e = only_fields(doc.value(), {"user_name"})) return *e;
  auto name = text_field(doc.value(), "user_name", 1, limits.max_user_name);
  if (!name) return name.error();
  return AdminUserRequest{std::move(name.value())};
}

Result<DataPatch> decode_data_patch(std::string_view body, const InputLimits& limits,
                                    const DataLimits& data_limits) {
  auto doc = parse_object(body, limits);
  if (!doc) return doc.error();
  if (auto e = only_fields(doc.value(), {"data"})) return *e;
  auto it = doc.value().find("data");
  if (it == doc.value().end()) return bad_request("missing_field", "Missing field \"data\"");
  if (!it->is_object())
    return bad_request("wrong_type", "Field \"data\" must be an object of key: value (null removes a key)");
  // Counts every entry of the patch, removals included: with max_keys 10, a patch of 11 nulls is
  // refused. Keys already stored are not known here.
  if (it->size() > data_limits.max_keys)
    return ApiError{422, "data_limit",
                    "At most " + std::to_string(data_limits.max_keys) + " custom data keys per player"};
  DataPatch patch;
  for (auto& [key, value] : it->items()) {
    if (value.is_null()) {
      // A removal has no value to check, so a harmless 0 stands in while the key goes through the
      // same check as a stored one.
      if (auto e = check_entry(key, json(0), data_limits)) return *e;  // the key's shape still counts
      patch.changes.push_back({key, std::nullopt});
      continue;
    }
    if (auto e = check_entry(key, value, data_limits)) return *e;
    // Changes are collected in full before anything is returned, so one bad entry refuses the
    // whole patch.
    patch.changes.push_back({key, value});
  }
  return patch;
}

std::string bearer_token(std::string_view header) {
  constexpr std::string_view prefix = "Bearer ";
  // The prefix is 7 characters, so a header of 7 or fewer holds no token. This also keeps the
  // indexing below within bounds.
  if (header.size() <= prefix.size()) return {};
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = header[i], b = prefix[i];
    // The scheme matches in either case, so "bearer abc" gives "abc". tolower is undefined for
    // negative values, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return {};
  }
  std::string_view token = header.substr(prefix.size());
  if (token.size() > 128) return {};
  // Returns a copy, so the token may outlive the header the view points into.
  return std::string(token);
}

std::string folded_name_key(std::string_view user_name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return legacy_name_key(user_name);
  icu::UnicodeString folded = nfkc_cf->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(user_name.data(), static_cast<std::int32_t>(user_name.size()))),
      status);
  if (U_FAILURE(status)) return legacy_name_key(user_name);
  std::string key;
  folded.toUTF8String(key);
  return key;
}

namespace {

// Small capitals (ᴀ, ʙ, ɴ ...) are lower-case letters of their own to Unicode and
// no confusable of anything; drawn, they are capitals. Each becomes its letter.
std::string small_capitals_as_letters(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::int32_t i = 0, n = static_cast<std::int32_t>(name.size());
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, n, c);
    if (c > 0x7f) {
      char buf[128];
      UErrorCode status = U_ZERO_ERROR;
      std::int32_t len = u_charName(c, U_UNICODE_CHAR_NAME, buf, sizeof buf, &status);
      constexpr std::string_view prefix = "LATIN LETTER SMALL CAPITAL ";
      std::string_view char_name(buf, U_SUCCESS(status) ? static_cast<std::size_t>(len) : 0);
      if (char_name.size() == prefix.size() + 1 && char_name.substr(0, prefix.size()) == prefix &&
          char_name.back() >= 'A' && char_name.back() <= 'Z') {
        out += static_cast<char>(char_name.back() - 'A' + 'a');
        continue;
      }
    }
    out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

struct SpoofChecker {
  USpoofChecker* checker = nullptr;
  SpoofChecker() {
    UErrorCode status = U_ZERO_ERROR;
    checker = uspoof_open(&status);
    if (U_FAILURE(status)) checker = nullptr;
  }
  ~SpoofChecker() { uspoof_close(checker); }
};

}  // namespace

std::string name_key(std::string_view user_name) {
  // Case and width first, then Unicode's confusable skeleton (Cyrillic "А",
  // Greek "Α" and Latin "A" draw alike, so do "ı" and "i", "rn" and "m", "l"
  // and "1"), folded once more since the skeleton keeps some capitals.
  std::string folded = folded_name_key(small_capitals_as_letters(user_name));
  static const SpoofChecker spoof;  // read-only after this: safe from every thread
  if (!spoof.checker) return folded;
  std::string skeleton(folded.size() * 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len = uspoof_getSkeletonUTF8(spoof.checker, 0, folded.c_str(), static_cast<std::int32_t>(folded.size()),
                                            skeleton.data(), static_cast<std::int32_t>(skeleton.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    skeleton.assign(static_cast<std::size_t>(len) + 1, '\0');
    status = U_ZERO_ERROR;
    len = uspoof_getSkeletonUTF8(spoof.checker, 0, folded.c_str(), static_cast<std::int32_t>(folded.size()),
                                 skeleton.data(), static_cast<std::int32_t>(skeleton.size()), &status);
  }
  if (U_FAILURE(status)) return folded;
  skeleton.resize(static_cast<std::size_t>(len));
  return folded_name_key(skeleton);
}

std::string legacy_name_key(std::string_view user_name) {
  std::string key(user_name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace ringbound::accounts
