// The web build in Chromium, as a player uses it: node web_test.mjs CASE, run from a folder where
// `npm ci` installed playwright-core. WEB_ROOT names the built page (default build/web).
// Exit 77: skipped (no Chromium or playwright-core).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { check, killProcess, openGame, regionShare, repo, run, selfSignedCert, serveWeb, startProcess } from './harness.mjs';

const root = path.resolve(process.env.WEB_ROOT || path.join(repo, 'build/web'));
const nativeBin = path.resolve(process.env.NATIVE_BIN || path.join(repo, 'build/release'));

// A native headless game driven by its automation commands, one line each way.
async function nativeClient(nameServer, caFile) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-native-'));
  const { spawn } = await import('node:child_process');
  const child = spawn(path.join(nativeBin, 'ringbound'),
                      ['--headless', '--script', '-', '--data-dir', dir, '--seed', '7', '--name-server', nameServer,
                       '--platform', 'android', '--internet', 'on', '--scene', 'room_name', '--tls-ca', caFile],
                      { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => { const w = waiting.shift(); if (w) w(JSON.parse(l)); });
  const cmd = (c) => new Promise((resolve) => { waiting.push(resolve); child.stdin.write(JSON.stringify(c) + '\n'); });
  return { child, cmd, close: () => { child.stdin.end(); child.kill('SIGTERM'); } };
}
const desktop = { viewport: { width: 1280, height: 720 } };
const phone = { viewport: { width: 844, height: 390 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

const green = (r, g, b) => g > 120 && g > r + 40 && g > b + 20;          // the Play button
const gold = (r, g, b) => r > 200 && g > 150 && b < 120;                 // title and gold labels
const noErrors = (game) => check(game.errors.length === 0, `console errors: ${game.errors.join(' | ')}`);

async function toLobby(browser, opts, query = '') {
  const base = await serveWeb(root);
  const ctx = await browser.newContext(opts);
  const game = await openGame(ctx, `${base}?automation&adseconds=1${query}`);
  await game.waitScene('room_name', 40);
  // The lobby's first frame (its layout, the shop) follows the scene load.
  await game.waitFor('the lobby laid out', async () => (await game.prefs('server')) === 'eu', 10);
  return { base, ctx, game };
}

// Play on the web build: the page's ad over the canvas first, the match only when it is over.
async function playThroughAd(game, press) {
  await press('Canvas/Menu/BtnPlay');
  await game.waitFor('the page ad', () => game.page.evaluate(() => !document.getElementById('ad').hidden), 10);
  check((await game.scene()) === 'room_name', 'the match started before the page ad was over');
  await game.waitScene('room_game', 30);
  check(await game.page.evaluate(() => document.getElementById('ad').hidden), 'the ad stayed over the match');
}

async function movesWhile(game, hold) {
  const me = await game.waitFor('the local avatar', () => game.localPlayer(), 20);
  const before = me.position;
  await hold();
  const after = await game.position(me.id);
  check(after, 'the avatar is gone');
  return { dx: after[0] - before[0], dy: after[1] - before[1] };
}

// The lobby with its account panel kept (as shipped it removes itself on its first frame): the
// scene is loaded again and the panel told to stay before that frame runs.
async function lobbyWithAccountPanel(game) {
  const ok = await game.page.evaluate(() => {
    const run = (c) => JSON.parse(Module.ccall('ringbound_automation', 'string', ['string'], [JSON.stringify(c)]));
    run({ cmd: 'load', scene: 'room_name' });
    const panel = run({ cmd: 'find', component: 'UI_Login' }).objects[0];
    return panel && run({ cmd: 'set', id: panel.id, component: 'UI_Login', field: 'keep_panel', value: true }).ok;
  });
  check(ok, 'no account panel in the lobby');
  await game.waitFor('the lobby laid out', async () => (await game.prefs('server')) === 'eu', 10);
  const panel = (await game.ok({ cmd: 'find', component: 'UI_Login' })).objects[0];
  await game.ok({ cmd: 'call', id: panel.id, component: 'UI_Login', method: 'OpenPanel' });
  // The panel is laid out on the next frames.
  await game.waitFor('the panel laid out', async () => {
    const f = (await game.ok({ cmd: 'find', name: 'registerUsername' })).objects.find((o) => o.active);
    return f && (await game.ok({ cmd: 'rect', id: f.id })).w > 0;
  }, 10);
  await game.page.waitForTimeout(200);
}

async function typeInto(game, name, text) {
  const field = (await game.ok({ cmd: 'find', name })).objects.find((o) => o.active);
  check(field, `no field ${name}`);
  await game.clickObject(field);
  await game.page.waitForTimeout(150);
  await game.page.keyboard.type(text, { delay: 20 });
}

// The dice board's turn (its Control_Game): a field of it, and a wait for one of its states.
const diceState = { roll: 'ทอยเต๋า', thrown: 'ทอยแล้ว', show: 'แสดงผล' };
function diceTurn(game, id) {
  const field = async (f, component = 'Control_Game', target = id) =>
    (await game.ok({ cmd: 'get', id: target, component, field: f })).value;
  const state = (s, what, seconds = 90) => game.waitFor(what, async () => (await field('status')) === s, seconds);
  return { field, state };
}

// The result panel's correction time held from the frame it starts (a page callback on every
// animation frame, as the game's own loop): a tap and a screenshot on a loaded machine cannot miss
// the 3 s window. The test lets it run out afterwards.
function holdCorrection(page, id) {
  return page.evaluate(([id, show]) => {
    const run = (c) => JSON.parse(Module.ccall('ringbound_automation', 'string', ['string'], [JSON.stringify(c)]));
    window.diceHeld = false;
    const watch = () => {
      const s = run({ cmd: 'get', id, component: 'Control_Game', field: 'status' });
      if (!s.ok) return;
      if (s.value !== show) return requestAnimationFrame(watch);
      window.diceHeld = run({ cmd: 'set', id, component: 'Control_Game', field: 'time_dice_edit', value: 600 }).ok;
    };
    requestAnimationFrame(watch);
  }, [id, diceState.show]);
}

await run({
  // The page over https: it loads to the lobby with the brotli files, and hands the game only secure
  // service addresses (a secure page may open only wss:// and https://).
  async secure_page(browser) {
    const [cert, key] = selfSignedCert();
    const base = await serveWeb(root, ['--tls-cert', cert, '--tls-key', key]);
    check(base.startsWith('https://'), `not served over https: ${base}`);
    const ctx = await browser.newContext(desktop);
    const page = await ctx.newPage();
    const encodings = {};
    page.on('response', async (r) => { encodings[new URL(r.url()).pathname] = (await r.allHeaders())['content-encoding'] || ''; });
    const game = await openGame(ctx, `${base}?automation&name-server=${encodeURIComponent('ws://127.0.0.1:9')}` +
                                     `&accounts=${encodeURIComponent('http://127.0.0.1:9')}`);
    await game.waitScene('room_name', 40);
    check(await game.page.evaluate(() => window.isSecureContext), 'the page is not a secure context');
    const args = await game.page.evaluate(() => Module.arguments);
    check(args.includes('wss://127.0.0.1:9') && args.includes('https://127.0.0.1:9'),
          `the game was handed insecure addresses: ${JSON.stringify(args)}`);
    const wasm = await game.page.evaluate(async () => (await fetch('ringbound.wasm', { method: 'HEAD' })).headers.get('content-encoding'));
    check(wasm === 'br', `ringbound.wasm came ${wasm || 'uncompressed'}, not brotli, over https`);
    noErrors(game);
    await page.close();
  },

  // Register, then log in again after a reload, from a page on https against ringbound-accounts on
  // https, as `make web-run ARGS=--accounts` starts them (the page's origin allowed by the backend;
  // fetch from the browser).
  async accounts(browser) {
    const [cert, key] = selfSignedCert();
    const base = await serveWeb(root, ['--tls-cert', cert, '--tls-key', key, '--accounts', '--bin', nativeBin]);
    const ctx = await browser.newContext(desktop);
    const game = await openGame(ctx, `${base}?automation`);
    const accounts = await game.page.evaluate(() => window.RINGBOUND_CONFIG.accounts);
    check(/^https:\/\//.test(accounts), `the account backend is not on https: ${accounts}`);
    await game.waitScene('room_name', 40);
    const signIn = async (button) => {
      await lobbyWithAccountPanel(game);
      await typeInto(game, 'registerUsername', 'webplayer');
      await typeInto(game, 'registerPassword', 'a long web password');
      const since = (await game.ok({ cmd: 'log', since: 0 })).next;
      await game.clickObject((await game.ok({ cmd: 'find', name: button })).objects.find((o) => o.active));
      await game.waitFor(`${button}: signed in`, async () =>
        (await game.ok({ cmd: 'log', since })).lines.some((l) => l.text.startsWith('Login success')), 30)
        .catch(async (e) => {
          const f = async (n) => { const o = (await game.ok({ cmd: 'find', name: n })).objects[0]; return o && JSON.stringify(o); };
          const u = (await game.ok({ cmd: 'find', name: 'registerUsername' })).objects[0];
          const er = (await game.ok({ cmd: 'find', name: 'registerError' })).objects[0];
          console.log(JSON.stringify(await game.cmd({ cmd: 'get', id: u.id, component: 'InputField', field: 'text' })),
                      JSON.stringify(await game.cmd({ cmd: 'get', id: er.id, component: 'Text', field: 'text' })), await f('BtnRegister'));
          throw e;
        });
    };
    await signIn('BtnRegister');
    await game.flushed();
    await game.page.reload();
    await game.page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000 });
    await game.waitScene('room_name', 40);
    await signIn('BtnLogin');
    noErrors(game);
  },

  // A browser player on an https page and a native player meet in one room of ringbound-rooms over
  // wss:// (the service as `make web-run ARGS=--rooms` starts it, the native game trusting the
  // test's certificate by its flag).
  async online_room(browser) {
    const [cert, key] = selfSignedCert();
    const base = await serveWeb(root, ['--tls-cert', cert, '--tls-key', key, '--rooms', '--bin', nativeBin]);
    const ctx = await browser.newContext(desktop);
    const game = await openGame(ctx, `${base}?automation&adseconds=1&scene=room_name`);
    const nameServer = await game.page.evaluate(() => window.RINGBOUND_CONFIG.nameServer);
    check(/^wss:\/\//.test(nameServer), `the room service is not on wss: ${nameServer}`);
    await game.waitFor('the browser in the lobby online', async () => (await game.ok({ cmd: 'net' })).state === 'JoinedLobby' &&
      (await game.prefs('server')) === 'eu', 30);
    await game.clickObject('Canvas/Menu/BtnPlay');
    await game.waitScene('room_game', 30).catch(async (e) => { console.log(JSON.stringify(await game.cmd({ cmd: 'log', since: 0 })), JSON.stringify(await game.cmd({ cmd: 'net' }))); throw e; });
    await game.waitFor('the browser in a room', async () => (await game.ok({ cmd: 'net' })).in_room, 30);

    const native = await nativeClient(nameServer, cert);
    try {
      const until = async (what, fn, seconds = 30) => {
        for (let t = 0; t < seconds * 10; t++) {
          await native.cmd({ cmd: 'run', seconds: 0.1 });
          if (await fn()) return;
          await new Promise((r) => setTimeout(r, 100));
        }
        throw new Error(`native: timed out waiting for ${what}`);
      };
      await native.cmd({ cmd: 'prefs.set', key: 'name', value: 'native' });
      await until('the lobby online', async () => (await native.cmd({ cmd: 'net' })).state === 'JoinedLobby');
      const lobby = (await native.cmd({ cmd: 'find', component: 'Connect_Lobby' })).objects[0];
      await native.cmd({ cmd: 'call', id: lobby.id, component: 'Connect_Lobby', method: 'Btn_Play' });
      await until('a room', async () => (await native.cmd({ cmd: 'net' })).in_room);
      const room = (await native.cmd({ cmd: 'net' })).room;
      check(room === (await game.ok({ cmd: 'net' })).room, 'the native player is in another room than the browser');
      await until('both players in the room', async () => (await native.cmd({ cmd: 'net' })).players.length === 2);
      await game.waitFor('the browser seeing the native player', async () => (await game.ok({ cmd: 'net' })).players.length === 2, 20);
      // Each side shows the other's avatar.
      await game.waitFor('the native avatar in the browser', async () =>
        (await game.ok({ cmd: 'find', component: 'Player_Control' })).objects.length >= 2, 20);
      await until('the browser avatar on the native side', async () =>
        (await native.cmd({ cmd: 'find', component: 'Player_Control' })).objects.length >= 2);
    } finally {
      native.close();
    }
    noErrors(game);
  },

  // The room service dies (SIGKILL) under a browser player, once in the online lobby and once in a
  // match: the game ends in the offline lobby without a page error, and Play starts an offline match.
  async rooms_lost(browser) {
    const base = await serveWeb(root);
    for (const where of ['the lobby', 'a match']) {
      const rooms = await startProcess(path.join(nativeBin, 'ringbound-rooms'), ['--port', '0', '--bind', '127.0.0.1', '--threads', '2'],
                                       /^listening (\d+)/m, 'ringbound-rooms');
      const nameServer = `ws://127.0.0.1:${rooms.match[1]}`;
      const ctx = await browser.newContext(desktop);
      // Each lobby switches the page's video ads on in its first frame: the calls are counted (the
      // page's own function still answers them).
      await ctx.addInitScript(() => {
        window.lobbyFrames = 0;
        let own;
        Object.defineProperty(window, 'onVideoAds', {
          configurable: true, set: (f) => { own = f; }, get: () => own && ((a) => { window.lobbyFrames++; return own(a); }),
        });
      });
      const game = await openGame(ctx, `${base}?automation&adseconds=1&scene=room_name&name-server=${encodeURIComponent(nameServer)}`);
      await game.waitFor(`${where}: the lobby online`, async () => (await game.ok({ cmd: 'net' })).state === 'JoinedLobby' &&
        (await game.prefs('server')) === 'eu', 30);
      if (where === 'a match') {
        await playThroughAd(game, (p) => game.clickObject(p));
        await game.waitFor('the browser in a room', async () => (await game.ok({ cmd: 'net' })).in_room, 30);
        await game.waitFor('the local avatar', () => game.localPlayer(), 20);
        check(!(await game.ok({ cmd: 'net' })).offline, 'the match is offline before the service died');
      }
      const since = (await game.ok({ cmd: 'log', since: 0 })).next;
      const framesBefore = await game.page.evaluate(() => window.lobbyFrames);
      await killProcess(rooms.child);
      let net;
      await game.waitFor(`${where}: the offline lobby after the service died`, async () => {
        net = await game.ok({ cmd: 'net' });
        return net.offline && (await game.scene()) === 'room_name';
      }, 30).catch((e) => { throw new Error(`${e.message} (net: ${JSON.stringify(net)})`); });
      const lines = (await game.ok({ cmd: 'log', since })).lines;
      check(lines.some((l) => l.text === 'OnDisconnected'), `${where}: the lobby was not told of the lost connection`);
      // The lobby a match falls back to connects again before it goes offline; the browser itself
      // reports that refused connection to the dead address on the console (no page can silence
      // it). Nothing else may show as an error.
      const refused = (t) => t.startsWith(`WebSocket connection to '${nameServer}/`) && t.includes('ERR_CONNECTION_REFUSED');
      const errors = game.errors.filter((t) => !refused(t));
      check(errors.length === 0, `${where}: console errors: ${errors.join(' | ')}`);
      // The offline lobby still plays: its first frame (a lobby frame since the kill for each lobby
      // loaded since), then Play through the page's ad to a match.
      await game.waitFor(`${where}: the offline lobby's first frame`, async () => {
        const loads = (await game.ok({ cmd: 'log', since })).lines.filter((l) => l.text === 'Scene: room_name').length;
        return (await game.page.evaluate(() => window.lobbyFrames)) - framesBefore === loads;
      }, 10);
      await game.page.waitForTimeout(200);
      await playThroughAd(game, (p) => game.clickObject(p));
      await game.waitFor(`${where}: the avatar of the offline match`, () => game.localPlayer(), 20);
      const after = await game.ok({ cmd: 'net' });
      check(after.offline && after.in_room, `${where}: the match after the lost service is not an offline room: ${JSON.stringify(after)}`);
      check(game.errors.filter((t) => !refused(t)).length === 0, `${where}: console errors: ${game.errors.join(' | ')}`);
      await ctx.close();
    }
  },

  // The page's own video ads follow the game: on in the lobby, off from Play through the match, on
  // again in the lobby the match's exit button leads back to (the page's body says which).
  async video_ads(browser) {
    const { game } = await toLobby(browser, desktop);
    const videoAds = () => game.page.evaluate(() => document.body.dataset.videoAds);
    check((await videoAds()) === 'on', `the page's video ads are ${await videoAds()} in the lobby`);
    await playThroughAd(game, async (p) => {
      await game.clickObject(p);
      // Play switches them off with the page's ad, before the match.
      await game.waitFor('the page ad', () => game.page.evaluate(() => !document.getElementById('ad').hidden), 10);
      check((await videoAds()) === 'off', `the page's video ads are ${await videoAds()} under the ad before the match`);
    });
    await game.waitFor('the local avatar', () => game.localPlayer(), 20);
    check((await videoAds()) === 'off', `the page's video ads are ${await videoAds()} in the match`);
    await game.clickObject('RoomCanvas/BtnExit');
    await game.waitScene('room_name', 30);
    await game.waitFor('the video ads back on in the lobby', async () => (await videoAds()) === 'on', 10);
    noErrors(game);
  },

  // A page function that throws or is not there does not stop the game: each failed call is one
  // warning on the page's console, no page error, and the game goes from the lobby to a match and
  // back as with the page's own functions.
  async page_function_fails(browser) {
    const base = await serveWeb(root);
    const variants = {
      // offVideoAds throws (defined over the page's own, which cannot replace it).
      'offVideoAds throws': ['offVideoAds', () => {
        window.pageCalls = 0;
        const fails = () => { window.pageCalls++; throw new Error('the ad network is down'); };
        Object.defineProperty(window, 'offVideoAds', { configurable: true, get: () => fails, set: () => {} });
      }],
      // onVideoAds is missing: the page never defines it.
      'onVideoAds missing': ['onVideoAds', () => {
        window.pageCalls = null;
        Object.defineProperty(window, 'onVideoAds', { configurable: true, get: () => undefined, set: () => {} });
      }],
    };
    for (const [what, [fn, script]] of Object.entries(variants)) {
      const ctx = await browser.newContext(desktop);
      await ctx.addInitScript(script);
      const warnings = [];
      ctx.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
      const game = await openGame(ctx, `${base}?automation&adseconds=1`);
      await game.waitScene('room_name', 40);
      await game.waitFor(`${what}: the lobby`, async () => (await game.prefs('server')) === 'eu', 10);
      await playThroughAd(game, (p) => game.clickObject(p));
      await game.waitFor(`${what}: the local avatar`, () => game.localPlayer(), 20);
      await game.clickObject('RoomCanvas/BtnExit');
      await game.waitScene('room_name', 30);
      // One warning for each failed call, no more, no fewer: a throwing function counts its calls;
      // the missing one is called on the first frame of each lobby the game loaded.
      const lobbies = (await game.ok({ cmd: 'log', since: 0 })).lines.filter((l) => l.text === 'Scene: room_name').length;
      const calls = async () => (await game.page.evaluate(() => window.pageCalls)) ?? lobbies;
      const failed = () => warnings.filter((t) => t.startsWith(`Page script ${fn}(`));
      await game.waitFor(`${what}: a warning for each failed call`, async () => failed().length >= (await calls()), 10)
        .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(warnings)}`); });
      check((await calls()) > 0 && failed().length === (await calls()), `${what}: ${failed().length} warnings for ${await calls()} failed calls`);
      check(failed().every((t) => t.includes(' failed: ')), `${what}: ${JSON.stringify(failed())}`);
      // The other page functions were not affected.
      const other = fn === 'offVideoAds' ? 'on' : 'off';
      check((await game.page.evaluate(() => document.body.dataset.videoAds)) === other,
            `${what}: the page's video ads are ${await game.page.evaluate(() => document.body.dataset.videoAds)}, not ${other}`);
      noErrors(game);
      await ctx.close();
    }
  },

  // The page loads to the lobby: the lobby drawn (title, Play button), the name saved, no errors.
  async lobby(browser) {
    const { game } = await toLobby(browser, desktop);
    const page = game.page;
    await game.waitFor('a generated name saved by the first lobby', async () => /^gust\d{3}$/.test(await game.prefs('name')), 10);
    const play = await game.centre('Canvas/Menu/BtnPlay');
    const share = await regionShare(page, { x: play.x - 60, y: play.y - 15, width: 120, height: 30 }, green);
    check(share > 0.5, `the Play button is not drawn where the game says it is (${share})`);
    const title = await regionShare(page, { x: 440, y: 20, width: 400, height: 80 }, gold);
    check(title > 0.05, `no title drawn at the top (${title})`);
    check(await page.evaluate(() => document.getElementById('loading').hidden), 'the loading bar stays');
    // The name field takes every key press, however fast, and the usual editing keys.
    const field = (await game.ok({ cmd: 'find', name: 'inputName' })).objects.find((o) => o.active);
    const nameNow = async () => (await game.ok({ cmd: 'get', id: field.id, component: 'InputField', field: 'text' })).value;
    const before = await nameNow();
    await game.clickObject(field);
    await page.waitForTimeout(150);
    await page.evaluate(() => {  // five Backspaces at once, between two frames
      for (let i = 0; i < 5; ++i)
        for (const type of ['keydown', 'keyup'])
          window.dispatchEvent(new KeyboardEvent(type, { code: 'Backspace', key: 'Backspace', bubbles: true }));
    });
    await game.waitFor('five characters gone', async () => (await nameNow()) === before.slice(0, -5), 5);
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Control');
    await page.keyboard.type('neo', { delay: 20 });
    await game.waitFor('Ctrl+A and typing replacing the name', async () => (await nameNow()) === 'neo', 5);
    await page.keyboard.press('Home');
    await page.keyboard.type('x', { delay: 20 });
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('y', { delay: 20 });
    await game.waitFor('Home, End and the arrows moving the caret', async () => (await nameNow()) === 'xneyo', 5);
    await page.keyboard.press('Enter');
    // The page may call back only the method its ads answer with.
    const taken = await page.evaluate(() => ['btnBack', 'Btn_Play', 'Test_GameALl'].map(
      (m) => Module.ccall('ringbound_page_message', 'number', ['string'], [m])));
    check(taken.every((n) => n === 0), `the page called other methods of the game: ${taken}`);
    await page.waitForTimeout(500);
    check((await game.scene()) === 'room_name' && (await game.prefs('test')) === 0, 'a refused page call changed the game');
    await game.flushed();
    noErrors(game);
  },

  // The dice board from the lobby's button, by touch: a tap rolls, three dice fall on the board and
  // show on screen once settled, a tap on one turns it to its next face, the piece walks the dice's
  // sum, the roll prompt comes back, and the back button returns to the lobby.
  async dice_board(browser) {
    const { game } = await toLobby(browser, { ...desktop, hasTouch: true });
    const page = game.page;
    await game.tapObject('Canvas/Menu/BtnDice');
    await game.waitScene('dice_board', 30);
    const id = (await game.ok({ cmd: 'find', component: 'Control_Game' })).objects[0].id;
    const turn = diceTurn(game, id);
    const laidOut = (p, what) => game.waitFor(what, async () => {
      const r = await game.cmd({ cmd: 'rect', path: p });
      return r.ok && r.w > 0;
    }, 10);
    await turn.state(diceState.roll, 'the roll prompt');
    await laidOut('Canvas/panel_Roll/BtnRoll', 'the roll button laid out');
    const home = await turn.field('Num_Home');
    const piece = (await game.ok({ cmd: 'find', name: 'Piece' })).objects[0];

    // The board between the state panel and the roll button: the felt drawn, and more of the dice's
    // light grey after the roll than before it (three dice on it add about twice the margin).
    const white = (r, g, b) => r > 215 && g > 215 && b > 215;
    const dieGrey = (r, g, b) => r > 150 && Math.abs(r - g) < 14 && Math.abs(g - b) < 14;
    const pip = (r, g, b) => (r < 60 && g < 60 && b < 80) || (r > 180 && g < 110 && b < 110);  // dark, or face 1's red
    const felt = (r, g, b) => g > 120 && g > r + 40 && g > b + 20;
    const region = async (p) => {
      const r = await game.ok({ cmd: 'rect', path: p });
      const c = await page.evaluate(() => {
        const e = document.getElementById('canvas'), b = e.getBoundingClientRect();
        return { x: b.left, y: b.top, s: b.width / e.width, h: e.height };
      });
      return { x: c.x + r.x * c.s, y: c.y + (c.h - r.y - r.h) * c.s, width: r.w * c.s, height: r.h * c.s };
    };
    const roll = await region('Canvas/panel_Roll/BtnRoll');
    const board = { x: 320, y: 130, width: 640, height: roll.y - 140 };
    const feltBefore = await regionShare(page, board, felt), dieBefore = await regionShare(page, board, dieGrey);
    check(feltBefore > 0.2, `the board is not drawn (${feltBefore} of it felt)`);

    await holdCorrection(page, id);
    await game.tapObject('Canvas/panel_Roll/BtnRoll');
    await game.waitFor('the dice thrown', async () => [diceState.thrown, diceState.show].includes(await turn.field('status')), 20);
    check((await game.ok({ cmd: 'find', tag: 'Dice' })).objects.length === 3, 'not three dice on the board');
    let dieThrown = 0;
    await game.waitFor('the dice drawn on the board', async () => {
      check(!(await page.evaluate(() => window.diceHeld)), `the dice were not seen on the board (${dieThrown} of it their grey, ${dieBefore} before)`);
      dieThrown = await regionShare(page, board, dieGrey);
      return dieThrown > dieBefore + 0.012;
    }, 60);

    // The result panel (its correction held): the board above it, and the three on-screen dice
    // filmed by their own cameras a frame or two after the panel shows.
    await game.waitFor('the result panel', () => page.evaluate(() => window.diceHeld), 90);
    const dice = ['Dice1', 'Dice2', 'Dice3'].map((n) => `Canvas/panel_ShowDice/${n}`);
    for (const d of dice) await laidOut(d, `${d} laid out`);
    const panel = await region('Canvas/panel_ShowDice');
    const above = { x: panel.x, y: 130, width: panel.width, height: panel.y - 140 };
    let shares;
    await game.waitFor('the board and the on-screen dice drawn', async () => {
      shares = { board: await regionShare(page, above, felt) };
      for (const d of dice) {
        const r = await region(d);
        shares[d] = [await regionShare(page, r, white), await regionShare(page, r, pip)];
      }
      return shares.board > 0.1 && dice.every((d) => shares[d][0] > 0.4 && shares[d][1] > 0.02);
    }, 20).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(shares)}`); });

    // A tap on the middle die turns it to its next face, once.
    const die = (await game.ok({ cmd: 'find', name: 'Dice2' })).objects.find((o) => o.active);
    const before = await turn.field('point', 'UIImageDice', die.id);
    const next = before >= 6 || before < 1 ? 1 : before + 1;
    await game.tapObject(dice[1]);
    await game.waitFor('the tapped die turned', async () => (await turn.field('point', 'UIImageDice', die.id)) === next, 10);
    await page.waitForTimeout(500);
    check((await turn.field('point', 'UIImageDice', die.id)) === next, 'one tap turned the die more than once');

    // The correction runs out; the piece walks the dice as they stand on screen.
    await game.ok({ cmd: 'set', id, component: 'Control_Game', field: 'time_dice_edit', value: 0.5 });
    await game.waitFor('the walk', async () => (await turn.field('status')) !== diceState.show, 20);
    await turn.state(diceState.roll, 'the roll prompt after the walk');
    const [d1, d2, d3] = [await turn.field('dice1'), await turn.field('dice2'), await turn.field('dice3')];
    check(d2 === next, `the walk counted the middle die as ${d2}, not the corrected ${next}`);
    const squares = (await game.ok({ cmd: 'get', path: 'Map', component: 'Map_Control', field: 'home' })).value.length;
    const at = await turn.field('Num_Home');
    check(at === (home + d1 + d2 + d3) % squares, `the piece is heading for square ${at}, not ${home} + ${d1 + d2 + d3}`);
    const moved = (await game.ok({ cmd: 'find', name: 'Piece' })).objects[0].position;
    check(Math.hypot(moved[0] - piece.position[0], moved[2] - piece.position[2]) > 1, 'the piece did not move');
    check((await game.ok({ cmd: 'find', tag: 'Dice' })).objects.length === 0, 'the dice stayed on the board after the walk');
    await laidOut('Canvas/panel_Roll/BtnRoll', 'the roll button back');

    await game.tapObject('Canvas/BtnBack');
    await game.waitScene('room_name', 30);
    const errors = (await game.ok({ cmd: 'log', since: 0 })).lines.filter((l) => l.level === 'error');
    check(errors.length === 0, `the game logged errors: ${JSON.stringify(errors)}`);
    noErrors(game);
  },

  // Keyboard and mouse: Play shows the page's ad, then the match; WASD moves, the mouse aims and fires.
  async keyboard_mouse(browser) {
    const { game } = await toLobby(browser, desktop);
    const page = game.page;
    await playThroughAd(game, (p) => game.clickObject(p));
    const gameErrors = (await game.ok({ cmd: 'log', since: 0 })).lines.filter((l) => l.level === 'error');
    check(gameErrors.length === 0, `the match started with errors: ${JSON.stringify(gameErrors)}`);
    const d = await movesWhile(game, async () => {
      await page.keyboard.down('KeyD');
      await page.keyboard.down('KeyW');
      await page.waitForTimeout(1200);
      await page.keyboard.up('KeyD');
      await page.keyboard.up('KeyW');
    });
    check(d.dx > 1 && d.dy > 1, `D+W did not move the avatar up and right (${d.dx}, ${d.dy})`);
    // Bullets of the local avatar in flight (bots fire too; theirs are not counted).
    const me = await game.localPlayer();
    const myBullets = async () => {
      let n = 0;
      for (const b of (await game.ok({ cmd: 'find', tag: 'Amm' })).objects) {
        const owner = await game.cmd({ cmd: 'get', id: b.id, component: 'ScrAmm', field: 'player_ref' });
        if (owner.ok && owner.value === me.path) ++n;
      }
      return n;
    };
    // Heroes to fire with: the bar's first two kinds, by their keys.
    for (const key of ['Digit1', 'Digit2']) await page.keyboard.press(key);
    await game.waitFor('the recruited heroes', async () =>
      (await game.ok({ cmd: 'find', component: 'Hero_Control' })).objects.some((h) => h.layer === 'HeroMe'), 10);
    check((await myBullets()) === 0, 'the avatar fired before any fire button was pressed');
    // Holding the left mouse button fires (Fire1 is Space, the left button and J).
    await page.mouse.move(200, 360);
    await page.mouse.down();
    await page.waitForTimeout(600);
    const atk = await game.cmd({ cmd: 'get', id: me.id, component: 'Player_Control', field: 'angel_move' });
    await game.waitFor('bullets while the left mouse button is held', myBullets, 10);
    await page.mouse.up();
    if (atk.ok) check(Math.abs(Math.abs(atk.value) - 180) < 60, `the avatar does not aim at the pointer (${atk.value})`);
    // The arena is drawn: the middle of the screen is not the page's background colour.
    const bg = (r, g, b) => Math.abs(r - 0x1d) < 6 && Math.abs(g - 0x23) < 6 && Math.abs(b - 0x33) < 6;
    const blank = await regionShare(page, { x: 440, y: 160, width: 400, height: 400 }, bg);
    check(blank < 0.5, `the match is not drawn (${blank} of the arena is blank)`);
    // The page going into the background pauses the game at once (no animation frame needed), and
    // the game plays on when it comes back.
    const paused = await page.evaluate(() => {
      const hide = (h) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      };
      hide(true);
      const log = JSON.parse(Module.ccall('ringbound_automation', 'string', ['string'], ['{"cmd":"log","since":0}']));
      hide(false);
      return log.lines.slice(-3).map((l) => l.text);
    });
    check(paused.includes('Pause'), `hiding the page did not pause the game: ${JSON.stringify(paused)}`);
    await game.waitFor('the match after the page came back', async () => (await game.localPlayer()) && (await game.scene()) === 'room_game', 10);
    noErrors(game);
  },

  // A page ad that fails still hands back to the game: Play never dead-ends.
  async ad_fails(browser) {
    const { game } = await toLobby(browser, desktop, '&adfail=1');
    await game.clickObject('Canvas/Menu/BtnPlay');
    await game.waitScene('room_game', 30);
    noErrors(game);
  },

  // A phone through the browser: landscape fills the screen, touch drives Play and the joystick,
  // portrait asks to rotate.
  async touch_phone(browser) {
    const { ctx, game } = await toLobby(browser, phone);
    const page = game.page;
    const box = await page.evaluate(() => { const b = document.getElementById('canvas').getBoundingClientRect(); return [b.width, b.height]; });
    check(box[0] === 844 && box[1] === 390, `the canvas does not fill the landscape screen (${box})`);
    check(await page.evaluate(() => document.getElementById('canvas').width) === 1688, 'the canvas ignores the pixel ratio');
    await playThroughAd(game, (p) => game.tapObject(p));
    const stick = (await game.ok({ cmd: 'find', name: 'MoveZone' })).objects.find((o) => o.active);
    check(stick, 'no on-screen joystick on a phone');
    const c = await game.centre(stick);
    const cdp = await ctx.newCDPSession(page);
    const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] });
    const d = await movesWhile(game, async () => {
      await touch('touchStart', c.x, c.y);
      for (let i = 1; i <= 5; i++) { await touch('touchMove', c.x + 8 * i, c.y); await page.waitForTimeout(30); }
      await page.waitForTimeout(1200);
      await touch('touchEnd');
    });
    check(d.dx > 1 && Math.abs(d.dy) < d.dx, `dragging the joystick right did not move the avatar right (${d.dx}, ${d.dy})`);
    check(await page.evaluate(() => getComputedStyle(document.getElementById('rotate')).display) === 'none', 'rotate prompt in landscape');
    await page.setViewportSize({ width: 390, height: 844 });
    check(await page.evaluate(() => getComputedStyle(document.getElementById('rotate')).display) !== 'none', 'no rotate prompt in portrait');
    check(await page.evaluate(() => document.scrollingElement.scrollTop === 0 && innerWidth === 390), 'the page scrolled or zoomed');
    noErrors(game);
  },

  // Storage that cannot be used (a private window, storage that never answers, a spent quota): one
  // warning, and the game plays on from memory.
  async storage_refused(browser) {
    const base = await serveWeb(root);
    const variants = {
      'no IndexedDB': () => { indexedDB.open = () => { throw new DOMException('refused', 'SecurityError'); }; },
      // Some private windows take every open and never answer: neither the page's own open nor
      // anything else may hold the start past the page's time-out.
      'IndexedDB never answers': () => { indexedDB.open = () => ({}); },
      'quota spent': () => {
        IDBObjectStore.prototype.put = function () { throw new DOMException('full', 'QuotaExceededError'); };
      },
    };
    for (const [what, script] of Object.entries(variants)) {
      const ctx = await browser.newContext(desktop);
      await ctx.addInitScript(script);
      const warnings = [];
      const game = await openGame(ctx, `${base}?automation&adseconds=1`);
      game.page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
      await game.waitScene('room_name', 40);
      await game.waitFor(`${what}: the lobby`, async () => (await game.prefs('server')) === 'eu', 10);
      await game.ok({ cmd: 'prefs.set', key: 'gold', value: 1234 });
      check((await game.prefs('gold')) === 1234, `${what}: the store in memory lost a write`);
      const log = (await game.ok({ cmd: 'log', since: 0 })).lines.filter((l) => l.text.includes('stay in memory'));
      check(log.length === 1 && log[0].level === 'warning', `${what}: ${log.length} warnings in the game log, not one`);
      await game.clickObject('Canvas/Menu/BtnPlay');
      await game.waitScene('room_game', 30);
      noErrors(game);
      await ctx.close();
    }
  },

  // A hero bought in the shop is still owned after the page reloads (IndexedDB), gold spent once.
  async shop_reload(browser) {
    const { game } = await toLobby(browser, desktop);
    const goldBefore = await game.prefs('gold');
    const tiles = (await game.ok({ cmd: 'find', component: 'Button' })).objects.filter((o) => o.path.endsWith('contac_buyHero/BuyHero'));
    check(tiles.length > 6, 'no shop tiles');
    // The cheapest kind not owned at first run (the basic kinds 0-5 are).
    const tile = tiles[6];
    // What is tested here is what a reload keeps, not the click: on a loaded machine a click sent
    // while the page is still settling its canvas can miss, so it is sent again (a click on a
    // kind already bought changes nothing).
    const bought = async () => (await game.prefs('gold')) < goldBefore;
    for (let attempt = 1; ; attempt++) {
      await game.clickObject(tile);
      try {
        await game.waitFor('the purchase', bought, 8);
        break;
      } catch (e) {
        if (attempt === 3) throw e;
      }
    }
    const goldAfter = await game.prefs('gold');
    const owned = {};
    for (let k = 0; k < tiles.length; k++) owned[k] = await game.prefs(`hero${k}`);
    await game.flushed();
    // A write not yet on disk makes leaving the page ask first; once committed it does not. The
    // write and the leaving are one task of the page, so the write cannot commit in between.
    const asks = (write) => game.page.evaluate((write) => {
      const inFlight = write ? (window.ringboundPrefs.put('unload_probe', 1), window.ringboundPrefs.pending() > 0) : false;
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return { inFlight, asked: e.defaultPrevented };
    }, write);
    const leaving = await asks(true);
    check(leaving.inFlight, 'a write was committed before the call returned');
    check(leaving.asked, 'leaving with a write in flight did not ask');
    await game.flushed();
    check(!(await asks(false)).asked, 'leaving with every write committed asked');
    await game.page.reload();
    await game.page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000 });
    const again = game;
    await again.waitScene('room_name', 40);
    check((await again.prefs('gold')) === goldAfter, 'the gold spent came back after the reload');
    for (let k = 0; k < tiles.length; k++)
      check((await again.prefs(`hero${k}`)) === owned[k], `hero${k} is ${await again.prefs(`hero${k}`)} after the reload, was ${owned[k]}`);
    noErrors(game);
  },

  // Sound in the browser: the audio context waits for the first click (the autoplay rule),
  // runs after it, is suspended while the page is hidden and runs again when it comes back; on a
  // phone the first tap starts it. Headless Chromium lets every page play, so the page is given
  // the rule of a player's browser: a context starts suspended and resumes only once the page
  // has had a real gesture (a trusted key, click or the end of a touch; a touchstart is none).
  async audio(browser) {
    const autoplayRule = () => {
      let activated = false;  // (navigator.userActivation says true from the start in headless)
      for (const e of ['keydown', 'mousedown', 'pointerup', 'touchend', 'click'])
        window.addEventListener(e, (ev) => { if (ev.isTrusted) activated = true; }, true);
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(o) {
          super(o);
          super.suspend();
        }
        resume() { return activated ? super.resume() : new Promise(() => {}); }
      };
    };
    const audioState = async (game) => (await game.ok({ cmd: 'audio' })).device;
    const setHidden = (game, hidden) => game.page.evaluate((hidden) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    const base = await serveWeb(root);
    for (const [what, opts] of [['desktop', desktop], ['phone', phone]]) {
      const ctx = await browser.newContext(opts);
      await ctx.addInitScript(autoplayRule);
      const game = await openGame(ctx, `${base}?automation&adseconds=1`);
      await game.waitScene('room_name', 40);
      await game.page.waitForTimeout(500);
      check((await audioState(game)) === 'suspended', `${what}: the audio context is ${await audioState(game)} before any gesture`);
      check((await game.ok({ cmd: 'audio' })).music === 'music_lobby', `${what}: no lobby music`);
      if (what === 'phone') await game.tapObject('Canvas/Title');
      else await game.clickObject('Canvas/Title');
      await game.waitFor(`${what}: the audio context running after the first gesture`, async () => (await audioState(game)) === 'running', 10);
      await setHidden(game, true);
      await game.waitFor(`${what}: the audio context suspended while hidden`, async () => (await audioState(game)) === 'suspended', 10);
      check((await game.ok({ cmd: 'audio' })).muted, `${what}: the game is not muted while hidden`);
      await setHidden(game, false);
      await game.waitFor(`${what}: the audio context running again`, async () => (await audioState(game)) === 'running', 10);
      check(!(await game.ok({ cmd: 'audio' })).muted, `${what}: still muted after coming back`);
      noErrors(game);
      await ctx.close();
    }
  },

  // The settings panel, as a player uses it: a change is saved, holds after a reload and is in
  // effect (the outline pass off: fewer draw calls; the render scale: a smaller canvas).
  async settings_reload(browser) {
    const base = await serveWeb(root);
    const ctx = await browser.newContext(desktop);
    const url = `${base}?automation&adseconds=1&scene=room_game&seed=5`;
    let game = await openGame(ctx, url);
    await game.waitScene('room_game', 40);
    await game.page.waitForTimeout(1500);
    const draws = async () => {
      let best = Infinity;  // the fewest of a few frames: bots come and go
      for (let i = 0; i < 5; i++) {
        best = Math.min(best, (await game.ok({ cmd: 'stats' })).draw_calls);
        await game.page.waitForTimeout(100);
      }
      return best;
    };
    const withOutline = await draws();
    await game.clickObject('GameCanvas/Settings/BtnSettings');
    await game.page.waitForTimeout(300);  // the panel is laid out on its first frame
    await game.clickObject('GameCanvas/Settings/Panel/Box/Outline');
    await game.waitFor('the outline setting saved', async () => (await game.prefs('quality_outline')) === 0, 10);
    await game.page.waitForTimeout(300);
    await game.clickObject('GameCanvas/Settings/Panel/Box/BtnClose');
    await game.page.waitForTimeout(300);
    await game.clickObject('GameCanvas/Settings/BtnMute');
    await game.waitFor('the mute saved', async () => (await game.prefs('sound_muted')) === 1, 10);
    await game.ok({ cmd: 'prefs.set', key: 'render_scale', value: 50 });
    const without = await draws();
    check(without < withOutline, `outline off draws ${without} calls, on ${withOutline}`);
    const fullWidth = await game.page.evaluate(() => document.getElementById('canvas').width);
    await game.flushed();
    await game.page.reload();
    await game.page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000 });
    await game.waitScene('room_game', 40);
    await game.page.waitForTimeout(1500);
    check((await game.prefs('quality_outline')) === 0 && (await game.prefs('sound_muted')) === 1, 'the settings were lost in the reload');
    check((await game.ok({ cmd: 'audio' })).muted, 'muted before the reload, not after it');
    const afterReload = await draws();
    check(afterReload < withOutline, `after the reload the outline is back: ${afterReload} calls`);
    const halfWidth = await game.page.evaluate(() => document.getElementById('canvas').width);
    check(Math.abs(halfWidth - fullWidth / 2) <= 2, `the canvas is ${halfWidth} px wide at half scale, ${fullWidth} at full`);
    noErrors(game);
    await ctx.close();
  },
});
