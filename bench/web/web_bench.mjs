// The web build's costs, measured in Debian's Chromium on loopback:
//   - the bytes a fresh browser downloads to reach the lobby (compressed, as served), split by file
//     kind (wasm, content package, fonts inside it, page scripts);
//   - the time from navigation to the first frame and to the lobby (median of 5, fresh profiles);
//   - a match frame in the browser against the native build's, same scene, seed and frames.
//
//   node bench/web/web_bench.mjs [--root build/web] [--native build/release/ringbound] [--https]
// Run from a folder where playwright-core is installed (make bench-web does it all).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { launch, loadPlaywright, openGame, repo, selfSignedCert, serveWeb } from '../../web/tests/harness.mjs';
import { FRAMES, SEED, WARM, nativeWindows, timeWebFrames } from './match_frame.mjs';

const arg = (name, dflt) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : dflt; };
const root = path.resolve(arg('--root', path.join(repo, 'build/web')));
const nativeGame = path.resolve(arg('--native', path.join(repo, 'build/release/ringbound')));
const RUNS = 5;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

const { chromium, chromiumPath } = loadPlaywright();
const browser = await launch(chromium, chromiumPath);
// --https: the page over TLS (a self-signed certificate), as players get it from a real host.
const base = await serveWeb(root, process.argv.includes('--https') ? ['--tls-cert', ...selfSignedCert().flatMap((f, i) => (i ? ['--tls-key', f] : [f]))] : []);
console.log(`== page at ${base}`);

// ---- download and time to lobby ----
const loads = [];
for (let run = 0; run < RUNS; run++) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await ctx.newPage();
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const urls = new Map(), bytes = {};
  cdp.on('Network.responseReceived', (e) => urls.set(e.requestId, e.response.url));
  cdp.on('Network.loadingFinished', (e) => {
    const file = path.basename(new URL(urls.get(e.requestId) || 'http://x/other').pathname) || 'index.html';
    bytes[file] = (bytes[file] || 0) + e.encodedDataLength;
  });
  const t0 = Date.now();
  await page.goto(`${base}?automation`);
  await page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000, polling: 10 });
  const firstFrame = Date.now() - t0;
  await page.waitForFunction(() => JSON.parse(Module.ccall('ringbound_automation', 'string', ['string'], ['{"cmd":"scene"}'])).scene === 'room_name',
                             null, { timeout: 60000, polling: 20 });
  const lobby = Date.now() - t0;
  loads.push({ firstFrame, lobby, bytes });
  await ctx.close();
}
const bytes = loads[0].bytes;
const total = Object.values(bytes).reduce((a, b) => a + b, 0);
const stageFonts = path.join(repo, 'build/web-build/web/stage/usr/share/fonts/truetype');
let fonts = 0;
for (const dir of ['dejavu', 'tlwg']) {
  const d = path.join(stageFonts, dir);
  if (fs.existsSync(d)) for (const f of fs.readdirSync(d)) fonts += zlib.brotliCompressSync(fs.readFileSync(path.join(d, f))).length;
}
const of = (re) => Object.entries(bytes).filter(([k]) => re.test(k)).reduce((a, [, v]) => a + v, 0);
console.log('== download to the lobby (compressed as served, headers included)');
for (const [k, v] of Object.entries(bytes).sort((a, b) => b[1] - a[1])) console.log(`  ${k.padEnd(22)} ${kb(v)}`);
console.log(`  wasm ${kb(of(/\.wasm$/))}, content ${kb(of(/\.data$/))} (of which fonts about ${kb(fonts)}), ` +
            `page and scripts ${kb(of(/\.(js|html)$/))}`);
console.log(`  total ${kb(total)} = ${(total / 1e6).toFixed(3)} MB (goal <= 1.0 MB; ratio to the 2.4 MB engine export ${(total / 2.4e6).toFixed(2)})`);
console.log(`== time from navigation (median of ${RUNS}, loopback)`);
console.log(`  first game frame ${median(loads.map((l) => l.firstFrame))} ms, lobby ${median(loads.map((l) => l.lobby))} ms ` +
            `(the loading scene holds its 3 s before the lobby)`);

// ---- a match frame: browser against native ----
const ctx = await browser.newContext({ viewport: { width: 1280, height: 720 } });
const game = await openGame(ctx, `${base}?automation&scene=room_game&seed=${SEED}`);
await game.waitScene('room_game');
const timeFrames = () => timeWebFrames(game);
// The null renderer from the start, as the native build runs headless (a switch of renderer later
// would load the atlas and fonts again inside the timed frames).
await game.ok({ cmd: 'draw_to', to: 'null' });
await game.ok({ cmd: 'step', frames: 60 });  // the match fills up with bots and boxes
// The first frames after the page starts run partly in V8's baseline wasm code: hot functions are
// recompiled by its optimising compiler in the background, and only the next call runs the new
// code. A player reaches a match through the loading scene and the lobby, long after that; so the
// match frame is timed after WARM more frames, against the native build's same frames.
const webColdMs = await timeFrames();
await game.ok({ cmd: 'step', frames: WARM });
const webMs = await timeFrames();
await game.ok({ cmd: 'draw_to', to: 'screen' });
await game.ok({ cmd: 'step', frames: 60 });  // the atlas and fonts loaded again for WebGL
const webDrawnMs = await timeFrames();
await ctx.close();
await browser.close();

let nativeMs = NaN, nativeColdMs = NaN;
if (fs.existsSync(nativeGame)) {
  ({ cold: nativeColdMs, warm: nativeMs } = await nativeWindows(nativeGame));
}
console.log(`== a match frame (room_game offline, seed ${SEED}, ${FRAMES} frames after ${60 + FRAMES + WARM})`);
console.log(`  simulation and draw lists, null renderer: browser (wasm) ${webMs.toFixed(3)} ms, native ${nativeMs.toFixed(3)} ms, ` +
            `ratio ${(webMs / nativeMs).toFixed(2)} (goal <= 1.5)`);
console.log(`  the first ${FRAMES} frames after 60, right after the page starts (wasm not yet all optimised): ` +
            `browser ${webColdMs.toFixed(3)} ms, native ${nativeColdMs.toFixed(3)} ms, ratio ${(webColdMs / nativeColdMs).toFixed(2)}`);
console.log(`  with WebGL drawing (SwiftShader, on the CPU here): browser ${webDrawnMs.toFixed(3)} ms`);
console.log(`== machine load: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
process.exit(0);
