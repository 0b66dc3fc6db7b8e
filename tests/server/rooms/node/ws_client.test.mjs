// Node's ws package speaks to ringbound-rooms: the handshake, pings both ways, fragmented
// frames, coalesced messages, and the close codes for text, malformed and oversized frames.
// Run by CTest: ROOMS_BIN and SAMPLES_BIN name our binaries.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { loadSamples, splitFrame } from './wire.mjs';
import { keepStderr, stopAndCheck } from '../../exit_check.mjs';

const samples = loadSamples(process.env.SAMPLES_BIN);
const T = samples.types;
let server;
let serverStderr;
let port;

before(async () => {
  const dir = mkdtempSync(join(tmpdir(), 'rooms-node-'));
  const cfg = join(dir, 'rooms.json');
  writeFileSync(cfg, JSON.stringify({ max_frame: 2048, max_message: 1024, idle_timeout: 1.0 }));
  server = spawn(process.env.ROOMS_BIN, ['--port', '0', '--config', cfg, '--threads', '2'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  serverStderr = keepStderr(server);
  port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`ringbound-rooms exited with ${code}`)));
  });
});

after(async () => {
  const wrong = await stopAndCheck(server, 'ringbound-rooms', serverStderr);
  assert.equal(wrong, '');
});

function connect(path = '/') {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
    ws.binaryType = 'nodebuffer';
    ws.messages = [];
    ws.on('message', (data, isBinary) => ws.messages.push({ data, isBinary }));
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
    ws.once('unexpected-response', (req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
  });
}

function closed(ws) {
  return new Promise((resolve) => ws.once('close', (code) => resolve(code)));
}

async function until(pred, ms = 2000) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 5));
  }
  return true;
}

function typesOf(ws) {
  return ws.messages.flatMap((m) => splitFrame(m.data).map((e) => e.type));
}

test('handshake then Hello is answered with a binary Welcome', async () => {
  const ws = await connect('/');
  ws.send(samples.hello);
  assert.ok(await until(() => ws.messages.length > 0));
  assert.equal(ws.messages[0].isBinary, true);
  assert.deepEqual(typesOf(ws), [T.Welcome]);
  ws.close(1000);
  assert.equal(await closed(ws), 1000);
});

test('a WebSocket ping from the client is answered with a pong', async () => {
  const ws = await connect('/master');
  ws.send(samples.hello);
  const pong = new Promise((resolve) => ws.once('pong', (d) => resolve(d.toString())));
  ws.ping('are-you-there');
  assert.equal(await pong, 'are-you-there');
  ws.terminate();
});

test('the server pings a quiet client, and a client that answers stays connected', async () => {
  const ws = await connect('/master');
  ws.send(samples.hello);
  const pinged = new Promise((resolve) => ws.once('ping', () => resolve(true)));
  assert.equal(await pinged, true);
  await new Promise((r) => setTimeout(r, 1200)); // past the idle time-out: ws answered the pings
  assert.equal(ws.readyState, WebSocket.OPEN);
  ws.terminate();
});

test('a message fragmented over several frames is reassembled', async () => {
  const ws = await connect('/');
  const both = Buffer.concat([samples.hello, samples.ping, samples.getRegions]);
  const cut = [0, 3, 11, 30, both.length];
  for (let i = 0; i + 1 < cut.length; ++i)
    ws.send(both.subarray(cut[i], cut[i + 1]), { binary: true, fin: i + 2 === cut.length });
  assert.ok(await until(() => typesOf(ws).length >= 3));
  assert.deepEqual(typesOf(ws).sort(), [T.Welcome, T.Regions, T.Pong].sort());
  ws.terminate();
});

const refusals = [
  ['a text frame', (ws) => ws.send('hello'), [1007]],
  ['bytes that are not a message', (ws) => ws.send(Buffer.from([1, 2, 3, 4, 5, 6, 7, 8])), [1007]],
  ['a message before Hello', (ws) => ws.send(samples.getRegions), [1008]],
  // Cut off unread, the oversized frame may leave the server as a reset (1006) before its close frame.
  ['a frame over the size limit', (ws) => ws.send(Buffer.alloc(4096)), [1009, 1006]],
  ['an oversized frame in fragments', (ws) => {
    for (let i = 0; i < 4; ++i) ws.send(Buffer.alloc(1024), { fin: i === 3 });
  }, [1009, 1006]],
];
for (const [what, send, codes] of refusals) {
  test(`${what} closes the connection with ${codes.join(' or ')}`, async () => {
    const ws = await connect('/');
    const done = closed(ws);
    send(ws);
    const code = await done;
    assert.ok(codes.includes(code), `close code ${code}`);
  });
}

test('an unknown path is refused before the upgrade', async () => {
  await assert.rejects(connect('/nowhere'), /HTTP 404/);
});
