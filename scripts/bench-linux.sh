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
cpus=${MIROVELA_BENCH_CPUS:-$(($(nproc) - 2)),$(($(nproc) - 1))}
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
# Every program of a round, and the engine's processes they start, on the same CPUs.
$sudo taskset -c "$cpus" unshare --mount --net --fork python3 bench/linux/bench.py "$root/dist/mirovela" \
  "$root/build/native/bench/linux/minimal_webkit" "$root/build/native/bench/linux/minimal_webkit_bridge" \
  "$runs" build/bench-results/linux.json >/dev/null
commit=$(git rev-parse --short HEAD)
if [ -n "$(git status --porcelain --untracked-files=no -- . ':!docs/figures.md')" ]; then
  commit="$commit with uncommitted changes"
fi

python3 - "$out" "$commit" "$cpus" <<'PY'
import datetime, json, sys, subprocess
out, commit, cpus = sys.argv[1], sys.argv[2], sys.argv[3]
s = json.load(open("build/bench-results/linux.json"))
p, b, fb = s["program"], s["baseline"], s["fair"]
mib = 1024 * 1024
webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True).stdout.strip()
def f(v, unit, scale=1, digits=1):
    return f"{v['median']/scale:.{digits}f} {unit} (p10 {v['p10']/scale:.{digits}f}, p90 {v['p90']/scale:.{digits}f})"
def r(v): return f"{v['median']:.3f} (p10 {v['p10']:.3f}, p90 {v['p90']:.3f})"
def met(v, target): return "met (p90)" if v['p90'] <= target else ("median met, p90 missed" if v['median'] <= target else "missed")
rows = [
  ("start-up to the start page's load event", f(p["startupMs"], "ms"),
   "minimal GTK+WebKitGTK program loading the same page: " + f(b["startupMs"], "ms"),
   r(s["startupRatio"]), "at most 1.10", met(s["startupRatio"], 1.10) + f"; failed loads: {s['failedLoads']}"),
  ("bridge round trip from page script (window.openExternal, refused address), over the fair baseline", f(p["tripUs"], "µs") + " per trip",
   "a minimal program with the same isolated script world, JSON reading and reply through the message (bench/linux/minimal_webkit_bridge): " + f(fb["tripUs"], "µs"),
   r(s["tripRatioFair"]), "at most 1.05", met(s["tripRatioFair"], 1.05)),
  ("bridge round trip from page script, over the bare baseline", f(p["tripUs"], "µs") + " per trip",
   "the minimal program's bare script message and script run: " + f(b["tripUs"], "µs"),
   r(s["tripRatio"]), "(for reading: the bare one does none of the mandatory work)", ""),
  ("resident memory of the program's own process after the trips", f(p["rssBytes"], "MiB", mib, 2),
   "the minimal program: " + f(b["rssBytes"], "MiB", mib, 2),
   f"{s['rssDifferenceBytes']['median']/mib:+.2f} MiB (p90 {s['rssDifferenceBytes']['p90']/mib:+.2f})", "at most 5 MiB above",
   "met (p90)" if s["rssDifferenceBytes"]["p90"] <= 5 * mib else "missed"),
]
when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
lines = ["", "## The Linux program (dist/mirovela)", "",
  f"Measured {when} at commit {commit}. "
  f"WebKitGTK {webkit} under Xvfb, software rendering, in the end-to-end tests' private namespace "
  f"with the HTTPS stand-in; {s['runs']} rounds after one warm-up start of each, each round starting the bare baseline, the program and "
  f"the fair baseline once each, all pinned to CPUs {cpus} (taskset). A ratio is the median of the rounds' own ratios, with the 10th and 90th "
  "percentiles; a target is met when the 90th percentile meets it. "
  "Start-up is timed from the start of the process to the page's report of its load event "
  "reaching the stand-in; a round trip is the median of 11 batches of 1,000 sequential calls, each "
  "batch's time divided by its calls. The bridge's scaling with the payload and the calls in flight "
  "through the Linux program is not measured yet. Regenerate with `make bench` (scripts/bench-linux.sh).", "",
  "| figure | measured (median, spread) | baseline in the same run | ratio (median of the rounds' ratios, p10, p90) | target | |", "|---|---|---|---|---|---|"]
lines += ["| " + " | ".join(r) + " |" for r in rows]
open(out, "a").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
