// What the browser tests share: the page's server, Chromium, the game's automation commands
// through the page, pointer input at a UI object's place, and console errors collected per page.
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sanitizerReport, stopAndCheck } from '../../tests/server/exit_check.mjs';

export const SKIP = 77;
const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');

export function loadPlaywright() {
  const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
  let chromium;
  try {
    ({ chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core'));
  } catch {
    console.log('SKIP: playwright-core is not installed here (npm ci)');
    process.exit(SKIP);
  }
  if (!fs.existsSync(chromiumPath)) {
    console.log(`SKIP: no Chromium at ${chromiumPath} (install the chromium package)`);
    process.exit(SKIP);
  }
  return { chromium, chromiumPath };
}

const children = [];
export function cleanup() {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
}
process.on('exit', cleanup);
// Stops every process a case started; what did not end cleanly (the page's server, which stops
// the services it started, and passes on their sanitizer reports) fails the case.
async function stopChildren() {
  const wrong = await Promise.all(children.map((c) => stopAndCheck(c, c.rbWhat, c.rbOutput)));
  children.length = 0;
  return wrong.filter(Boolean);
}

// Starts a process and waits for a line of its standard output that matches `pattern`.
export function startProcess(file, args, pattern, what, opts = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
    children.push(child);
    let out = '';
    child.rbWhat = what;
    child.rbOutput = () => out;
    const timer = setTimeout(() => reject(new Error(`${what} did not start:\n${out}`)), 60000);
    const onData = (d) => {
      out += d.toString();
      const m = pattern.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, match: m }); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => { out += d.toString(); });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${what} ended (exit ${code}):\n${out}`)); });
  });
}

// Kills a process a case started (SIGKILL, as a crash or a pulled plug ends it) and waits for its
// end. That end is the case's own doing, so it is no fault of the process at the case's close; a
// sanitizer report it wrote before it died still is.
export async function killProcess(child) {
  const i = children.indexOf(child);
  if (i >= 0) children.splice(i, 1);
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    await ended;
  }
  const report = sanitizerReport(child.rbOutput ? child.rbOutput() : '');
  if (report) throw new Error(`${child.rbWhat}: sanitizer: ${report}`);
}

export async function serveWeb(root, extra = []) {
  if (!fs.existsSync(path.join(root, 'index.html'))) throw new Error(`${root} has no web build (make web)`);
  const { match } = await startProcess(process.execPath, [path.join(repo, 'web/server/serve.mjs'), '--root', root, '--port', '0', ...extra],
                                       /serving (\S+)/, 'the web server');
  return match[1];
}

// The page's server as a process of its own: its address, the child, and what it printed so far
// (with --log-requests, a line per answer).
export async function serveWebProcess(root, extra = []) {
  if (!fs.existsSync(path.join(root, 'index.html'))) throw new Error(`${root} has no web build (make web)`);
  const { child, match } = await startProcess(process.execPath, [path.join(repo, 'web/server/serve.mjs'), '--root', root, '--port', '0', ...extra],
                                              /serving (\S+)/, 'the web server');
  return { base: match[1], child, output: child.rbOutput };
}

// Stops a process a case started (SIGTERM) and waits for its end; one that did not end cleanly
// fails the case.
export async function stopProcess(child) {
  const i = children.indexOf(child);
  if (i >= 0) children.splice(i, 1);
  const wrong = await stopAndCheck(child, child.rbWhat, child.rbOutput);
  if (wrong) throw new Error(wrong);
}

// A self-signed certificate for 127.0.0.1 (tests only), as [certFile, keyFile].
export function selfSignedCert() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-tls-'));
  const cert = path.join(dir, 'cert.pem'), key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
                           '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
               { stdio: 'ignore' });
  return [cert, key];
}

const chromiumArgs = ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--ignore-gpu-blocklist',
                      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                      '--ignore-certificate-errors'];  // the tests' self-signed certificates
export async function launch(chromium, chromiumPath) {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

// A Chromium with a profile of its own in `dir` (not incognito, as browser contexts are): one
// context, with the options of a context.
export async function launchProfile(dir, opts = {}) {
  const { chromium, chromiumPath } = loadPlaywright();
  return chromium.launchPersistentContext(dir, { executablePath: chromiumPath, headless: true, args: chromiumArgs, ...opts });
}

// A page of the game with its console watched. `errors` lists console errors and page errors.
export async function openGame(context, url) {
  const page = await context.newPage();
  const errors = [];
  // Chromium's scroll intervention: a loaded renderer makes touch events uncancelable and says so
  // when a handler (ours, or SDL's own) still asks to cancel one. It is the browser's notice
  // about its own timing, not a fault of the page.
  const intervention = /^Ignored attempt to cancel a touch\w+ event with cancelable=false/;
  page.on('console', (m) => { if (m.type() === 'error' && !intervention.test(m.text())) errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 60000 });
  const game = new Game(page, errors);
  return game;
}

export class Game {
  constructor(page, errors) { this.page = page; this.errors = errors; }
  async cmd(c) {
    const a = await this.page.evaluate((c) => JSON.parse(Module.ccall('ringbound_automation', 'string', ['string'], [JSON.stringify(c)])), c);
    return a;
  }
  async ok(c) {
    const a = await this.cmd(c);
    if (!a.ok) throw new Error(`${JSON.stringify(c)} -> ${a.error}`);
    return a;
  }
  async scene() { return (await this.ok({ cmd: 'scene' })).scene; }
  async waitFor(what, fn, seconds = 30) {
    const end = Date.now() + seconds * 1000;
    let last;
    while (Date.now() < end) {
      last = await fn();
      if (last) return last;
      await this.page.waitForTimeout(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }
  waitScene(name, seconds = 30) {
    return this.waitFor(`scene ${name}`, async () => (await this.scene()) === name, seconds);
  }
  // The centre of a UI object in the page's CSS pixels.
  // `target`: an object path, or an object from `find` (paths need not be unique).
  async centre(target) {
    const r = await this.ok({ cmd: 'rect', ...(typeof target === 'string' ? { path: target } : { id: target.id }) });
    const box = await this.page.evaluate(() => {
      const c = document.getElementById('canvas');
      const b = c.getBoundingClientRect();
      return { x: b.left, y: b.top, w: b.width, h: b.height, pw: c.width, ph: c.height };
    });
    const sx = box.w / box.pw, sy = box.h / box.ph;
    return { x: box.x + (r.x + r.w / 2) * sx, y: box.y + (box.ph - (r.y + r.h / 2)) * sy };
  }
  async clickObject(objectPath) {
    const p = await this.centre(objectPath);
    await this.page.mouse.click(p.x, p.y, { delay: 80 });
  }
  async tapObject(objectPath) {
    const p = await this.centre(objectPath);
    await this.page.touchscreen.tap(p.x, p.y);
  }
  // The device's own avatar (its layer is "PlayerMe").
  async localPlayer() {
    const found = (await this.ok({ cmd: 'find', component: 'Player_Control' })).objects;
    return found.find((o) => o.layer === 'PlayerMe') || null;
  }
  async position(id) {
    const f = (await this.ok({ cmd: 'find', component: 'Player_Control' })).objects.find((o) => o.id === id);
    return f ? f.position : null;
  }
  prefs(key) { return this.ok({ cmd: 'prefs.get', key }).then((a) => a.value); }
  flushed() { return this.page.evaluate(() => window.ringboundPrefs.flushed()); }
}

// Share of the pixels of a screenshot region (CSS px) that `test(r, g, b)` accepts.
export async function regionShare(page, region, test) {
  const png = await page.screenshot({ clip: region });
  return page.evaluate(async ({ data, w, h, src }) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, img.width, img.height).data;
    const f = new Function('r', 'g', 'b', 'return (' + src + ')(r, g, b);');
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (f(px[i], px[i + 1], px[i + 2])) n++;
    return n / (px.length / 4);
  }, { data: png.toString('base64'), w: region.width, h: region.height, src: test.toString() });
}

export function check(cond, msg) {
  if (!cond) throw new Error(msg);
}

// Runs the named case; a failure prints the reason and the page's console errors.
export async function run(cases) {
  const name = process.argv[2];
  const fn = cases[name];
  if (!fn) {
    console.error(`usage: node web_test.mjs CASE (one of: ${Object.keys(cases).join(', ')})`);
    process.exit(2);
  }
  const { chromium, chromiumPath } = loadPlaywright();
  const browser = await launch(chromium, chromiumPath);
  try {
    await fn(browser);
  } catch (e) {
    console.error(`FAIL: ${name}: ${e.stack || e}`);
    process.exitCode = 1;
  } finally {
    await browser.close().catch(() => {});
    for (const wrong of await stopChildren()) {
      console.error(`FAIL: ${name}: ${wrong}`);
      process.exitCode = 1;
    }
  }
  if (!process.exitCode) console.log(`PASS: ${name}`);
}
