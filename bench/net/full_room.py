#!/usr/bin/env python3
"""A full online room on the wire: 8 real headless games in one room of a real ringbound-rooms,
each recruiting 18 heroes (the lobby's test mode gives every hero kind and a full purse), the
master client's bots filling the room as the game does, then 60 s of play at real pace with
every avatar walking about and firing. Measures, over the play window, from the server's
/metrics byte counters (WebSocket frames included) and its /proc CPU time:
bytes/s received and sent per player, messages/s per player, server CPU per player.

    bench/net/full_room.py --label after --game build/release/ringbound \
        --rooms build/release/ringbound-rooms [--players 8] [--heroes 18] [--seconds 60]

Runs are made one after another by bench/net/run.sh (before and after binaries in one run).
"""
import argparse, json, math, os, random, select, shutil, socket, subprocess, sys, tempfile, time, urllib.request


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Game:
    def __init__(self, binary, nick, url, seed, root):
        self.nick = nick
        self.dir = os.path.join(root, nick)
        os.makedirs(self.dir, exist_ok=True)
        self.err = open(os.path.join(self.dir, "stderr.log"), "wb")
        self.p = subprocess.Popen([binary, "--headless", "--script", "-", "--data-dir", self.dir, "--seed", str(seed),
                                   "--name-server", url, "--platform", "android", "--internet", "on",
                                   "--scene", "room_name"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.err, bufsize=0)
        self.buf = b""

    def send(self, c):
        self.p.stdin.write((json.dumps(c) + "\n").encode())

    def answer(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            nl = self.buf.find(b"\n")
            if nl >= 0:
                line, self.buf = self.buf[:nl], self.buf[nl + 1:]
                try:
                    return json.loads(line)
                except ValueError:
                    return {"ok": False, "error": line.decode(errors="replace")}
            r, _, _ = select.select([self.p.stdout], [], [], 0.1)
            if r:
                b = os.read(self.p.stdout.fileno(), 65536)
                if not b:
                    break
                self.buf += b
        return {"ok": False, "error": "no answer"}

    def cmd(self, c):
        self.send(c)
        return self.answer()

    def find(self, component):
        return self.cmd({"cmd": "find", "component": component}).get("objects", [])

    def quit(self):
        try:
            self.cmd({"cmd": "quit"})
            self.p.stdin.close()
            self.p.wait(timeout=10)
        except Exception:
            self.p.kill()
            self.p.wait()


def metrics(port):
    text = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5).read().decode()
    out = {}
    for line in text.splitlines():
        if line.startswith("ringbound_rooms_") and " " in line and "{" not in line:
            k, v = line.rsplit(" ", 1)
            out[k] = float(v)
    return out


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--label", required=True)
    ap.add_argument("--game", required=True)
    ap.add_argument("--rooms", required=True)
    ap.add_argument("--players", type=int, default=8)
    ap.add_argument("--heroes", type=int, default=18)
    ap.add_argument("--seconds", type=float, default=60)
    a = ap.parse_args()

    root = tempfile.mkdtemp(prefix="bench-net-")
    port = free_port()
    cfg = os.path.join(root, "rooms.json")
    # Room for the whole scene's traffic: the bench measures bytes, not the server's flood limit.
    with open(cfg, "w") as f:
        json.dump({"rate_per_second": 2000, "rate_burst": 4000}, f)
    server = subprocess.Popen([a.rooms, "--port", str(port), "--threads", "1", "--config", cfg],
                              stdout=open(os.path.join(root, "rooms.log"), "wb"), stderr=subprocess.STDOUT)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.05)
    url = f"ws://127.0.0.1:{port}/"
    games = []

    def tick_all(seconds=0.1):
        nxt = time.time() + seconds
        for g in games:
            g.send({"cmd": "run", "seconds": seconds})
        for g in games:
            g.answer()
        time.sleep(max(0, nxt - time.time()))

    def until(done, timeout):
        t = 0
        while t < timeout:
            tick_all()
            if done():
                return True
            t += 0.1
        return False

    try:
        for i in range(a.players):
            g = Game(a.game, f"p{i}", url, 200 + i, root)
            games.append(g)
            g.cmd({"cmd": "prefs.set", "key": "name", "value": g.nick})
            g.cmd({"cmd": "load", "scene": "room_name"})
            if not until(lambda: g.cmd({"cmd": "net"}).get("state") == "JoinedLobby", 20):
                sys.exit(f"{g.nick}: not in the lobby")
            lobby = g.find("Connect_Lobby")
            g.cmd({"cmd": "call", "id": lobby[0]["id"], "component": "Connect_Lobby", "method": "Test_GameALl"})
            g.cmd({"cmd": "call", "id": lobby[0]["id"], "component": "Connect_Lobby", "method": "Btn_Play"})
            if not until(lambda: g.cmd({"cmd": "scene"}).get("scene") == "room_game" and
                         g.cmd({"cmd": "net"}).get("in_room"), 20):
                sys.exit(f"{g.nick}: not in the match")
            me = [o for o in g.find("Player_Control") if o["layer"] == "PlayerMe"]
            if me:  # the bench measures a whole minute of play: nobody dies in it
                g.cmd({"cmd": "set", "id": me[0]["id"], "component": "Player_Control", "field": "player_hp", "value": 1e6})
            # Recruit: the hotkeys 1..6, each with its own cooldown, until the ring holds enough.
            def mine():
                return sum(1 for h in g.find("Hero_Control") if h["layer"] == "HeroMe")
            for _ in range(200):
                if mine() >= a.heroes:
                    break
                for k in range(1, 7):
                    g.cmd({"cmd": "key", "key": f"Alpha{k}", "state": "down"})
                tick_all(0.034)
                for k in range(1, 7):
                    g.cmd({"cmd": "key", "key": f"Alpha{k}", "state": "up"})
                tick_all(0.2)
            print(f"{a.label}: {g.nick} in the room with {mine()} heroes", flush=True)
        bots = len(games[0].find("AI_Control"))
        heroes = len(games[0].find("Hero_Control"))
        players = len(games[0].cmd({"cmd": "net"}).get("players", []))
        # Play: each avatar walks a new way every 1.5 s (back towards the middle when far out) and
        # fires along a turning direction the whole time.
        rnd = random.Random(7)
        m0, c0, t0 = metrics(port), cpu_seconds(server.pid), time.time()
        step = 0
        while time.time() - t0 < a.seconds:
            if step % 15 == 0:
                for i, g in enumerate(games):
                    ang = rnd.uniform(0, 2 * math.pi)
                    me = [o for o in g.find("Player_Control") if o["layer"] == "PlayerMe"]
                    if me and math.hypot(me[0]["position"][0], me[0]["position"][1]) > 60:
                        ang = math.atan2(-me[0]["position"][1], -me[0]["position"][0])
                    g.cmd({"cmd": "axis", "axis": "Horizontal", "value": math.cos(ang)})
                    g.cmd({"cmd": "axis", "axis": "Vertical", "value": math.sin(ang)})
                    fire = ang + rnd.uniform(-1, 1)
                    g.cmd({"cmd": "joystick", "name": "Atk", "x": math.cos(fire), "y": math.sin(fire), "touched": True})
            tick_all()
            step += 1
        m1, c1, t1 = metrics(port), cpu_seconds(server.pid), time.time()
        span = t1 - t0
        n = a.players
        d = lambda k: m1.get(k, 0) - m0.get(k, 0)
        refused = sum(1 for g in games for line in open(os.path.join(g.dir, "stderr.log"), errors="replace")
                      if "refused" in line)
        row = {
            "label": a.label, "players": n, "players_in_room": players, "heroes_seen": heroes, "bots_seen": bots,
            "seconds": round(span, 2),
            "recv_bytes_per_player_s": round(d("ringbound_rooms_bytes_out_total") / n / span, 1),
            "sent_bytes_per_player_s": round(d("ringbound_rooms_bytes_in_total") / n / span, 1),
            "recv_msgs_per_player_s": round(d("ringbound_rooms_messages_out_total") / n / span, 1),
            "sent_msgs_per_player_s": round(d("ringbound_rooms_messages_in_total") / n / span, 1),
            "frames_per_player_s": round(d("ringbound_rooms_writes_total") / n / span, 1),
            "server_cpu_ms_per_player_s": round((c1 - c0) * 1000 / n / span, 3),
            "refused_lines": refused,
        }
        row["recv_kb_per_match_minute"] = round(row["recv_bytes_per_player_s"] * 60 / 1000, 1)
        row["egress_mbit_per_1000_players"] = round(row["recv_bytes_per_player_s"] * 1000 * 8 / 1e6, 2)
        print(json.dumps(row), flush=True)
    finally:
        for g in games:
            g.quit()
        server.terminate()
        server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
