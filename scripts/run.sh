#!/usr/bin/env bash
# Starts dist/mirovela.exe under Wine, and beside it the Linux program
# dist/mirovela, on your display ($DISPLAY). Without a display they run on
# a virtual one, one after the other, each until its window shows (for
# 30 s at most): a picture of each window is saved with ImageMagick's
# import, build/run-screenshot-windows.png and build/run-screenshot-linux.png,
# and the last two lines name them.
# On this Linux machine there is no WebView2 runtime, so the Windows
# program shows its notice naming the missing component.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  dist/mirovela &
  exec env MIROVELA_KEEP_DISPLAY=1 scripts/with-wine.sh wine dist/mirovela.exe
fi

windows_shot=build/run-screenshot-windows.png
linux_shot=build/run-screenshot-linux.png
# Pictures left from an earlier run must not pass for this one.
rm -f build/run-screenshot.png "$windows_shot" "$linux_shot"
if ! command -v import >/dev/null; then
  echo "run: no display, and no screenshot can be taken: ImageMagick's import is missing (apt-get install imagemagick, or make run, which installs it)" >&2
  exit 1
fi

# One program at a time, each pictured alone: on a screen without a
# window manager, one window would cover the other.
status=0
scripts/with-wine.sh bash -c '
  # The viewable X window whose line in the tree matches $1: Wine names a
  # program'\''s X windows after its .exe (leaving out the input method one
  # that it gives every program), GTK the Linux program'\''s by its class.
  viewable() {
    local id
    for id in $(xwininfo -root -tree | grep -F "$1" | grep -v "\"Default IME\"" | awk "{print \$1}"); do
      xwininfo -id "$id" | grep -q IsViewable && { echo "$id"; return 0; }
    done
    return 1
  }
  # Waits (30 s at most) for the window of program $2 (process $3) and
  # saves a picture of it to $4; without the window, of the whole screen.
  picture() {
    local pattern=$1 what=$2 pid=$3 shot=$4 id= s
    for _ in $(seq 1 60); do
      id=$(viewable "$pattern") && break
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" && s=0 || s=$?
        echo "run: $what ended (status $s) before its window showed" >&2
        return 1
      fi
      sleep 0.5
    done
    if [ -n "$id" ]; then
      sleep 2  # its first paint
    else
      echo "run: the window of $what did not show within 30 s; the picture is of the empty screen" >&2
    fi
    import -window "${id:-root}" "$shot" || { echo "run: import could not picture $what" >&2; return 1; }
  }
  status=0
  wine dist/mirovela.exe & pid=$!
  picture "(\"mirovela.exe\" " "the Windows program" $pid "$1" || status=1
  kill $pid 2>/dev/null; wineserver -k 2>/dev/null || true
  dist/mirovela 2>/dev/null & pid=$!
  picture "(\"mirovela\" \"Mirovela\")" "the Linux program" $pid "$2" || status=1
  kill $pid 2>/dev/null
  exit $status' run "$windows_shot" "$linux_shot" || status=$?

if [ "$status" = 0 ] && [ -s "$windows_shot" ] && [ -s "$linux_shot" ]; then
  echo "screenshot: $windows_shot (the Windows program)"
  echo "screenshot: $linux_shot (the Linux program)"
else
  echo "run: the screenshots were not both saved" >&2
  exit 1
fi
