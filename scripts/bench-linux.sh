#!/usr/bin/env bash
# The Linux program's figures, each against the minimal GTK and WebKitGTK
# program (bench/linux/minimal_webkit) measured in the same run, in the
# end-to-end tests' private namespace; appends them to docs/figures.md
# (which scripts/bench.sh writes first).
#
#   scripts/bench-linux.sh [ROUNDS]   (default 11; MIROVELA_BENCH_LINUX_REPS steps of
#                                      each kind a round, default 4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-11}
reps=${MIROVELA_BENCH_LINUX_REPS:-4}
out=docs/figures.md
mkdir -p docs build/bench-results
cpus=${MIROVELA_BENCH_CPUS:-$(($(nproc) - 2)),$(($(nproc) - 1))}
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
# Every program of a round, and the engine's processes they start, on the same CPUs.
$sudo taskset -c "$cpus" unshare --mount --net --fork python3 bench/linux/bench.py "$root/dist/mirovela" \
  "$root/build/native/bench/linux/minimal_webkit" "$root/build/native/bench/linux/minimal_webkit_bridge" \
  "$runs" build/bench-results/linux.json "$reps" >/dev/null
commit=$(git rev-parse --short HEAD)
if [ -n "$(git status --porcelain --untracked-files=no -- . ':!docs/figures.md')" ]; then
  commit="$commit with uncommitted changes"
fi

python3 - "$out" "$commit" "$cpus" <<'PY'
import datetime, json, sys, subprocess
out, commit, cpus = sys.argv[1], sys.argv[2], sys.argv[3]
s = json.load(open("build/bench-results/linux.json"))
p, b, fb = s["program"], s["bare"], s["fair"]
refused = s["refused"]
mib = 1024 * 1024
webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True).stdout.strip()
def f(v, unit, scale=1, digits=1):
    return f"{v['median']/scale:.{digits}f} {unit} (p10 {v['p10']/scale:.{digits}f}, p90 {v['p90']/scale:.{digits}f})"
def r(v): return f"{v['median']:.3f} (p10 {v['p10']:.3f}, p90 {v['p90']:.3f})"
def met(v, target): return "met (p90)" if v['p90'] <= target else ("median met, p90 missed" if v['median'] <= target else "missed")
def us(v):
    d = 1 if v['median'] >= 100 else 2
    return f(v, "µs", digits=d)
def row(figure, measured, base, ratio, target, status, key=None):
    # A figure the code cannot produce is not reported, and the row says why.
    if key in refused:
        return (figure, "not reported: " + refused[key], "", "", target, "not reported")
    return (figure, measured, base, ratio, target, status)
fair_name = "the fair baseline (bench/linux/minimal_webkit_bridge)"
rows = [
  row("start-up to the start page's load event", f(p["startupMs"], "ms"),
   "minimal GTK+WebKitGTK program loading the same page: " + f(b["startupMs"], "ms"),
   r(s["startupRatio"]), "at most 1.10", met(s["startupRatio"], 1.10) + f"; failed rounds: {s['failedRounds']}"),
  row("bridge round trip from page script (window.openExternal, refused address), over the fair baseline", us(p["tripUs"]) + " per trip",
   "a minimal program with the same isolated script world, JSON reading and reply through the message (bench/linux/minimal_webkit_bridge): " + us(fb["tripUs"]),
   r(s["tripRatioFair"]), "at most 1.05", met(s["tripRatioFair"], 1.05), "tripRatioFair"),
  row("bridge round trip from page script, over the bare baseline", us(p["tripUs"]) + " per trip",
   "the minimal program's bare script message and script run: " + us(b["tripUs"]),
   r(s["tripRatio"]), "(for reading: the bare one does none of the mandatory work)", "", "tripRatio"),
  row("resident memory of the program's own process after the trips", f(p["rssBytes"], "MiB", mib, 2),
   "the minimal program: " + f(b["rssBytes"], "MiB", mib, 2),
   f"{s['rssDifferenceBytes']['median']/mib:+.2f} MiB (p90 {s['rssDifferenceBytes']['p90']/mib:+.2f})", "at most 5 MiB above",
   "met (p90)" if s["rssDifferenceBytes"]["p90"] <= 5 * mib else "missed"),
]
def size(n): return {1: "1 B", 1024: "1 KB", 102400: "100 KB", 1048576: "1 MB"}[n]
for n in (1, 1024, 102400, 1048576):
    v = s["payloadUs"][str(n)]
    exact = f"{n:,} bytes; " if n >= 1024 else ""
    rows.append(row(f"bridge call with one text argument of {size(n)} ({exact}window.openExternal, refused), over the fair baseline",
                    us(v["program"]) + " a call", fair_name + ", the same record: " + us(v["fair"]),
                    r(v["ratio"]), "", "", f"payload {n}"))
