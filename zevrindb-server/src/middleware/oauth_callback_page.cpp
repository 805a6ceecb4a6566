#include "middleware/sec_fetch.hpp"

namespace zevrindb::server {

// Self-contained: no outside resources, so the security headers' policy of
// own-origin scripts, styles and requests covers it. Texts reach the page
// through textContent only, so a crafted error_description stays text.
const std::string_view kOAuthCallbackPage = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Signing in… — ZevrinDB</title>
<style>
:root { color-scheme: light dark; }
body {
  margin: 0;
  min-height: 100vh;
  box-sizing: border-box;
  display: flex;
  align-items: center;
  justify-content: center;
  background: #121212;
  color: #e6edf3;
  font-family: Inter, ui-sans-serif, system-ui, sans-serif;
  padding: 24px;
}
main { text-align: center; max-width: 440px; }
h1 { font-size: 18px; font-weight: 600; margin: 0 0 12px; }
p { font-size: 14px; color: #c9d1d9; margin: 0; }
</style>
</head>
<body>
<main>
<h1 id="zdb-h">Signing in…</h1>
<p id="zdb-m" role="status" aria-live="polite">Completing Microsoft sign-in…</p>
</main>
<script>
(function () {
  var params = new URLSearchParams(window.location.search);
  var code = params.get('code');
  var state = params.get('state');
  var error = params.get('error_description') || params.get('error');
  function show(title, message) {
    document.title = title + ' — ZevrinDB';
    document.getElementById('zdb-h').textContent = title;
    document.getElementById('zdb-m').textContent = message;
  }
  if (error) {
    show('Sign-in failed', 'Microsoft sign-in was not completed: ' + error);
    return;
  }
  if (!code || !state) {
    show('Sign-in failed', 'This is the Microsoft sign-in callback page and can be closed.');
    return;
  }
  fetch('/api/auth/entra/callback', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ state: state, code: code })
  }).then(function (response) {
    if (!response.ok) throw new Error('sign-in refused');
    show('Signed in', 'Sign-in complete. Return to the ZevrinDB tab to connect — you can close this one.');
    try { window.close(); } catch (ignored) {}
  }).catch(function () {
    show('Sign-in failed', 'Sign-in could not be completed.');
  });
})();
</script>
</body>
</html>
)html";

}  // namespace zevrindb::server
