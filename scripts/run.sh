#!/usr/bin/env bash
# Starts dist/mirovela.exe under Wine and, beside it, the Linux program
# dist/mirovela on your display ($DISPLAY). Without a display they run on a
# virtual one for a few seconds and a screenshot goes to
# build/run-screenshot.png. On this Linux machine there is no WebView2
# runtime, so the program shows its notice naming the missing component.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  dist/mirovela &
  exec env MIROVELA_KEEP_DISPLAY=1 scripts/with-wine.sh wine dist/mirovela.exe
fi
scripts/with-wine.sh bash -c '
  wine dist/mirovela.exe & pid=$!
  dist/mirovela 2>/dev/null & linux=$!
  sleep 6
  import -window root build/run-screenshot.png 2>/dev/null && echo "screenshot: build/run-screenshot.png"
  kill $pid $linux 2>/dev/null; wineserver -k 2>/dev/null || true'
