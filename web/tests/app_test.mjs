// The web build as an installed phone app: installable, starts offline, takes new builds between
// matches. node app_test.mjs CASE, run as web_test.mjs is (WEB_ROOT names the built page).
// Exit 77: skipped (no Chromium or playwright-core).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { check, launchProfile, openGame, repo, run, serveWeb, serveWebProcess, stopProcess } from './harness.mjs';

const root = path.resolve(process.env.WEB_ROOT || path.join(repo, 'build/web'));
const desktop = { viewport: { width: 1280, height: 720 } };
const phone = { viewport: { width: 851, height: 393 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const noErrors = (game, allowed = () => false) => {
  const errors = game.errors.filter((t) => !allowed(t));
  check(errors.length === 0, `console errors: ${errors.join(' | ')}`);
};

// The service worker of the page's origin has filled its cache and took charge.
async function workerActive(game) {
  await game.waitFor('the service worker active', () => game.page.evaluate(async () => {
    const r = await navigator.serviceWorker.getRegistration();
    return !!(r && r.active && r.active.state === 'activated');
  }), 60);
}
const cacheNames = (page) => page.evaluate(() => caches.keys());
const buildMark = (page) => page.evaluate(() => (document.querySelector('meta[name="ringbound-build-mark"]') || {}).content || '');

async function lobby(game) {
  await game.waitScene('room_name', 40);
  await game.waitFor('the lobby laid out', async () => (await game.prefs('server')) === 'eu', 10);
}
async function activeObject(game, name) {
  return (await game.ok({ cmd: 'find', name })).objects.find((o) => o.active) || null;
}
async function toMatch(game) {
  await game.clickObject('Canvas/Menu/BtnPlay');
  await game.waitScene('room_game', 30);
  await game.waitFor('the local avatar', () => game.localPlayer(), 20);
}
// A page load that the page itself starts (a reload, taking an update): waits for the game again.
async function reloaded(game, action) {
  const nav = game.page.waitForEvent('framenavigated', { timeout: 60000 });
  await action();
  await nav;
  await game.page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000 });
}

// A copy of the built page to change builds in, served by a server of its own.
function pageCopy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-app-'));
  fs.cpSync(root, dir, { recursive: true, preserveTimestamps: true });
  return dir;
}
// A new build of the game in `dir`, as `make web` makes one: the page changed (a mark in
// index.html), the rest of the build's files as they are, assembled by the build's own tool.
function newBuild(dir, mark) {
  const page = fs.mkdtempSync(path.join(os.tmpdir(), 'web-page-'));
  fs.cpSync(path.join(repo, 'web/page'), page, { recursive: true });
  const html = path.join(page, 'index.html');
  fs.writeFileSync(html, fs.readFileSync(html, 'utf8').replace('<head>', `<head>\n<meta name="ringbound-build-mark" content="${mark}">`));
  const named = Object.keys(JSON.parse(/^const BUILD = (.*);$/m.exec(fs.readFileSync(path.join(root, 'sw.js'), 'utf8'))[1]).files);
  const own = named.filter((f) => !fs.existsSync(path.join(page, f))).map((f) => path.join(root, f));
  execFileSync(path.join(repo, 'web/tools/assemble'), [dir, page, ...own], { stdio: 'ignore' });
}

