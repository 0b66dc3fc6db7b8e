// Fuzz target for the accounts server's request decoding: every body decoder, the
// user name key (normalisation and look-alike skeleton),
// custom data patch applied to a stored dictionary, and the Authorization header.
// The first byte picks the decoder; the rest is the body. Beyond "no crash, no
// sanitizer report", whatever a decoder accepts must lie inside the bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "custom_data.h"
#include "requests.h"

using namespace ringbound::accounts;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const InputLimits in;
  const DataLimits dl;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto r = decode_register(body, in)) {
        require(r->user_name.size() >= in.min_user_name && r->user_name.size() <= in.max_user_name);
        require(r->password.size() >= in.min_password && r->password.size() <= in.max_password);
        require(!r->email.empty() && r->email.find('\n') == std::string::npos);
      }
      break;
    case 1:
      if (auto r = decode_login(body, in)) require(!r->user_name.empty() && r->user_name.size() <= in.max_user_name);
      break;
    case 2:
      (void)decode_reset_start(body, in);
      break;
    case 3:
      if (auto r = decode_reset_confirm(body, in)) require(r->token.size() <= 128);
      break;
    case 4:
      if (auto r = decode_data_patch(body, in, dl)) {
        require(r->changes.size() <= dl.max_keys);
        auto applied = apply_patch(R"({"gold":700,"hero7":1})", r.value(), dl);
        if (applied) {
          require(applied->size() <= dl.max_keys);
          require(applied->dump().size() <= dl.max_total_bytes);
        }
      }
      break;
    default:
      require(bearer_token(body).size() <= 128);
      (void)name_key(body);
      (void)parse_stored(body);
      if (auto r = decode_delete_account(body, in)) require(!r->password.empty() && r->password.size() <= in.max_password);
      if (auto r = decode_admin_user(body, in)) require(!r->user_name.empty() && r->user_name.size() <= in.max_user_name);
      break;
  }
  return 0;
}
