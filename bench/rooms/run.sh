#!/usr/bin/env bash
# Runs bench_rooms_load the way its committed results were made and writes them beside this
# script: results/rooms.txt (the report, with the machine's load before and after), rooms.csv
# and rooms.png (p99 against players per core). The server gets cores 0-7, the load generator
# the rest (taskset), so the two do not steal each other's cores; as root both also run at a
# raised priority, so a machine busy with builds skews the latencies less.
#   bench/rooms/run.sh [build dir]     (default build/release; `make bench` builds it)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build/release}"
cores=$(nproc)
if [ "$cores" -lt 10 ]; then
  echo "bench/rooms/run.sh wants 10 cores or more (8 for the server, the rest for the load); this machine has $cores" >&2
  exit 1
fi
prio=()
if [ "$(id -u)" = 0 ]; then prio=(nice -n -15); fi
out="$here/results"
mkdir -p "$out"
rm -f "$out/rooms.csv"
{
  echo "# bench_rooms_load, $(nproc) cores; load average before and after"
  uptime
  RINGBOUND_BENCH_CSV="$out/rooms.csv" RINGBOUND_BENCH_SERVER_CPUS="0-7" \
    RINGBOUND_BENCH_CLIENT_THREADS=$((cores - 8)) "${prio[@]}" taskset -c "8-$((cores - 1))" "$build/bench/bench_rooms_load"
  uptime
} 2>&1 | tee "$out/rooms.txt"
/usr/bin/python3 "$here/plot_rooms.py" "$out/rooms.csv" "$out/rooms.png"
