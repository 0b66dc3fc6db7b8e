/*
 * Holds the password reset page and its script as two constant strings. The page shows a form with
 * two password inputs and loads /reset.js, which takes the token from the address fragment,
 * compares the inputs and posts token and password as JSON to /v1/password-resets/confirm. The
 * reply's message is then shown in the status line. The strings depend on each other through the
 * element ids reset, password, again, submit and status, so an id must change in both.
 */
#include "reset_page.h"

namespace ringbound::accounts {

// No inline script: the page is served with a CSP that allows only our own script.
const char* const reset_page_html = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ringbound - new password</title>
<style>
  body { font-family: sans-serif; background: #1d2335; color: #f2f4f8; display: flex;
         justify-content: center; padding-top: 10vh; margin: 0; }
  form { background: #2b3350; padding: 24px 28px; border-radius: 12px; width: 300px; }
  h1 { font-size: 20px; margin: 0 0 16px; }
  label { display: block; margin: 10px 0 4px; font-size: 14px; }
  input { width: 100%; box-sizing: border-box; padding: 8px; border-radius: 6px; border: 0; font-size: 16px; }
  button { margin-top: 16px; width: 100%; padding: 10px; border: 0; border-radius: 6px;
           background: #ffb400; color: #1d2335; font-weight: bold; font-size: 16px; }
  #status { min-height: 1.2em; margin-top: 14px; font-size: 14px; }
</style>
</head>
<body>
<form id="reset">
  <h1>Choose a new password</h1>
  <label for="password">New password</label>
  <input id="password" name="password" type="password" autocomplete="new-password" required minlength="8">
  <label for="again">Type it again</label>
  <input id="again" name="again" type="password" autocomplete="new-password" required minlength="8">
  <button id="submit" type="submit">Change password</button>
  <p id="status" role="status"></p>
</form>
<script src="/reset.js"></script>
</body>
</html>
)HTML";

// Runs after the form is in the document, because the script tag follows it. slice(1) drops the
// leading '#', so "#token=abc" yields "abc". preventDefault matters: the form has no method, so
// the browser's own submit would put the passwords in the query string. After success the button
// is disabled, since the link works once; after a refusal it stays usable for another try. The
// catch also handles a reply that is not JSON.
const char* const reset_page_js = R"JS('use strict';
(function () {
  var form = document.getElementById('reset');
  var status = document.getElementById('status');
  var token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  if (!token) status.textContent = 'This link has no reset token. Ask the game for a new one.';
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var pw = document.getElementById('password').value;
    if (pw !== document.getElementById('again').value) {
      status.textContent = 'The two passwords differ.';
      return;
    }
    status.textContent = 'Saving...';
    fetch('/v1/password-resets/confirm', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token: token, password: pw })
    }).then(function (res) {
      return res.json().then(function (body) { return { ok: res.ok, body: body }; });
    }).then(function (r) {
      status.textContent = r.body.message || (r.ok ? 'Done.' : 'Failed.');
      if (r.ok) document.getElementById('submit').disabled = true;
    }).catch(function () {
      status.textContent = 'The server could not be reached. Try again.';
    });
  });
})();
)JS";

}  // namespace ringbound::accounts
