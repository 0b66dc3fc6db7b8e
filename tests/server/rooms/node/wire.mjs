// Just enough FlatBuffers reading for the Node peers: the body type of a size-prefixed
// Envelope, and splitting a frame into its envelopes. Everything else goes by example bytes.
import { execFileSync } from 'node:child_process';

export function loadSamples(samplesBin, version = '1.0') {
  const s = JSON.parse(execFileSync(samplesBin, [version]).toString());
  return {
    hello: Buffer.from(s.hello, 'hex'),
    ping: Buffer.from(s.ping, 'hex'),
    getRegions: Buffer.from(s.get_regions, 'hex'),
    types: s.types,
  };
}

// Envelope { body_type: ubyte (field 0), body: table (field 1) }, after a 4-byte size prefix.
export function bodyType(buf, at = 0) {
  const root = at + 4 + buf.readUInt32LE(at + 4);
  const vtable = root - buf.readInt32LE(root);
  const vsize = buf.readUInt16LE(vtable);
  if (vsize < 6) return 0;
  const off = buf.readUInt16LE(vtable + 4);
  return off ? buf.readUInt8(root + off) : 0;
}

export function splitFrame(buf) {
  const out = [];
  let at = 0;
  while (at + 4 <= buf.length) {
    const len = buf.readUInt32LE(at);
    out.push({ at, type: bodyType(buf, at), len: len + 4 });
    at += 4 + len;
  }
  return out;
}
