#!/usr/bin/python3
"""Draws bench_rooms_load's CSV: p99 relay latency against players per core, one curve per
server and mode, so the knee of each curve shows at a glance.

    plot_rooms.py results/rooms.csv results/rooms.png
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else "results/rooms.csv"
    out = sys.argv[2] if len(sys.argv) > 2 else src.rsplit(".", 1)[0] + ".png"
    curves = defaultdict(list)
    with open(src) as f:
        for row in csv.DictReader(f):
            if row["server"].endswith("-scale"):
                continue  # the thread-scaling rows are a table, not a curve
            curves[row["server"]].append((float(row["players_per_core"]), float(row["p99_ms"]), int(row["players"])))
    fig, ax = plt.subplots(figsize=(9, 5.5))
    for name, points in sorted(curves.items()):
        points.sort(key=lambda p: p[2])  # in the order the load grew
        style = "--" if "tick" in name else "-"
        ax.plot([p[0] for p in points], [p[1] for p in points], style, marker="o", label=name)
    ax.axhline(5, color="grey", linewidth=0.8, linestyle=":")
    ax.axhline(40, color="grey", linewidth=0.8, linestyle=":")
    ax.text(ax.get_xlim()[0], 5, " 5 ms: immediate limit", va="bottom", fontsize=8, color="grey")
    ax.text(ax.get_xlim()[0], 40, " 40 ms: tick limit", va="bottom", fontsize=8, color="grey")
    ax.set_yscale("log")
    ax.set_xlabel("players per core (players / server cores used)")
    ax.set_ylabel("p99 relay latency, ms (log)")
    ax.set_title("Room relay: 8-player rooms, 10 states/s per player, one server thread")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, dpi=110)
    print(out)


if __name__ == "__main__":
    main()
