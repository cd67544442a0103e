#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine prefix made for this run and
# removed after it, so that what an installer writes (files, the registry,
# the list of installed products) neither meets nor outlives other tests.
#
#   run_in_fresh_prefix.sh PARENT_DIR TIMEOUT_SECONDS PROGRAM.exe [ARGS...]
#
# Needs an X display ($DISPLAY), as scripts/with-wine.sh provides.
set -euo pipefail
parent=$1 limit=$2
shift 2
[ -n "${DISPLAY:-}" ] || { echo "run_in_fresh_prefix: no X display (run through scripts/with-wine.sh)" >&2; exit 1; }
mkdir -p "$parent"
# A run that was killed outright left its prefix behind: no run lasts this long.
find "$parent" -maxdepth 1 -name 'prefix.*' -mmin +30 -exec rm -rf {} + 2>/dev/null || true
prefix=$(mktemp -d "$parent/prefix.XXXXXX")
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
timeout 120 wineboot --init >/dev/null 2>&1 </dev/null || true
timeout 60 wineserver -w || true
# The prefix's background processes start here, holding /dev/null rather
# than the test runner's pipe.
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
timeout --kill-after=10 "$limit" wine "$@"
