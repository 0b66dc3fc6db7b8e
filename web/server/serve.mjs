#!/usr/bin/env node
// The web build's own HTTP server: serves a folder (build/web) on loopback with the right content
// types, sends the precompressed .br / .gz beside a file when the browser accepts them, and can
// start the room service and the account backend beside the page so a browser plays online.
//
//   node web/server/serve.mjs [--root build/web] [--host 127.0.0.1] [--port 8080 | 0]
//        [--tls-cert FILE --tls-key FILE] [--rooms] [--accounts] [--bin build/release] [--log-requests]
//
// It prints "serving http://HOST:PORT/" once it listens (port 0: any free port). The page learns
// the services' addresses from /config.js, which this server writes from what it started. The
// account backend allows this page's origin; with --tls-cert/--tls-key the page is served over
// https and both services speak TLS with the same certificate (wss://, https://). Files carry an
// ETag, so a browser that holds a copy revalidates it for a few bytes (the service worker's first
// fill after a first visit). --log-requests prints "GET /path STATUS ENCODING BYTES" per answer.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.json': 'application/json',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.svg': 'image/svg+xml', '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8', '.ttf': 'font/ttf', '.webmanifest': 'application/manifest+json',
};

function parseArgs(argv) {
  const o = { root: 'build/web', host: '127.0.0.1', port: 8080, rooms: false, accounts: false, bin: 'build/release',
              tlsCert: '', tlsKey: '', roomsArgs: [], accountsArgs: [], logRequests: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i], next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--root') o.root = next();
    else if (a === '--host') o.host = next();
    else if (a === '--port') o.port = Number(next());
    else if (a === '--rooms') o.rooms = true;
    else if (a === '--accounts') o.accounts = true;
    else if (a === '--bin') o.bin = next();
    else if (a === '--tls-cert') o.tlsCert = next();
    else if (a === '--tls-key') o.tlsKey = next();
    else if (a === '--rooms-arg') o.roomsArgs.push(next());
    else if (a === '--accounts-arg') o.accountsArgs.push(next());
    else if (a === '--log-requests') o.logRequests = true;
    else if (a === '--help' || a === '-h') {
      console.log(fs.readFileSync(new URL(import.meta.url)).toString().split('\n').slice(1, 15).join('\n').replace(/^\/\/ ?/gm, ''));
      process.exit(0);
    } else throw new Error(`unknown option ${a} (try --help)`);
  }
  if (!Number.isInteger(o.port) || o.port < 0 || o.port > 65535) throw new Error('--port must be 0..65535');
  if (!!o.tlsCert !== !!o.tlsKey) throw new Error('--tls-cert and --tls-key go together');
  return o;
}

// Starts a service and resolves with the port it printed.
function startService(name, file, args, portPattern) {
  return new Promise((resolve, reject) => {
    if (!fs.existsSync(file)) return reject(new Error(`${file} is missing (make build, or --bin FOLDER)`));
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    child.rbName = name;
    const rl = readline.createInterface({ input: child.stdout });
    let found = false;
    rl.on('line', (line) => {
      if (!found) {
        const m = portPattern.exec(line);
        if (m) { found = true; resolve(Number(m[1])); }
      }
      process.stdout.write(`[${name}] ${line}\n`);
    });
    child.on('exit', (code) => {
      if (!found) reject(new Error(`${name} ended before it listened (exit ${code})`));
      else if (!shuttingDown) console.error(`[${name}] ended (exit ${code})`);
    });
  });
}

const children = [];
let shuttingDown = false;
// Stops the services and exits when they have: with status 1 when one of them did not end cleanly.
async function shutdown() {
  if (shuttingDown) return;
  shuttingDown = true;
  const ended = (c) => new Promise((resolve) => {
    if (c.exitCode !== null || c.signalCode !== null) return resolve(c.exitCode);
    const timer = setTimeout(() => c.kill('SIGKILL'), 10000);
    c.once('exit', (code) => { clearTimeout(timer); resolve(code); });
    c.kill('SIGTERM');
  });
  const codes = await Promise.all(children.map(ended));
  codes.forEach((code, i) => { if (code !== 0) console.error(`serve: ${children[i].rbName} ended with status ${code}`); });
  process.exit(codes.every((code) => code === 0) ? 0 : 1);
}

