// The service worker: Ringbound starts without a network, and a new build is fetched in the
// background and taken on a later start.
//
// Each build has a cache of its own ("ringbound-" and the build's version) holding every file of
// the page, the game, the wasm and the content, each checked against the SHA-256 the build wrote
// below (the icons only installing uses stay with the network). A new build's worker installs beside the working one: it fills its cache and then waits.
// The page takes it on its next start, or at once from the lobby's "Update ready" button, never in
// the middle of a match. Once it takes over, the older caches are deleted. An update that fails
// (a file missing, cut short, or not the one the build names) deletes its half-filled cache, and
// the working build goes on as it was; the browser tries again at the next start.
//
// Only this page's own files are answered here. The room service and the account backend live at
// other addresses and never pass through the cache; config.js, which names them, is asked of the
// network first and comes from the cache only when the network fails or keeps it waiting.
'use strict';
const BUILD = { "version": "dev", "files": {} };  // written by web/tools/assemble
const PREFIX = 'ringbound-';
const CACHE = PREFIX + BUILD.version;
const LIVE = ['config.js'];  // asked of the network first (the server writes it)

const scoped = (name) => new URL(name, self.registration.scope).href;

async function sha256(buffer) {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
  return Array.from(d, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function precache() {
  const cache = await caches.open(CACHE);
  try {
    await Promise.all(Object.entries(BUILD.files).map(async ([name, sum]) => {
      // Checked with the server (the HTTP cache's copy only when the server says it is current):
      // the build's own bytes, compressed on the wire as ever.
      const res = await fetch(new Request(scoped(name), { cache: 'no-cache' }));
      if (!res.ok) throw new Error(`${name}: ${res.status}`);
      if (!LIVE.includes(name) && (await sha256(await res.clone().arrayBuffer())) !== sum)
        throw new Error(`${name} is not the file of build ${BUILD.version}`);
      await cache.put(scoped(name), res);
    }));
  } catch (e) {
    await caches.delete(CACHE);
    console.warn(`Ringbound: update to build ${BUILD.version} failed, the working build stays (${e.message})`);
    throw e;
  }
}

self.addEventListener('install', (e) => e.waitUntil(precache()));

self.addEventListener('activate', (e) => e.waitUntil((async () => {
  for (const name of await caches.keys())
    if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
})()));

self.addEventListener('message', (e) => {
  if (e.data === 'take-update') self.skipWaiting();
});

// The network's copy when it answers well within LIVE_WAIT (and into the cache for the next start),
// the cache's otherwise: a network that takes requests and never answers does not hold the start up.
const LIVE_WAIT = 2000;
async function live(event, url) {
  const cache = await caches.open(CACHE);
  const fresh = fetch(event.request, { cache: 'no-store' }).then(async (res) => {
    if (res.ok) await cache.put(url, res.clone());
    return res;
  });
  event.waitUntil(fresh.catch(() => {}));
  const kept = await cache.match(url);
  if (!kept) return fresh;
  const late = new Promise((resolve) => setTimeout(() => resolve(null), LIVE_WAIT));
  try {
    const res = await Promise.race([fresh, late]);
    return res && res.ok ? res : kept;
  } catch {
    return kept;
  }
}

async function kept(request, url) {
  const cache = await caches.open(CACHE);
  const hit = await cache.match(url);
  return hit || fetch(request);
}

self.addEventListener('fetch', (e) => {
  const request = e.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;  // the services: always the network
  const scope = new URL(self.registration.scope);
  if (!url.pathname.startsWith(scope.pathname)) return;
  let name = url.pathname.slice(scope.pathname.length);
  if (request.mode === 'navigate' || name === '') name = 'index.html';  // with its query (?scene=...)
  if (!(name in BUILD.files)) return;
  e.respondWith(LIVE.includes(name) ? live(e, scoped(name)) : kept(request, scoped(name)));
});
