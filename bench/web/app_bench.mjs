// The installed app's costs, measured in Debian's Chromium on loopback, each run in a fresh
// profile against a fresh server (so a fresh service worker):
//   - time from navigation to the lobby and to the game's first frame: a first visit (online,
//     nothing cached; on loopback, and over a phone's "slow 4G"), beside a cached start (the server
//     gone and the page offline: everything from the service worker's cache);
//   - what a second visit (online) fetches from the server, file by file: the goal is nothing but
//     the update check;
//   - what a first visit costs with the service worker's fill (it revalidates what the page loaded);
//   - the bytes the app's own files add to the page (compressed, as served).
//
//   node bench/web/app_bench.mjs [--root build/web] [--runs 5]
// Run from a folder where playwright-core is installed (like web_bench.mjs).
import fs from 'node:fs';
import path from 'node:path';

import { launch, loadPlaywright, repo, serveWebProcess, stopProcess } from '../../web/tests/harness.mjs';

const arg = (name, dflt) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : dflt; };
const root = path.resolve(arg('--root', path.join(repo, 'build/web')));
const RUNS = Number(arg('--runs', '5'));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

const { chromium, chromiumPath } = loadPlaywright();
const browser = await launch(chromium, chromiumPath);

// The server's request log from `from` on: [path, status, bytes].
const requests = (server, from) => server.output().slice(from).split('\n')
  .map((l) => /^GET (\S+) (\d+) \S+ (\d+)$/.exec(l)).filter(Boolean).map((m) => [m[1], Number(m[2]), Number(m[3])]);
const inLobby = (page) => page.waitForFunction(
  () => window.Module && Module.ccall && JSON.parse(Module.ccall('ringbound_automation', 'string', ['string'], ['{"cmd":"scene"}'])).scene === 'room_name',
  null, { timeout: 60000, polling: 10 });
// A phone's network as Lighthouse takes it for mobile ("slow 4G"): 150 ms round trips, 1.6 Mbit/s down.
const slow4g = { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 0.75e6 / 8 };
async function timedStart(ctx, url, network) {
  const page = await ctx.newPage();
  if (network) {
    const cdp = await ctx.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', network);
  }
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000, polling: 10 });
  const frame = Date.now() - t0;
  await inLobby(page);
  return { page, ms: Date.now() - t0, frame };
}

const first = [], cached = [], second = [], fill = [], firstFrame = [], cachedFrame = [], phone = [], phoneFrame = [];
let secondFiles = null;
for (let run = 0; run < RUNS; run++) {
  const server = await serveWebProcess(root, ['--log-requests']);
  const url = `${server.base}?automation`;
  // A first visit over a phone's network, in a profile of its own.
  const slow = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const p = await timedStart(slow, url, slow4g);
  phone.push(p.ms);
  phoneFrame.push(p.frame);
  await slow.close();
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  // First visit: the game's download, then the worker's fill once the game runs.
  const start = server.output().length;
  const a = await timedStart(ctx, url);
  first.push(a.ms);
  firstFrame.push(a.frame);
  await a.page.waitForFunction(async () => {
    const r = await navigator.serviceWorker.getRegistration();
    return !!(r && r.active && r.active.state === 'activated');
  }, null, { timeout: 60000, polling: 100 });
  const visit = requests(server, start);
  fill.push({ bytes: visit.reduce((t, [, , b]) => t + b, 0), full: visit.filter(([, st]) => st === 200).length,
              revalidated: visit.filter(([, st]) => st === 304).length, icons: visit.filter(([p, st]) => st === 200 && /\.png$/.test(p)).reduce((t, [, , b]) => t + b, 0) });
  await a.page.close();
  // Second visit, online.
  const mark = server.output().length;
  const b = await timedStart(ctx, url);
  second.push(requests(server, mark));
  if (!secondFiles) secondFiles = requests(server, mark);
  await b.page.close();
  // Cached start: no server, the page offline.
  await stopProcess(server.child);
  const page = await ctx.newPage();
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000, polling: 10 });
  cachedFrame.push(Date.now() - t0);
  await inLobby(page);
  cached.push(Date.now() - t0);
  await ctx.close();
}

console.log(`== time to the lobby, median of ${RUNS} (fresh profile and server each)`);
console.log(`first visit (online, nothing cached)     ${median(first)} ms   [${first.join(', ')}]`);
console.log(`cached start (offline, no server)        ${median(cached)} ms   [${cached.join(', ')}]  = ${(median(cached) / median(first)).toFixed(2)}x the first visit`);
console.log(`== time to the game's first frame (before the loading scene's own 3 s)`);
console.log(`first visit                              ${median(firstFrame)} ms   [${firstFrame.join(', ')}]`);
console.log(`first visit over slow 4G                 ${median(phoneFrame)} ms   [${phoneFrame.join(', ')}]  (to the lobby ${median(phone)} ms)`);
console.log(`cached start                             ${median(cachedFrame)} ms   [${cachedFrame.join(', ')}]  = ${(median(cachedFrame) / median(firstFrame)).toFixed(2)}x`);
console.log(`== a second visit (online) fetched from the server`);
for (const [p, status, bytes] of secondFiles) console.log(`  ${p.padEnd(28)} ${status}  ${bytes} B`);
console.log(`  total ${second.map((r) => r.reduce((s, [, , b]) => s + b, 0)).join(', ')} B in ${second.map((r) => r.length).join(', ')} requests`);
const f = fill[0];
console.log(`== a first visit, the worker's fill included: ${kb(median(fill.map((x) => x.bytes)))} served in ${f.full} full answers ` +
            `(icons ${kb(f.icons)}) and ${f.revalidated} revalidations (304, the worker's copies of what the page loaded)`);

const own = ['sw.js', 'app.js', 'manifest.webmanifest', 'icon-192.png', 'icon-512.png', 'icon-maskable-512.png', 'apple-touch-icon.png', 'favicon.png'];
let added = 0;
console.log('== the app\'s own files (brotli as served; of the icons a first visit fetches only the tab icon, the rest on installing)');
for (const f of own) {
  const plain = fs.statSync(path.join(root, f)).size, br = fs.statSync(path.join(root, f + '.br')).size;
  added += br;
  console.log(`  ${f.padEnd(24)} ${kb(plain).padStart(10)} plain ${kb(br).padStart(10)} br`);
}
const pageScripts = ['index.html', 'page.js'].map((f) => fs.statSync(path.join(root, f + '.br')).size).reduce((a, b) => a + b, 0);
console.log(`  total ${kb(added)} (index.html + page.js, with their few new lines: ${kb(pageScripts)})`);
await browser.close();
process.exit(0);
