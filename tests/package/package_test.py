#!/usr/bin/env python3
"""The Debian packages as an operator gets them: built by cpack from this build, unpacked with
dpkg-deb -x into a temporary root (nothing is installed on the machine), and run from there.

The game reaches its lobby headless on the packaged content; both services start from their
packaged settings (paths rebased into the temporary root, as postinst would leave them);
systemd-analyze verify accepts the units without a word.

    package_test.py BUILD_DIR [DEB_DIR]   (DEB_DIR: test packages made already, as by make package)
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

BUILD = os.path.abspath(sys.argv[1])
PACKAGES = {
    "ringbound": {"bins": ["ringbound"], "conffiles": []},
    "ringbound-rooms": {"bins": ["ringbound-rooms"], "conffiles": ["/etc/ringbound/rooms.json"]},
    "ringbound-accounts": {"bins": ["ringbound-accounts"], "conffiles": ["/etc/ringbound/accounts.toml"]},
}
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60, **kw)


def http(port, path, token=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=5) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def start(argv, prefix, env, log):
    """Starts a service and reads its port from the line starting with `prefix`."""
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=open(log, "w"), text=True, env=env)
    for line in p.stdout:
        if line.startswith(prefix):
            return p, int(re.search(r"(\d+)\s*$", line).group(1))
    p.wait(5)
    return p, 0


def stop(p, name, log):
    p.send_signal(signal.SIGTERM)
    try:
        rc = p.wait(15)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = -9
    check(rc == 0, f"{name} stops cleanly on SIGTERM (status {rc})" + ("" if rc == 0 else ": " + open(log).read()[-2000:]))


def main():
    tmp = tempfile.mkdtemp(prefix="ringbound-package-test-")
    try:
        test(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


def test(tmp):
    if len(sys.argv) > 2:
        debs = os.path.abspath(sys.argv[2])
    else:
        debs = os.path.join(tmp, "debs")
        r = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", debs], cwd=BUILD)
        if not check(r.returncode == 0, "cpack builds the packages"):
            print(r.stdout, r.stderr)
            return
    root = os.path.join(tmp, "root")
    os.makedirs(root)
    for name, want in PACKAGES.items():
        found = [f for f in os.listdir(debs) if re.fullmatch(re.escape(name) + r"_[^_]+_[a-z0-9]+\.deb", f)]
        if not check(len(found) == 1, f"{name}: one package ({found})"):
            continue
        deb = os.path.join(debs, found[0])
        fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"]).stdout
        depends = re.search(r"^Depends: (.*)$", fields, re.M)
        depends = depends.group(1) if depends else ""
        check("libc6 (>=" in depends and "libstdc++6" in depends, f"{name}: shared library dependencies ({depends})")
        if name != "ringbound":
            check("adduser" in depends, f"{name}: depends on adduser for its system user")
        ctl = os.path.join(tmp, "control-" + name)
        run(["dpkg-deb", "-e", deb, ctl])
        conffiles = open(os.path.join(ctl, "conffiles")).read().split() if os.path.exists(os.path.join(ctl, "conffiles")) else []
        check(conffiles == want["conffiles"], f"{name}: conffiles {conffiles}")
        if name != "ringbound":
            for script in ("postinst", "prerm", "postrm"):
                path = os.path.join(ctl, script)
                ok = os.path.exists(path) and os.access(path, os.X_OK) and run(["sh", "-n", path]).returncode == 0
                check(ok, f"{name}: {script} is an executable shell script")
            check("adduser --system" in open(os.path.join(ctl, "postinst")).read(), f"{name}: postinst makes the system user")
        r = run(["dpkg-deb", "-x", deb, root])
        check(r.returncode == 0, f"{name}: unpacks")
        for b in want["bins"]:
            v = run([os.path.join(root, "usr/bin", b), "--version"])
            check(v.returncode == 0 and re.fullmatch(re.escape(b) + r" \d+\.\d+\.\d+ \(commit [0-9a-f]{7,}(-dirty)?\)\n", v.stdout),
                  f"{b} --version: {v.stdout.strip()!r}")

    env = {k: v for k, v in os.environ.items() if not k.startswith("RINGBOUND_")}
    env["HOME"] = tmp
    game(root, tmp, env)
    prefix_install(tmp, env)
    rooms(root, tmp, env)
    accounts(root, tmp, env)
    units(root, tmp)


def game(root, tmp, env):
    content = os.path.join(root, "usr/share/ringbound/content")
    check(os.path.exists(os.path.join(content, "atlas/game.png")), "ringbound: the art atlas is packaged with the content")
    script = "\n".join(json.dumps(c) for c in [{"cmd": "run", "seconds": 4}, {"cmd": "scene"},
                                                {"cmd": "find", "component": "Connect_Lobby"},
                                                {"cmd": "log", "since": 0}, {"cmd": "quit"}]) + "\n"
    r = subprocess.run([os.path.join(root, "usr/bin/ringbound"), "--headless", "--script", "-", "--data-dir",
                        os.path.join(tmp, "game-data")], input=script, capture_output=True, text=True, timeout=60,
                       env=env, cwd=tmp)
    answers = [json.loads(l) for l in r.stdout.splitlines() if l.startswith("{")]
    if not check(r.returncode == 0 and len(answers) == 5, f"ringbound runs headless (status {r.returncode})"):
        print(r.stdout[-2000:], r.stderr[-2000:])
        return
    check(answers[1].get("scene") == "room_name", f"ringbound reaches the lobby: {answers[1]}")
    check(len(answers[2].get("objects", [])) == 1, "ringbound: the lobby's Connect_Lobby is there")
    lines = answers[3].get("lines", [])
    check({"level": "info", "text": "content: " + content} in lines, "ringbound reads the packaged content, beside its binary")
    errors = [l["text"] for l in lines if l["level"] in ("error", "warning")]
    check(not errors, f"ringbound logs no error or warning: {errors}")


def prefix_install(tmp, env):
    """cmake --install into another prefix: the game reads the content under that prefix, and
    nothing is written outside it."""
    prefix = os.path.join(tmp, "prefix")
    r = run(["cmake", "--install", BUILD, "--prefix", prefix])
    if not check(r.returncode == 0, "cmake --install into a prefix"):
        print(r.stdout[-2000:], r.stderr[-2000:])
        return
    check(os.path.exists(os.path.join(prefix, "etc/ringbound/rooms.json")), "the settings go below that prefix")
    script = json.dumps({"cmd": "log", "since": 0}) + "\n" + json.dumps({"cmd": "quit"}) + "\n"
    r = subprocess.run([os.path.join(prefix, "bin/ringbound"), "--headless", "--script", "-", "--data-dir",
                        os.path.join(tmp, "prefix-data")], input=script, capture_output=True, text=True, timeout=60,
                       env=env, cwd=tmp)
    lines = json.loads(r.stdout.splitlines()[0]).get("lines", []) if r.stdout else []
    check({"level": "info", "text": "content: " + os.path.join(prefix, "share/ringbound/content")} in lines,
          "a game installed into a prefix reads the content below it")


def rebased(root, src, dst, *paths):
    text = open(os.path.join(root, src.lstrip("/"))).read()
    for p in paths:
        text = text.replace(p, root + p)
    open(dst, "w").write(text)
    return dst


def rooms(root, tmp, env):
    etc = os.path.join(root, "etc/ringbound")
    token = "a" * 64
    open(os.path.join(etc, "rooms-admin.token"), "w").write(token + "\n")  # postinst makes one
    cfg = rebased(root, "/etc/ringbound/rooms.json", os.path.join(tmp, "rooms.json"), "/etc/ringbound")
    log = os.path.join(tmp, "rooms.log")
    p, port = start([os.path.join(root, "usr/bin/ringbound-rooms"), "--config", cfg, "--port", "0", "--threads", "2"],
                    "listening ", env, log)
    if not check(port > 0, "ringbound-rooms starts from its packaged settings"):
        print(open(log).read()[-2000:])
        p.kill()
        return
    check(http(port, "/livez")[0] == 200, "ringbound-rooms answers /livez")
    status, body = http(port, "/admin/rooms", token)
    check(status == 200 and json.loads(body) == {"rooms": []}, f"ringbound-rooms: admin requests with the installed token ({status})")
    check(http(port, "/admin/rooms")[0] == 401, "ringbound-rooms: admin requests without it are refused")
    stop(p, "ringbound-rooms", log)


def accounts(root, tmp, env):
    state = os.path.join(root, "var/lib/ringbound-accounts")
    os.makedirs(state, exist_ok=True)  # postinst makes it
    cfg = rebased(root, "/etc/ringbound/accounts.toml", os.path.join(tmp, "accounts.toml"), "/var/lib/ringbound-accounts")
    log = os.path.join(tmp, "accounts.log")
    p, port = start([os.path.join(root, "usr/bin/ringbound-accounts"), "--config", cfg, "--port", "0",
                     "--hash-memory-mib", "19", "--hash-passes", "2"], "ringbound-accounts listening", env, log)
    if not check(port > 0, "ringbound-accounts starts from its packaged settings"):
        print(open(log).read()[-2000:])
        p.kill()
        return
    status, body = http(port, "/readyz")
    check(status == 200, f"ringbound-accounts is ready: {body.strip()}")
    check(os.path.exists(os.path.join(state, "accounts.db")), "ringbound-accounts keeps its database in its state folder")
    stop(p, "ringbound-accounts", log)


def units(root, tmp):
    unit_dir = os.path.join(tmp, "units")
    os.makedirs(unit_dir)
    for svc in ("rooms", "accounts"):
        name = f"ringbound-{svc}.service"
        src = os.path.join(root, "usr/lib/systemd/system", name)
        if not check(os.path.exists(src), f"{name} is packaged"):
            continue
        text = open(src).read()
        for key in ("ProtectSystem=strict", "NoNewPrivileges=yes", f"ReadWritePaths=/var/lib/ringbound-{svc}",
                    "Restart=on-failure", f"User=ringbound-{svc}", f"StateDirectory=ringbound-{svc}",
                    "ExecReload=/bin/kill -HUP $MAINPID"):
            check(re.search("^" + re.escape(key) + "$", text, re.M) is not None, f"{name}: {key}")
        # The unit names /usr/bin; verify it against the unpacked binary.
        dst = os.path.join(unit_dir, name)
        open(dst, "w").write(text.replace("ExecStart=/usr/bin/", "ExecStart=" + root + "/usr/bin/"))
        r = run(["systemd-analyze", "verify", "--man=no", dst])
        said = (r.stdout + r.stderr).strip()
        check(r.returncode == 0 and not said, f"systemd-analyze verify {name}" + (": " + said if said else ""))


main()
