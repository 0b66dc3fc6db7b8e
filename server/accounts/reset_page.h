// The small page a reset e-mail links to: the player types the new password twice
// and the page posts it with the token from the link's fragment.
#pragma once

namespace ringbound::accounts {

extern const char* const reset_page_html;
extern const char* const reset_page_js;

}  // namespace ringbound::accounts
