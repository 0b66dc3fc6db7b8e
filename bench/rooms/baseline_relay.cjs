// Baseline for bench_rooms_load: the relay the popular Node room frameworks are built on,
// Node's ws package. A client joins the room named by its URL path ("/room/<id>"); every
// binary message is sent on as it is to the room's other members. No checks, no coalescing:
// the least a relay can do.
'use strict';
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false, maxPayload: 64 * 1024 });
const rooms = new Map();

wss.on('listening', () => console.log(`listening ${wss.address().port}`));
wss.on('connection', (ws, req) => {
  const name = req.url;
  let room = rooms.get(name);
  if (!room) rooms.set(name, (room = new Set()));
  room.add(ws);
  ws.on('message', (data, isBinary) => {
    for (const peer of room) if (peer !== ws && peer.readyState === 1) peer.send(data, { binary: isBinary });
  });
  ws.on('close', () => {
    room.delete(ws);
    if (room.size === 0) rooms.delete(name);
  });
});
process.on('SIGTERM', () => process.exit(0));
