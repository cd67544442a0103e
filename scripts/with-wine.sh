#!/usr/bin/env bash
# Runs a command with a Wine prefix of the project's own and an X display.
#
#   scripts/with-wine.sh COMMAND...
#
# Uses $DISPLAY when it names a live display; otherwise starts Xvfb with a
# 1920x1080 screen (the geometry the window tests expect) for the length of
# the command. The prefix lives in build/wine (or $MIROVELA_WINEPREFIX) and
# is made on first use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${MIROVELA_WINEPREFIX:-$root/build/wine}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Gecko or Mono prompts, and a crash fails at once instead of waiting
# in the debugger.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}

xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    # Wine's processes of this run belong to this display: end them with it.
    wineserver -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if [ -z "${MIROVELA_KEEP_DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # A display number of our own, so parallel runs do not share one.
  for n in $(seq 90 140); do
    [ -e "/tmp/.X${n}-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    xdpyinfo >/dev/null 2>&1 && break
    kill "$xvfb_pid" 2>/dev/null || true; xvfb_pid=
  done
  [ -n "$xvfb_pid" ] || { echo "with-wine: could not start Xvfb" >&2; exit 1; }
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  echo "with-wine: making the Wine prefix in $WINEPREFIX (once)" >&2
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi

# Wine's own background processes (services, explorer) start with the
# first program and inherit its output; started here, they hold /dev/null
# instead of a test's pipe, which a test runner would wait on. The server
# stays up meanwhile so that they are not restarted between programs.
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true

"$@"
