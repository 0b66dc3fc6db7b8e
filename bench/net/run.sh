#!/bin/sh
# Before and after in one run: BEFORE names a build tree of the older binaries (ringbound and
# ringbound-rooms), AFTER this tree's. Prints one JSON line per run and the machine's load.
set -e
BEFORE=${BEFORE:?BEFORE=path/to/old/build/release}
AFTER=${AFTER:-build/release}
here=$(dirname "$0")
echo "load: $(cat /proc/loadavg) cores: $(nproc) date: $(date -u +%FT%TZ)"
"$here/full_room.py" --label before --game "$BEFORE/ringbound" --rooms "$BEFORE/ringbound-rooms" "$@"
echo "load: $(cat /proc/loadavg)"
"$here/full_room.py" --label after --game "$AFTER/ringbound" --rooms "$AFTER/ringbound-rooms" "$@"
echo "load: $(cat /proc/loadavg)"
