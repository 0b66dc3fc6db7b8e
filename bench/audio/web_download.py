#!/usr/bin/env python3
# The web download with and without the game's sounds: every file the page fetches to reach the
# lobby, compressed as served (brotli, as web/tools/assemble makes them), and the same with the
# sounds' bytes cut out of the content package before it is compressed. Run after `make web`:
#   python3 bench/audio/web_download.py [build/web]
import os
import re
import subprocess
import sys

root = sys.argv[1] if len(sys.argv) > 1 else 'build/web'


def br(data):
    return len(subprocess.run(['brotli', '-c', '-q', '11'], input=data, stdout=subprocess.PIPE, check=True).stdout)


files = ['index.html', 'config.js', 'page.js', 'prefs.js', 'ringbound.js', 'ringbound-data.js', 'ringbound.wasm', 'ringbound.data']
served = {f: os.path.getsize(os.path.join(root, f + '.br')) for f in files if os.path.exists(os.path.join(root, f + '.br'))}
total = sum(served.values())

meta = open(os.path.join(root, 'ringbound-data.js')).read()
data = open(os.path.join(root, 'ringbound.data'), 'rb').read()
spans = [(int(a), int(b), n) for n, a, b in re.findall(r'"filename": *"(/content/sounds/[^"]*)", *"start": *(\d+), *"end": *(\d+)', meta)]
without = bytearray()
last = 0
for a, b, _ in sorted(spans):
    without += data[last:a]
    last = b
without += data[last:]
data_br, data_without_br = br(data), br(bytes(without))
sounds_raw = sum(b - a for a, b, _ in spans)
print(f'== web download to the lobby, compressed as served ({root})')
for f, n in sorted(served.items(), key=lambda kv: -kv[1]):
    print(f'  {f:22} {n / 1024:8.1f} KB')
print(f'  total with the sounds     {total:8d} bytes = {total / 1e6:.3f} MB (goal <= 1.0 MB)')
print(f'  total without the sounds  {total - data_br + data_without_br:8d} bytes')
print(f'  the sounds: {len(spans)} files, {sounds_raw} bytes packed, {data_br - data_without_br} bytes of the compressed '
      f'download (goal <= 150 KB)')
