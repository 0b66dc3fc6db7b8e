#!/usr/bin/env python3
# Writes ringbound.json, the Grafana dashboard of both services, beside this script (--print:
# to standard output instead). Edit the panels here and run it again; the JSON is what operators
# import (Dashboards > Import); tests/ops checks the two agree.
import json
import os
import sys

panels = []
y = 0


def row(title):
    global y
    panels.append({"type": "row", "title": title, "collapsed": False, "id": len(panels) + 1,
                   "gridPos": {"h": 1, "w": 24, "x": 0, "y": y}, "panels": []})
    y += 1


def graph(title, targets, unit="short", x=0, w=8, h=8, new_row=False):
    global y
    panels.append({
        "type": "timeseries", "title": title, "id": len(panels) + 1,
        "datasource": {"type": "prometheus", "uid": "${datasource}"},
        "gridPos": {"h": h, "w": w, "x": x, "y": y},
        "fieldConfig": {"defaults": {"unit": unit}, "overrides": []},
        "options": {"legend": {"displayMode": "list", "placement": "bottom"}, "tooltip": {"mode": "multi"}},
        "targets": [{"refId": chr(65 + i), "expr": e, "legendFormat": l,
                     "datasource": {"type": "prometheus", "uid": "${datasource}"}} for i, (e, l) in enumerate(targets)],
    })
    if x + w >= 24:
        y += h


R = 'instance=~"$rooms"'
A = 'instance=~"$accounts"'

row("Room service")
graph("Connections and players", [(f'sum(ringbound_rooms_connections{{{R}}})', "connections"),
                                  (f'sum(ringbound_rooms_players{{{R}}})', "players"),
                                  (f'sum(ringbound_rooms_rooms{{{R}}})', "rooms")], x=0)
graph("Messages per second", [(f'sum(rate(ringbound_rooms_messages_in_total{{{R}}}[$__rate_interval]))', "in"),
                              (f'sum(rate(ringbound_rooms_messages_out_total{{{R}}}[$__rate_interval]))', "out"),
                              (f'sum(rate(ringbound_rooms_writes_total{{{R}}}[$__rate_interval]))', "frames written")],
      unit="ops", x=8)
graph("WebSocket bytes per second", [(f'sum(rate(ringbound_rooms_bytes_in_total{{{R}}}[$__rate_interval]))', "in"),
                                     (f'sum(rate(ringbound_rooms_bytes_out_total{{{R}}}[$__rate_interval]))', "out")],
      unit="Bps", x=16)
graph("Tick time", [(f'histogram_quantile({q}, sum by (le) (rate(ringbound_rooms_tick_seconds_bucket{{{R}}}[$__rate_interval])))', f"p{int(q*100)}")
                    for q in (0.5, 0.99)], unit="s", x=0)
graph("Delivery latency", [(f'histogram_quantile({q}, sum by (le) (rate(ringbound_rooms_delivery_seconds_bucket{{{R}}}[$__rate_interval])))', f"p{int(q*100)}")
                           for q in (0.5, 0.99)], unit="s", x=8)
graph("Drops and disconnects per second",
      [(f'sum by (reason) (rate(ringbound_rooms_drops_total{{{R}}}[$__rate_interval]))', "drop {{reason}}"),
       (f'sum by (reason) (rate(ringbound_rooms_disconnects_total{{{R}}}[$__rate_interval]))', "cut {{reason}}")],
      unit="ops", x=16)
graph("Send queues", [(f'sum(ringbound_rooms_send_queue_bytes{{{R}}})', "queued")], unit="bytes", x=0)
graph("CPU", [(f'rate(ringbound_rooms_process_cpu_seconds_total{{{R}}}[$__rate_interval])', "{{instance}}")],
      unit="percentunit", x=8)
graph("Memory and files", [(f'ringbound_rooms_process_resident_memory_bytes{{{R}}}', "RSS {{instance}}"),
                           (f'ringbound_rooms_process_open_fds{{{R}}}', "fds {{instance}}")], x=16)

row("Account backend")
graph("Requests per second by route", [(f'sum by (route, status) (rate(ringbound_accounts_http_requests_total{{{A}}}[$__rate_interval]))', "{{route}} {{status}}")],
      unit="reqps", x=0)
graph("Request latency p95 by route", [(f'histogram_quantile(0.95, sum by (route, le) (rate(ringbound_accounts_http_request_duration_seconds_bucket{{{A}}}[$__rate_interval])))', "{{route}}")],
      unit="s", x=8)
graph("Logins", [(f'sum(rate(ringbound_accounts_logins_total{{{A}}}[$__rate_interval]))', "ok"),
                 (f'sum(rate(ringbound_accounts_login_failures_total{{{A}}}[$__rate_interval]))', "refused"),
                 (f'sum(rate(ringbound_accounts_rate_limited_total{{{A}}}[$__rate_interval]))', "rate limited")],
      unit="ops", x=16)
graph("Password hashing", [(f'sum(ringbound_accounts_password_hashes_in_flight{{{A}}})', "in flight"),
                           (f'sum(ringbound_accounts_password_hash_slots{{{A}}})', "slots"),
                           (f'sum(rate(ringbound_accounts_hasher_busy_total{{{A}}}[$__rate_interval]))', "turned away/s")], x=0)
graph("Database", [(f'sum(rate(ringbound_accounts_db_commits_total{{{A}}}[$__rate_interval]))', "commits/s"),
                   (f'sum(rate(ringbound_accounts_db_writes_total{{{A}}}[$__rate_interval]))', "writes/s"),
                   (f'min(ringbound_accounts_ready{{{A}}})', "ready")], x=8)
graph("CPU, memory, files", [(f'rate(ringbound_accounts_process_cpu_seconds_total{{{A}}}[$__rate_interval])', "CPU {{instance}}"),
                             (f'ringbound_accounts_process_resident_memory_bytes{{{A}}}', "RSS {{instance}}"),
                             (f'ringbound_accounts_process_open_fds{{{A}}}', "fds {{instance}}")], x=16)


def instance_var(name, metric):
    return {"name": name, "label": name, "type": "query", "datasource": {"type": "prometheus", "uid": "${datasource}"},
            "query": {"query": f"label_values({metric}, instance)", "refId": name},
            "definition": f"label_values({metric}, instance)", "includeAll": True, "multi": True,
            "allValue": ".*", "current": {"text": "All", "value": "$__all"}, "refresh": 2}


dashboard = {
    "title": "Ringbound services", "uid": "ringbound-services", "schemaVersion": 38, "version": 1,
    "editable": True, "tags": ["ringbound"], "time": {"from": "now-6h", "to": "now"}, "refresh": "30s",
    "templating": {"list": [
        {"name": "datasource", "label": "Prometheus", "type": "datasource", "query": "prometheus",
         "current": {}, "hide": 0},
        instance_var("rooms", "ringbound_rooms_build_info"),
        instance_var("accounts", "ringbound_accounts_build_info"),
    ]},
    "annotations": {"list": []},
    "panels": panels,
}
if "--print" in sys.argv:
    json.dump(dashboard, sys.stdout, indent=2)
else:
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ringbound.json"), "w") as f:
        json.dump(dashboard, f, indent=2)
        f.write("\n")