function send(req, res, root, config) {
  let url;
  try { url = new URL(req.url, 'http://x'); } catch { res.writeHead(400).end('bad request'); return; }
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { Allow: 'GET, HEAD' }).end('method not allowed');
    return;
  }
  let rel;
  try { rel = decodeURIComponent(url.pathname); } catch { res.writeHead(400).end('bad path'); return; }
  if (rel === '/') rel = '/index.html';
  const headers = { 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-cache' };
  if (rel === '/config.js') {
    const body = `window.RINGBOUND_CONFIG = ${JSON.stringify(config)};\n`;
    res.rbBytes = Buffer.byteLength(body);
    res.writeHead(200, { ...headers, 'Content-Type': TYPES['.js'], 'Content-Length': Buffer.byteLength(body) });
    res.end(req.method === 'HEAD' ? undefined : body);
    return;
  }
  const file = path.join(root, path.normalize(rel));
  if (!file.startsWith(root + path.sep) || rel.includes('\0')) { res.writeHead(403).end('forbidden'); return; }
  const ext = path.extname(file);
  if (ext === '.br' || ext === '.gz') { res.writeHead(404).end('not found'); return; }
  let st;
  try { st = fs.statSync(file); } catch { st = null; }
  if (!st || !st.isFile()) { res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found'); return; }
  const accept = String(req.headers['accept-encoding'] || '');
  let body = file, encoding = '';
  // The precompressed copy when the browser takes it and it is not older than the file (to the
  // second: compressors keep the source's time at that precision).
  for (const [enc, suffix] of [['br', '.br'], ['gzip', '.gz']]) {
    if (new RegExp(`(^|[ ,])${enc}(;q=(?!0(\\.0*)?(,|$))[0-9.]+)?($|[ ,;])`).test(accept) && fs.existsSync(file + suffix) &&
        Math.floor(fs.statSync(file + suffix).mtimeMs / 1000) >= Math.floor(st.mtimeMs / 1000)) {
      body = file + suffix;
      encoding = enc;
      break;
    }
  }
  const bst = fs.statSync(body);
  const size = bst.size;
  headers['Content-Type'] = TYPES[ext] || 'application/octet-stream';
  headers['Vary'] = 'Accept-Encoding';
  headers['ETag'] = `"${size.toString(16)}-${Math.floor(bst.mtimeMs).toString(16)}-${encoding || 'identity'}"`;
  if (encoding) headers['Content-Encoding'] = encoding;
  const known = String(req.headers['if-none-match'] || '').split(',').map((t) => t.trim().replace(/^W\//, ''));
  if (known.includes(headers['ETag'])) {
    res.writeHead(304, headers).end();
    return;
  }
  headers['Content-Length'] = size;
  res.rbEncoding = encoding;
  res.rbBytes = req.method === 'HEAD' ? 0 : size;
  res.writeHead(200, headers);
  if (req.method === 'HEAD') { res.end(); return; }
  fs.createReadStream(body).on('error', () => res.destroy()).pipe(res);
}

async function main() {
  let o;
  try { o = parseArgs(process.argv.slice(2)); } catch (e) { console.error(`serve: ${e.message}`); process.exit(2); }
  const root = path.resolve(o.root);
  if (!fs.existsSync(path.join(root, 'index.html'))) {
    console.error(`serve: ${root}/index.html is missing (make web builds it)`);
    process.exit(1);
  }
  process.on('SIGINT', shutdown);
  process.on('SIGTERM', shutdown);

  const secure = !!o.tlsCert;
  const config = {};
  const handler = (req, res) => {
    if (o.logRequests) {
      res.on('finish', () => console.log(`${req.method} ${req.url} ${res.statusCode} ${res.rbEncoding || '-'} ${res.rbBytes || 0}`));
    }
    send(req, res, root, config);
  };
  const server = secure
    ? https.createServer({ cert: fs.readFileSync(o.tlsCert), key: fs.readFileSync(o.tlsKey) }, handler)
    : http.createServer(handler);
  server.on('error', (e) => { console.error(`serve: ${e.message}`); shutdown(); });
  await new Promise((resolve) => server.listen(o.port, o.host, resolve));
  const port = server.address().port;
  const origin = `${secure ? 'https' : 'http'}://${o.host}:${port}`;
  const scratch = (o.rooms || o.accounts) ? fs.mkdtempSync(path.join(os.tmpdir(), 'ringbound-web-')) : '';
  try {
    if (o.rooms) {
      const args = ['--port', '0', '--bind', o.host];
      if (secure) {
        const settings = path.join(scratch, 'rooms.json');
        fs.writeFileSync(settings, JSON.stringify({ tls_cert: path.resolve(o.tlsCert), tls_key: path.resolve(o.tlsKey) }));
        args.push('--config', settings);
      }
      args.push(...o.roomsArgs);
      const p = await startService('rooms', path.join(o.bin, 'ringbound-rooms'), args, /^listening (\d+)/);
      config.nameServer = `${secure ? 'wss' : 'ws'}://${o.host}:${p}`;
    }
    if (o.accounts) {
      const db = path.join(scratch, 'accounts.sqlite');
      const args = ['--host', o.host, '--port', '0', '--db', db, '--allow-origin', origin];
      if (secure) args.push('--tls-cert', o.tlsCert, '--tls-key', o.tlsKey);
      args.push(...o.accountsArgs);
      const p = await startService('accounts', path.join(o.bin, 'ringbound-accounts'), args, /listening on https?:\/\/[^:]+:(\d+)/);
      config.accounts = `${secure ? 'https' : 'http'}://${o.host}:${p}`;
    }
  } catch (e) {
    console.error(`serve: ${e.message}`);
    shutdown();
  }
  console.log(`serving ${origin}/`);
}

main();
