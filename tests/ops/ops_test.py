#!/usr/bin/env python3
"""ops/: the alert rules and the dashboard against the services' real /metrics.

promtool checks the rules and their unit tests, and lints a scrape of each service (started
from this build on loopback); every metric the rules and the dashboard read must be on a scrape,
so a renamed metric cannot leave a silent panel or an alert that never fires.

    ops_test.py SOURCE_DIR ROOMS_BIN ACCOUNTS_BIN
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

SRC, ROOMS, ACCOUNTS = sys.argv[1:4]
OPS = os.path.join(SRC, "ops")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def request(port, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body,
                                 headers={"Content-Type": "application/json"} if body else {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def start(argv, prefix, log):
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=open(log, "w"), text=True)
    for line in p.stdout:
        if line.startswith(prefix):
            return p, int(re.search(r"(\d+)\s*$", line).group(1))
    return p, 0


def promtool(*args, stdin=None):
    r = subprocess.run(["promtool", *args], input=stdin, capture_output=True, text=True, timeout=60)
    return r.returncode, (r.stdout + r.stderr).strip()


def main():
    rc, said = promtool("check", "rules", os.path.join(OPS, "prometheus/ringbound.rules.yml"))
    check(rc == 0, "promtool check rules: " + said.replace("\n", " "))
    rc, said = promtool("test", "rules", os.path.join(OPS, "prometheus/ringbound.rules.test.yml"))
    check(rc == 0, "promtool test rules: " + said.replace("\n", " "))

    tmp = tempfile.mkdtemp(prefix="ringbound-ops-test-")
    scrapes = {}
    rooms, rport = start([ROOMS, "--port", "0", "--threads", "2"], "listening ", os.path.join(tmp, "rooms.log"))
    accounts, aport = start([ACCOUNTS, "--port", "0", "--db", os.path.join(tmp, "accounts.db"), "--hash-memory-mib", "19",
                             "--hash-passes", "2", "--hash-slots", "1"], "ringbound-accounts listening",
                            os.path.join(tmp, "accounts.log"))
    try:
        check(rport > 0 and aport > 0, "both services start")
        # A refused login: the request counter and the latency histogram get their login route.
        request(aport, "/v1/sessions", json.dumps({"user_name": "nobody", "password": "wrong password"}).encode())
        for name, port in (("rooms", rport), ("accounts", aport)):
            status, text = request(port, "/metrics")
            scrapes[name] = text
            check(status == 200, f"ringbound-{name} /metrics answers")
            rc, said = promtool("check", "metrics", stdin=text)
            check(rc == 0 and not said, f"promtool check metrics on ringbound-{name}" + (": " + said if said else ""))
    finally:
        for p in (rooms, accounts):
            p.send_signal(signal.SIGTERM)
            p.wait(15)

    present = set()
    for text in scrapes.values():
        for line in text.splitlines():
            if line and not line.startswith("#"):
                present.add(re.match(r"[a-zA-Z_:][a-zA-Z0-9_:]*", line).group(0))
    wanted = {}
    rules = open(os.path.join(OPS, "prometheus/ringbound.rules.yml")).read()
    for m in re.findall(r"\bringbound_(?:rooms|accounts)_[a-z0-9_]+", rules):
        wanted.setdefault(m, "the alert rules")
    dashboard = json.load(open(os.path.join(OPS, "grafana/ringbound.json")))
    exprs = [t["expr"] for p in dashboard["panels"] for t in p.get("targets", [])]
    check(len(exprs) > 20, f"the dashboard has its queries ({len(exprs)})")
    for var in dashboard["templating"]["list"]:
        if "definition" in var:
            exprs.append(var["definition"])
    for e in exprs:
        for m in re.findall(r"\bringbound_(?:rooms|accounts)_[a-z0-9_]+", e):
            wanted.setdefault(m, "the dashboard")
    for name, where in sorted(wanted.items()):
        check(name in present, f"{name} ({where}) is on a scrape")
    # The dashboard is what make_dashboard.py writes.
    gen = subprocess.run([sys.executable, os.path.join(OPS, "grafana/make_dashboard.py"), "--print"],
                         capture_output=True, text=True, timeout=30)
    check(gen.returncode == 0 and json.loads(gen.stdout) == dashboard, "ops/grafana/ringbound.json is make_dashboard.py's output")
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


main()
