// The match frame of several web builds against the native build, measured in turns in one sitting
// (build A, build B, ..., native; again), so that a change to the web build's flags can be judged
// against the machine's noise. Same scene, seed and frames as web_bench.mjs.
//
//   node bench/web/frame_ab.mjs [--rounds 5] [--native build/release/ringbound] [--profile FILE]
//        [--switch-late] [--idle MS] ROOT...
//
// --idle MS: the page waits MS ms before the first window (V8's optimising compiler catches up).
//
// --profile FILE: one more run of the first ROOT under Chromium's sampling profiler; the functions
// with the most self time go to standard output and the whole profile to FILE (.cpuprofile).
// Run from a folder where playwright-core is installed (as web_bench.mjs).
import fs from 'node:fs';
import path from 'node:path';

import { launch, loadPlaywright, openGame, repo, serveWeb } from '../../web/tests/harness.mjs';
import { FRAMES, SEED, WARM, nativeWindows, timeWebFrames } from './match_frame.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); if (i < 0) return dflt; const v = argv[i + 1]; argv.splice(i, 2); return v; };
const rounds = Number(opt('--rounds', '5'));
const nativeGame = path.resolve(opt('--native', path.join(repo, 'build/release/ringbound')));
const profileOut = opt('--profile', '');
const idleMs = Number(opt('--idle', '0'));
const switchLate = argv.includes('--switch-late');
if (switchLate) argv.splice(argv.indexOf('--switch-late'), 1);
const roots = argv.map((r) => path.resolve(r));
if (!roots.length) { console.error('usage: frame_ab.mjs [--rounds N] [--native BIN] [--profile FILE] ROOT...'); process.exit(2); }
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const { chromium, chromiumPath } = loadPlaywright();
const browser = await launch(chromium, chromiumPath);
const bases = [];
for (const r of roots) bases.push(await serveWeb(r));

async function webFrame(base, profile) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const game = await openGame(ctx, `${base}?automation&scene=room_game&seed=${SEED}`);
  await game.waitScene('room_game');
  if (!switchLate) {
    await game.ok({ cmd: 'draw_to', to: 'null' });
    await game.ok({ cmd: 'step', frames: 60 });
  } else {
    await game.ok({ cmd: 'step', frames: 60 });
    await game.ok({ cmd: 'draw_to', to: 'null' });
  }
  if (idleMs) await new Promise((r) => setTimeout(r, idleMs));
  let cdp;
  if (profile) {
    cdp = await ctx.newCDPSession(game.page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
  }
  const timeFrames = () => timeWebFrames(game);
  const ms = await timeFrames();
  let prof;
  if (profile) ({ profile: prof } = await cdp.send('Profiler.stop'));
  await game.ok({ cmd: 'step', frames: WARM });
  const later = await timeFrames();
  await ctx.close();
  return { ms, later, prof };
}

async function nativeFrame() {
  const { cold, warm } = await nativeWindows(nativeGame);
  return { ms: cold, later: warm };
}

// Two windows of FRAMES frames each, as web_bench.mjs times them: the first after 60 frames, right
// after the page starts (V8 still runs part of the wasm in its baseline code), and the one after
// WARM more frames. --switch-late switches to the null renderer after the 60 frames instead of
// before them, as web_bench.mjs once did: the first window then also reloads the atlas and fonts.
const WINDOWS = ['first', 'later'];
const web = WINDOWS.map(() => roots.map(() => [])), ratio = WINDOWS.map(() => roots.map(() => [])), native = WINDOWS.map(() => []);
for (let round = 0; round < rounds; round++) {
  const n = await nativeFrame();
  const nw = [n.ms, n.later];
  const line = [`round ${round + 1}: native ${nw.map((x) => x.toFixed(3)).join('/')} ms`];
  for (let i = 0; i < roots.length; i++) {
    const r = await webFrame(bases[i]);
    const ww = [r.ms, r.later];
    for (let w = 0; w < 2; w++) { web[w][i].push(ww[w]); ratio[w][i].push(ww[w] / nw[w]); }
    line.push(`${path.basename(roots[i])} ${ww.map((x) => x.toFixed(3)).join('/')} ms (${ww.map((x, w) => (x / nw[w]).toFixed(2)).join('/')})`);
  }
  for (let w = 0; w < 2; w++) native[w].push(nw[w]);
  console.log(line.join(', '));
}
const range = (xs, d = 2) => `${Math.min(...xs).toFixed(d)}-${Math.max(...xs).toFixed(d)}`;
for (let w = 0; w < 2; w++) {
  console.log(`== ${WINDOWS[w]} window: native median ${median(native[w]).toFixed(3)} ms (${range(native[w], 3)})`);
  for (let i = 0; i < roots.length; i++) {
    console.log(`  ${path.basename(roots[i])}: web median ${median(web[w][i]).toFixed(3)} ms (${range(web[w][i], 3)}), ` +
                `ratio median ${median(ratio[w][i]).toFixed(2)} (${range(ratio[w][i])})`);
  }
}

if (profileOut) {
  const { prof } = await webFrame(bases[0], true);
  fs.writeFileSync(profileOut, JSON.stringify(prof));
  const self = new Map();
  const byId = new Map(prof.nodes.map((n) => [n.id, n]));
  const dt = new Map();
  for (let i = 0; i < prof.samples.length; i++) dt.set(prof.samples[i], (dt.get(prof.samples[i]) || 0) + (prof.timeDeltas[i] || 0));
  let total = 0;
  for (const [id, t] of dt) {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url ? path.basename(f.url) : ''}`;
    self.set(key, (self.get(key) || 0) + t);
    total += t;
  }
  console.log(`== self time, first build (${(total / 1000).toFixed(0)} ms sampled)`);
  for (const [k, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  ${(100 * t / total).toFixed(1).padStart(5)} %  ${k}`);
}
await browser.close();
process.exit(0);
