// The match frame both web benchmarks time: room_game offline with one seed, FRAMES frames right
// after the first 60 (the page just started), and FRAMES more after WARM further frames, in the
// browser and in the native build alike.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const FRAMES = 300, WARM = 600, SEED = 12345;

// Milliseconds a frame over FRAMES frames of the page's game, stepped inside one page task.
export function timeWebFrames(game) {
  return game.page.evaluate((frames) => {
    const t = performance.now();
    Module.ccall('ringbound_automation', 'string', ['string'], [JSON.stringify({ cmd: 'step', frames })]);
    return (performance.now() - t) / frames;
  }, FRAMES);
}

// The native build's two windows, headless: { cold, warm } milliseconds a frame.
export async function nativeWindows(nativeGame) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'match-frame-'));
  const child = spawn(nativeGame, ['--headless', '--script', '-', '--data-dir', dir, '--seed', String(SEED), '--scene', 'room_game'],
                      { stdio: ['pipe', 'pipe', 'inherit'] });
  const rl = readline.createInterface({ input: child.stdout });
  const waiting = [];
  rl.on('line', (l) => { const w = waiting.shift(); if (w) w(l); });
  const cmd = (c) => new Promise((r) => { waiting.push(r); child.stdin.write(JSON.stringify(c) + '\n'); });
  const timeFrames = async () => {
    const t = process.hrtime.bigint();
    await cmd({ cmd: 'step', frames: FRAMES });
    return Number(process.hrtime.bigint() - t) / 1e6 / FRAMES;
  };
  await cmd({ cmd: 'stats' });  // the headless world counts its draws, as the browser's draws for real
  await cmd({ cmd: 'step', frames: 60 });  // the match fills up with bots and boxes
  const cold = await timeFrames();
  await cmd({ cmd: 'step', frames: WARM });
  const warm = await timeFrames();
  await cmd({ cmd: 'quit' });
  child.kill();
  fs.rmSync(dir, { recursive: true, force: true });
  return { cold, warm };
}