g = s["growth"]
def gmet(v): return "met (p90)" if v["p90"] <= 1.10 else ("median met, p90 missed" if v["median"] <= 1.10 else "missed")
rows.append(row("bridge call, growth from 100 KB to 1 MB over the growth of the payload (1.00: exactly linear)",
                "the program: " + r(g["program"]), fair_name + ": " + r(g["fair"]),
                r(g["ratio"]), "linear within 10 % (at most 1.10)",
                f"the program: {gmet(g['program'])}; the fair baseline: {gmet(g['fair'])}", "growth"))
for n in (1, 100, 10000):
    v = s["inflightUs"][str(n)]
    rows.append(row(f"bridge calls in flight: {n:,} started before any is awaited, then all awaited (1-byte argument), time per call, over the fair baseline",
                    us(v["program"]) + " a call", fair_name + ": " + us(v["fair"]),
                    r(v["ratio"]), "", "", f"inflight {n}"))
when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
pc = s["payloadCalls"]
lines = ["", "## The Linux program (dist/mirovela)", "",
  f"Measured {when} at commit {commit}. "
  f"WebKitGTK {webkit} under Xvfb, software rendering, in the end-to-end tests' private namespace "
  f"with the HTTPS stand-in, all pinned to CPUs {cpus} (taskset); {s['runs']} rounds ({s['seconds']} s in all) after one warm-up start of each. "
  f"Each round starts the bare baseline, the program and the fair baseline alone, {s['starts']} times each, in turns whose order flips each time "
  "(and turns each round), each start timed from the start of its process to its page's report of its load event reaching the stand-in, "
  "the round's figure the median of its starts; then it starts the three once more, and, with the three open and "
  "the others idle, the bench drives the pages step by step, and every step is taken "
  f"{s['reps']} times by each program in turn, the order flipped each time (ABBA…): a round's figure for a program is the median of its "
  f"{s['reps']} steps, and a round's ratio the ratio of those medians. A ratio is the median of the rounds' ratios, with the 10th and 90th "
  "percentiles; a target is met when the 90th percentile meets it. A step times, in the page, "
  f"{s['tripCalls']} sequential round trips; or sequential calls with one text argument of 1 B, 1 KB, 100 KB or 1 MB "
  f"({pc['1']}, {pc['1024']}, {pc['102400']} and {pc['1048576']} calls); or 1, 100 or 10,000 calls started before any is awaited, "
  f"then all awaited ({s['inflightReps']['1']} times, {s['inflightReps']['100']} times, once). Memory is read after the round trips. The bench refuses a figure that the code "
  "cannot produce (a part of the work measured slower than the whole in nine rounds of ten, or the program at less than half of "
  "the fair baseline) and says so in its row. Regenerate with `make bench` (scripts/bench-linux.sh).", "",
  "| figure | measured (median, spread) | baseline in the same run | ratio (median of the rounds' ratios, p10, p90) | target | |", "|---|---|---|---|---|---|"]
lines += ["| " + " | ".join(r) + " |" for r in rows]
open(out, "a").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
