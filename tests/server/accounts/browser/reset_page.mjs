// The password reset as a player lives it: the game asks for a reset, the mail
// lands in the spool, the link opens the backend's page in Chromium, the player
// types a new password twice, and the new password signs in.
//
//   node reset_page.mjs <ringbound-accounts binary>
// Run from a folder where `npm install` put playwright-core. Exit 77: skipped.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { keepStderr, stopAndCheck } from '../../exit_check.mjs';

const SKIP = 77;
const [binary] = process.argv.slice(2);
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
let chromium;
try {
  ({ chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core'));
} catch {
  console.log('SKIP: playwright-core is not installed here (npm install)');
  process.exit(SKIP);
}
if (!fs.existsSync(chromiumPath)) {
  console.log(`SKIP: no Chromium at ${chromiumPath} (install the chromium package)`);
  process.exit(SKIP);
}

const fail = (msg) => { console.error('FAIL: ' + msg); process.exitCode = 1; };
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'accounts-browser-'));
const spool = path.join(dir, 'spool');
const server = spawn(binary, ['--port', '0', '--db', path.join(dir, 'a.db'), '--spool', spool],
                     { stdio: ['ignore', 'pipe', 'pipe'] });
const serverStderr = keepStderr(server);
let browser;
try {
  const base = await new Promise((resolve, reject) => {
    server.stdout.on('data', (d) => {
      const m = /listening on (http:\/\/\S+)/.exec(d.toString());
      if (m) resolve(m[1]);
    });
    server.on('exit', () => reject(new Error('the server exited')));
    setTimeout(() => reject(new Error('the server did not start')), 20000).unref();
  });
  const api = async (method, p, body) => {
    const r = await fetch(base + p, { method, body: body && JSON.stringify(body) });
    return { status: r.status, body: await r.json().catch(() => null) };
  };
  const user = { user_name: 'Pia', password: 'the old password', email: 'pia@example.test' };
  if ((await api('POST', '/v1/users', user)).status !== 201) throw new Error('registration failed');
  if ((await api('POST', '/v1/password-resets', { user_name: 'pia' })).status !== 202) throw new Error('no reset');

  let link;
  for (let i = 0; i < 100 && !link; ++i) {
    const files = fs.existsSync(spool) ? fs.readdirSync(spool).filter((f) => f.endsWith('.eml')) : [];
    if (files.length) link = /(http:\/\/\S+\/reset#token=[\w-]+)/.exec(fs.readFileSync(path.join(spool, files[0]), 'utf8'))?.[1];
    else await new Promise((r) => setTimeout(r, 50));
  }
  if (!link) throw new Error('no reset mail in the spool');

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(link);
  const status = page.locator('#status');

  // Two different passwords are caught on the page and send nothing.
  await page.fill('#password', 'brand new password');
  await page.fill('#again', 'brand new passw0rd');
  await page.click('#submit');
  await status.filter({ hasText: 'The two passwords differ.' }).waitFor({ timeout: 5000 });

  await page.fill('#again', 'brand new password');
  await page.click('#submit');
  await status.filter({ hasText: 'Your password has been changed' }).waitFor({ timeout: 10000 });
  if (!(await page.locator('#submit').isDisabled())) fail('the button stays enabled after the change');

  if ((await api('POST', '/v1/sessions', { user_name: 'pia', password: 'the old password' })).status !== 401)
    fail('the old password still works');
  if ((await api('POST', '/v1/sessions', { user_name: 'pia', password: 'brand new password' })).status !== 201)
    fail('the new password does not sign in');

  // The link works once.
  const again = await browser.newPage();
  await again.goto(link);
  await again.fill('#password', 'a third password');
  await again.fill('#again', 'a third password');
  await again.click('#submit');
  await again.locator('#status').filter({ hasText: 'invalid, used or expired' }).waitFor({ timeout: 10000 });

  // A page opened without a token says so.
  const bare = await browser.newPage();
  await bare.goto(base + '/reset');
  await bare.locator('#status').filter({ hasText: 'no reset token' }).waitFor({ timeout: 5000 });

  // The page's scripts run under its CSP without errors.
  if (errors.length) fail('page errors: ' + errors.join('; '));
} catch (e) {
  fail(e.message);
} finally {
  if (browser) await browser.close();
  const wrong = await stopAndCheck(server, 'ringbound-accounts', serverStderr);
  if (wrong) fail(wrong);
  fs.rmSync(dir, { recursive: true, force: true });
}
if (!process.exitCode) console.log('reset page: ok');