// The installable case in its own browser profile.
async function installable(ctx, base) {
  {
    const game = await openGame(ctx, `${base}?automation&adseconds=1`);
    await lobby(game);
    await workerActive(game);
    const cdp = await ctx.newCDPSession(game.page);
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    check(installabilityErrors.length === 0, `installability: ${JSON.stringify(installabilityErrors)}`);
    const icons = await game.page.evaluate(async () => {
      const manifest = await (await fetch(document.querySelector('link[rel=manifest]').href)).json();
      const list = manifest.icons.map((i) => ({ src: i.src, sizes: i.sizes, purpose: i.purpose }));
      for (const rel of ['apple-touch-icon', 'icon']) {
        const link = document.querySelector(`link[rel=${rel}]`);
        list.push({ src: link.getAttribute('href'), sizes: link.getAttribute('sizes'), purpose: rel });
      }
      for (const i of list) {
        const res = await fetch(i.src);
        i.type = res.headers.get('content-type');
        const img = await createImageBitmap(await res.blob());
        i.drawn = `${img.width}x${img.height}`;
      }
      return { manifest, list };
    });
    const m = icons.manifest;
    check(m.display === 'fullscreen' && m.orientation === 'landscape' && m.name === 'Ringbound' && m.short_name && m.start_url &&
          m.theme_color && m.background_color, `manifest: ${JSON.stringify(m)}`);
    for (const size of ['192x192', '512x512'])
      check(icons.list.some((i) => i.sizes === size && i.purpose === 'any'), `no ${size} icon`);
    check(icons.list.some((i) => i.purpose === 'maskable'), 'no maskable icon');
    for (const i of icons.list) check(i.type === 'image/png' && i.drawn === i.sizes, `icon ${i.src}: ${i.type} ${i.drawn}, named ${i.sizes}`);
    check(await game.page.evaluate(() => document.querySelector('meta[name=apple-mobile-web-app-status-bar-style]') !== null),
          'no status bar style for iOS');

    // Full screen locks landscape where the browser lets a page (this one would not: the lock is
    // the page's own call, recorded), and leaving it lets go.
    await game.page.evaluate(() => {
      window.locks = [];
      screen.orientation.lock = (o) => { window.locks.push(o); return Promise.resolve(); };
      screen.orientation.unlock = () => { window.locks.push('unlocked'); };
    });
    await game.page.tap('#fullscreen');
    await game.waitFor('landscape locked in full screen', () => game.page.evaluate(() => window.locks.join() === 'landscape'), 5);
    await game.page.evaluate(() => document.exitFullscreen());
    await game.waitFor('the lock let go out of full screen', () => game.page.evaluate(() => window.locks.join() === 'landscape,unlocked'), 5);
    // Chromium offers installation of the page (its beforeinstallprompt): the Install button
    // shows, and pressing it shows the browser's prompt, once.
    await game.waitFor('the browser offering installation', () => game.page.evaluate(() => document.body.dataset.install === 'offered'), 20);
    await game.waitFor('the Install button', () => activeObject(game, 'BtnInstall'), 5);
    await game.page.waitForTimeout(200);  // laid out on the frame after it shows
    await game.tapObject('Canvas/BtnInstall');
    await game.waitFor('the install prompt shown', () => game.page.evaluate(() => ['asked', 'installed'].includes(document.body.dataset.install)), 5);
    await game.waitFor('the Install button gone after its prompt', async () => !(await activeObject(game, 'BtnInstall')), 5);
    // Offered again, then installed from the browser's menu: the button goes.
    await game.page.evaluate(() => {
      const e = new Event('beforeinstallprompt', { cancelable: true });
      e.prompt = () => Promise.resolve();
      e.userChoice = new Promise(() => {});
      window.dispatchEvent(e);
    });
    await game.waitFor('the Install button again', () => activeObject(game, 'BtnInstall'), 5);
    await game.page.evaluate(() => window.dispatchEvent(new Event('appinstalled')));
    await game.waitFor('no Install button once installed', async () => !(await activeObject(game, 'BtnInstall')), 5);
    check((await game.page.evaluate(() => document.body.dataset.storage)) !== undefined, 'the saved game was not asked to persist');
    noErrors(game);
  }
}

