#!/usr/bin/env bash
# Starts dist/mirovela.exe under Wine, and beside it the Linux program
# dist/mirovela, on your display ($DISPLAY). Without a display they run on
# a virtual one until the Windows program's window shows (for 30 s at
# most); a screenshot is saved to build/run-screenshot.png with
# ImageMagick's import, both are ended and the last line names the picture.
# On this Linux machine there is no WebView2 runtime, so the Windows
# program shows its notice naming the missing component.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  dist/mirovela &
  exec env MIROVELA_KEEP_DISPLAY=1 scripts/with-wine.sh wine dist/mirovela.exe
fi

shot=build/run-screenshot.png
rm -f "$shot"  # a picture left from an earlier run must not pass for this one
if ! command -v import >/dev/null; then
  echo "run: no display, and no screenshot can be taken: ImageMagick's import is missing (apt-get install imagemagick, or make run, which installs it)" >&2
  exit 1
fi

status=0
scripts/with-wine.sh bash -c '
  shot=$1
  wine dist/mirovela.exe & pid=$!
  dist/mirovela 2>/dev/null & linux=$!
  # The window of our program (Wine names its X windows after the .exe),
  # not the input method one Wine gives every program.
  shown() {
    local id
    for id in $(xwininfo -root -tree | grep "(\"mirovela.exe\" " | grep -v "\"Default IME\"" | awk "{print \$1}"); do
      xwininfo -id "$id" | grep -q IsViewable && return 0
    done
    return 1
  }
  for _ in $(seq 1 60); do
    shown && break
    kill -0 $pid 2>/dev/null || { wait $pid && s=0 || s=$?; echo "run: the program ended (status $s) before its window showed" >&2; exit 1; }
    sleep 0.5
  done
  if shown; then sleep 1; else echo "run: the program'\''s window did not show within 30 s; the screenshot is of the empty screen" >&2; fi
  import -window root "$shot" || { echo "run: import could not take the screenshot" >&2; kill $pid $linux 2>/dev/null; exit 1; }
  kill $pid $linux 2>/dev/null; wineserver -k 2>/dev/null || true' run "$shot" || status=$?

if [ "$status" = 0 ] && [ -s "$shot" ]; then
  echo "screenshot: $shot"
else
  echo "run: no screenshot was saved" >&2
  exit 1
fi
