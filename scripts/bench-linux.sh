#!/usr/bin/env bash
# The Linux program's figures, each against the minimal GTK and WebKitGTK
# program (bench/linux/minimal_webkit) measured in the same run, in the
# end-to-end tests' private namespace; appends them to docs/figures.md
# (which scripts/bench.sh writes first).
#
#   scripts/bench-linux.sh [RUNS]     (default 15 start-ups of each program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-15}
out=docs/figures.md
mkdir -p docs build/bench-results
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
$sudo unshare --mount --net --fork python3 bench/linux/bench.py "$root/dist/mirovela" \
  "$root/build/native/bench/linux/minimal_webkit" "$runs" build/bench-results/linux.json >/dev/null

python3 - "$out" <<'PY'
import datetime, json, sys, subprocess
out = sys.argv[1]
s = json.load(open("build/bench-results/linux.json"))
p, b = s["program"], s["baseline"]
mib = 1024 * 1024
webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True).stdout.strip()
def f(v, unit, scale=1, digits=1):
    return f"{v['median']/scale:.{digits}f} {unit} (min {v['min']/scale:.{digits}f}, max {v['max']/scale:.{digits}f})"
rows = [
  ("start-up to the start page's load event", f(p["startupMs"], "ms"),
   "minimal GTK+WebKitGTK program loading the same page: " + f(b["startupMs"], "ms"),
   f"{s['startupRatio']:.3f}", "at most 1.10",
   ("met" if s["startupRatio"] <= 1.10 else "missed") + f"; failed loads: {s['failedLoads']}"),
  ("bridge round trip from page script (window.openExternal, refused address)", f(p["tripUs"], "µs") + " per trip",
   "the minimal program's bare script message and script run: " + f(b["tripUs"], "µs"),
   f"{s['tripRatio']:.3f}", "at most 1.20", "met" if s["tripRatio"] <= 1.20 else "missed"),
  ("resident memory of the program's own process after the trips", f(p["rssBytes"], "MiB", mib, 2),
   "the minimal program: " + f(b["rssBytes"], "MiB", mib, 2),
   f"{s['rssDifferenceBytes']/mib:+.2f} MiB", "at most 5 MiB above",
   "met" if s["rssDifferenceBytes"] <= 5 * mib else "missed"),
]
when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
lines = ["", "## The Linux program (dist/mirovela)", "",
  f"Measured {when} at commit {commit}. "
  f"WebKitGTK {webkit} under Xvfb, software rendering, in the end-to-end tests' private namespace "
  f"with the HTTPS stand-in; {s['runs']} start-ups of each program, alternating, after one warm-up start "
  "of each. Start-up is timed from the start of the process to the page's report of its load event "
  "reaching the stand-in; a round trip is the median of 11 batches of 1,000 sequential calls, each "
  "batch's time divided by its calls. Regenerate with `make bench` (scripts/bench-linux.sh).", "",
  "| figure | measured (median, spread) | baseline in the same run | ratio | target | |", "|---|---|---|---|---|---|"]
lines += ["| " + " | ".join(r) + " |" for r in rows]
open(out, "a").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
