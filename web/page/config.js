// Where the page finds the online services. `make web-run` serves its own version of this file
// with the addresses of the services it started; a page opened with ?name-server=...&accounts=...
// uses those instead. Empty: the game's built-in settings (offline play needs none).
window.RINGBOUND_CONFIG = {};