await run({
  // Chromium's installability check finds nothing to object to, the manifest's icons are PNGs of
  // the sizes it names (and the icons the page links, iOS's and the tab's, too), and the lobby's Install button shows while
  // the browser offers installation, asks it when pressed, and is gone once the game is installed;
  // full screen locks landscape.
  async installable(browser) {
    const base = await serveWeb(root);
    // A profile of its own: Chromium installs nothing from an incognito window.
    const ctx = await launchProfile(fs.mkdtempSync(path.join(os.tmpdir(), 'web-profile-')), phone);
    try {
      await installable(ctx, base);
    } finally {
      await ctx.close();
    }
  },


  // A first visit online, then no network at all (the page offline, its server gone): a reload
  // starts from the cache into the offline lobby, and a match starts. The room service's address
  // is in no cache, and the room service is not answered from one.
  async offline_start(browser) {
    const dir = pageCopy();
    const server = await serveWebProcess(dir, ['--rooms', '--bin', path.resolve(process.env.NATIVE_BIN || path.join(repo, 'build/release')),
                                               '--log-requests']);
    const ctx = await browser.newContext(desktop);
    const game = await openGame(ctx, `${server.base}?automation&adseconds=1`);
    await lobby(game);
    await workerActive(game);
    const nameServer = await game.page.evaluate(() => window.RINGBOUND_CONFIG.nameServer);
    check(/^ws:\/\/127\.0\.0\.1:\d+$/.test(nameServer), `no room service in the page's config: ${nameServer}`);
    // The worker's fill came compressed or revalidated, never the big files plain a second time.
    const log = server.output().split('\n').filter((l) => / \/ringbound\.wasm /.test(l));
    check(log.length >= 2 && log.every((l) => / 304 | (br|gzip) /.test(l)), `the wasm went out as: ${JSON.stringify(log)}`);

    await stopProcess(server.child);
    const cdp = await ctx.newCDPSession(game.page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await reloaded(game, () => game.page.reload());
    await game.waitScene('room_name', 40);
    check(await game.page.evaluate(() => navigator.serviceWorker.controller !== null), 'the offline start did not come from the worker');
    check((await game.ok({ cmd: 'net' })).offline, 'the lobby is not offline without a network');
    await game.waitFor('the lobby laid out', async () => (await game.prefs('server')) === 'eu', 10);
    await game.page.waitForTimeout(200);
    await game.clickObject('Canvas/Menu/BtnPlay');
    await game.waitFor('the page ad', () => game.page.evaluate(() => !document.getElementById('ad').hidden), 10);
    await game.waitScene('room_game', 30);
    await game.waitFor('the avatar of the offline match', () => game.localPlayer(), 20);
    const room = await game.ok({ cmd: 'net' });
    check(room.offline && room.in_room, `not an offline room: ${JSON.stringify(room)}`);

    const where = await game.page.evaluate(async (ws) => {
      const kept = [];
      for (const name of await caches.keys()) for (const r of await (await caches.open(name)).keys()) kept.push(r.url);
      const http = ws.replace(/^ws/, 'http');
      let answered = 'no';
      try { await fetch(`${http}/livez`); answered = 'yes'; } catch { /* not from any cache */ }
      return { kept, answered, origin: location.origin, http };
    }, nameServer);
    check(where.kept.length > 5 && where.kept.every((u) => u.startsWith(where.origin + '/')), `cached: ${JSON.stringify(where.kept)}`);
    check(!where.kept.some((u) => u.startsWith(where.http)), 'the room service is in the cache');
    check(where.answered === 'no', 'the room service answered with the network off');
    // Offline the browser reports the refused connection of the lobby's first try (no page can
    // silence it), and the room service's address fails the same way.
    noErrors(game, (t) => t.includes('ERR_INTERNET_DISCONNECTED'));
  },

  // A network that takes the page's requests and never answers (a phone's weak signal): a cached
  // start still reaches the lobby, config.js from the cache once the network kept it waiting.
  async stalled_network(browser) {
    const dir = pageCopy();
    const server = await serveWebProcess(dir);
    const ctx = await browser.newContext(desktop);
    const game = await openGame(ctx, `${server.base}?automation&adseconds=1`);
    await lobby(game);
    await workerActive(game);
    await stopProcess(server.child);
    const sockets = [];
    const silent = net.createServer((s) => sockets.push(s));
    await new Promise((resolve) => silent.listen(Number(new URL(server.base).port), '127.0.0.1', resolve));
    try {
      await reloaded(game, () => game.page.reload({ waitUntil: 'commit' }));
      await lobby(game);
      check(sockets.length > 0, 'the page asked nothing of the silent network');
      check(await game.page.evaluate(() => typeof window.RINGBOUND_CONFIG === 'object'), 'no config.js on the stalled start');
    } finally {
      for (const s of sockets) s.destroy();
      silent.close();
    }
    noErrors(game);
  },

  // A new build served while a match is played: the match goes on (the new build waits; the
  // screen is kept awake), the lobby afterwards shows "Update ready", and pressing it runs the new
  // build with the old cache gone.
  async app_update(browser) {
    const dir = pageCopy();
    const base = await serveWeb(dir);
    const ctx = await browser.newContext(desktop);
    const game = await openGame(ctx, `${base}?automation&adseconds=1`);
    await lobby(game);
    await workerActive(game);
    const [before] = await cacheNames(game.page);
    await reloaded(game, () => game.page.reload());
    await lobby(game);
    check(await game.page.evaluate(() => navigator.serviceWorker.controller !== null), 'the second start is not the worker\'s');
    check(!(await activeObject(game, 'BtnUpdate')), 'Update ready with nothing new');
    await game.page.waitForTimeout(200);
    await toMatch(game);
    await game.page.evaluate(() => { window.sameMatch = true; });
    // The screen is kept awake through the match.
    await game.waitFor('the screen kept awake in the match', () => game.page.evaluate(() => document.body.dataset.wakeLock === 'on'), 5);

    newBuild(dir, '2');
    await game.page.evaluate(() => window.ringboundApp.registration().update());
    await game.waitFor('the new build fetched and waiting', () => game.page.evaluate(() => !!window.ringboundApp.registration().waiting), 60);
    await game.page.waitForTimeout(1000);
    check(await game.page.evaluate(() => window.sameMatch === true), 'the page was reloaded in the match');
    check((await game.scene()) === 'room_game' && (await game.localPlayer()), 'the match was interrupted by the update');
    check(await game.page.evaluate(() => window.ringboundAppOffers().includes('update')), 'the page does not offer the update');
    check(!(await activeObject(game, 'BtnUpdate')), 'an Update button in the match');
    check((await buildMark(game.page)) === '', 'the match runs another build');

    await game.clickObject('RoomCanvas/BtnExit');
    await game.waitScene('room_name', 30);
    await game.waitFor('the screen let sleep in the lobby', () => game.page.evaluate(() => document.body.dataset.wakeLock === 'off'), 10);
    await game.waitFor('Update ready in the lobby', () => activeObject(game, 'BtnUpdate'), 10);
    // The video ad of a match's end goes first.
    await game.waitFor('the lobby after the ad', async () => !(await activeObject(game, 'HouseAd')), 30);
    await game.page.waitForTimeout(200);
    await reloaded(game, async () => {
      await game.clickObject('Canvas/BtnUpdate');
    });
    await lobby(game);
    check((await buildMark(game.page)) === '2', 'the update did not bring the new build');
    await game.waitFor('the old cache deleted', async () => {
      const names = await cacheNames(game.page);
      return names.length === 1 && names[0] !== before;
    }, 10);
    check(!(await activeObject(game, 'BtnUpdate')), 'Update ready after the update');
    noErrors(game);
  },

  // A failed update (a file of the new build cut short on the server) keeps the working build and
  // its cache; a second start fetches none of the game's files; a good new build fetched in the
  // background is what the next start runs.
  async app_next_start(browser) {
    const dir = pageCopy();
    const server = await serveWebProcess(dir, ['--log-requests']);
    const base = server.base;
    const ctx = await browser.newContext(desktop);
    let game = await openGame(ctx, `${base}?automation&adseconds=1`);
    await lobby(game);
    await workerActive(game);
    const first = await cacheNames(game.page);

    newBuild(dir, '2');
    const data = path.join(dir, 'ringbound.data');
    fs.writeFileSync(data, fs.readFileSync(data).subarray(0, 1000));
    for (const s of ['.br', '.gz']) fs.rmSync(data + s);
    await game.page.evaluate(async () => {
      const r = window.ringboundApp.registration();
      await r.update();
      while (r.installing) await new Promise((d) => setTimeout(d, 100));
    });
    check(await game.page.evaluate(() => !window.ringboundApp.registration().waiting), 'a broken build waits to be taken');
    check(JSON.stringify(await cacheNames(game.page)) === JSON.stringify(first), `caches after the failed update: ${await cacheNames(game.page)}`);

    // The next start: the working build, every file of the game from the cache (the browser
    // tries the broken update again beside it, and fails again).
    const loads = [];
    const onPage = (p) => p.on('response', (r) => {
      if (/\/ringbound[.-]|\.html$|\/$/.test(new URL(r.url()).pathname)) loads.push([r.url(), r.fromServiceWorker()]);
    });
    ctx.on('page', onPage);
    await game.page.close();
    game = await openGame(ctx, `${base}?automation&adseconds=1`);
    await lobby(game);
    ctx.off('page', onPage);
    check((await buildMark(game.page)) === '', 'a failed update replaced the working build');
    check(loads.length >= 5 && loads.every(([, cached]) => cached), `the second start fetched the game again: ${JSON.stringify(loads)}`);

    // The server mended: the new build is fetched in the background and the next start runs it.
    fs.copyFileSync(path.join(root, 'ringbound.data'), data);
    newBuild(dir, '3');
    await game.page.evaluate(() => window.ringboundApp.registration().update());
    await game.waitFor('the new build waiting', () => game.page.evaluate(() => !!window.ringboundApp.registration().waiting), 60);
    check((await buildMark(game.page)) === '', 'the new build was taken in the running page');
    await game.page.close();
    game = await openGame(ctx, `${base}?automation&adseconds=1`);
    await lobby(game);
    check((await buildMark(game.page)) === '3', 'the next start did not run the new build');
    await game.waitFor('only the new build\'s cache', async () => {
      const names = await cacheNames(game.page);
      return names.length === 1 && names[0] !== first[0];
    }, 10);
    noErrors(game);
  },
});
