#!/usr/bin/env bash
# Starts dist/mirovela.exe under Wine on your display ($DISPLAY). Without a
# display it runs on a virtual one for a few seconds and saves a screenshot
# to build/run-screenshot.png. On this Linux machine there is no WebView2
# runtime, so the program shows its notice naming the missing component.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec env MIROVELA_KEEP_DISPLAY=1 scripts/with-wine.sh wine dist/mirovela.exe
fi
scripts/with-wine.sh bash -c '
  wine dist/mirovela.exe & pid=$!
  sleep 6
  import -window root build/run-screenshot.png 2>/dev/null && echo "screenshot: build/run-screenshot.png"
  kill $pid 2>/dev/null; wineserver -k 2>/dev/null || true'
