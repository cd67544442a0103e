#!/usr/bin/env bash
# Prints the program's figures, each against a baseline measured in the
# same run, and writes them to docs/figures.md with the date and commit.
#
#   scripts/bench.sh [ROUNDS]   (default 31 rounds, each program once a round)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-31}
out=docs/figures.md
# Every program of a round runs on the same CPUs (and so does Wine's
# server, started inside): by default the machine's last two.
cpus=${MIROVELA_BENCH_CPUS:-$(($(nproc) - 2)),$(($(nproc) - 1))}
pin=(taskset -c "$cpus")
# Wine's server, when one is left from an earlier command, is not pinned.
scripts/with-wine.sh wineserver -k 2>/dev/null || true
mkdir -p docs build/bench-results
win=${MIROVELA_BENCH_TREE:-build/windows}  # the Windows build tree to measure
bench=$win/bench

# -- size --
exe=dist/mirovela.exe
base_exe=$bench/minimal_window.exe
size=$(stat -c %s "$exe")
base_size=$(stat -c %s "$base_exe")
icon=$(cat $win/resources/icon-*.png $win/resources/icon-group.bin | wc -c)

# -- start-up and memory at rest, under Wine: the program as shipped with
# nothing beside it, Microsoft's loader from its image handing over to the
# test runtime's folder (named by the machine policy that startup_bench
# sets for mirovela-bench.exe, mirovela-order.exe and mirovela-host.exe alone,
# and removes) --
rm -rf "$bench/bench-app"
mkdir -p "$bench/bench-app"
cp "$exe" "$bench/bench-app/mirovela-bench.exe"
# The same program but for its start order (bench/startup/window_first.cpp).
cp "$bench/mirovela_window_first.exe" "$bench/bench-app/mirovela-order.exe"
# The minimal WebView2 host, the fair baseline (bench/startup/minimal_host.cpp).
cp "$bench/minimal_host.exe" "$bench/bench-app/mirovela-host.exe"
# The same, without a policy for its name: Microsoft's loader finds no runtime.
mkdir -p "$bench/bench-alone"
cp "$exe" "$bench/bench-alone/mirovela.exe"
startup=$("${pin[@]}" scripts/with-wine.sh wine "$bench/startup_bench.exe" "$runs" | tr -d '\r' | tail -n 1)
echo "$startup" > build/bench-results/startup.json

# -- bridge round trip and its scaling through the program under Wine,
# against a baseline doing a call's mandatory work (bench/roundtrip). The
# driver runs each program on the first of the CPUs; Wine's server of this
# prefix goes to the last, so that no start lands beside the server in one
# round and apart from it in the next --
rt_rounds=${MIROVELA_BENCH_ROUNDTRIP_ROUNDS:-41}
roundtrip=$("${pin[@]}" scripts/with-wine.sh bash -c '
  for p in $(pgrep -x "wineserver(64)?"); do
    { tr "\0" "\n" < "/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      taskset -pc "$1" "$p" >/dev/null
  done
  wine "$2" "$3" "$4" "$5"' _ "${cpus##*,}" "$bench/roundtrip_bench.exe" "$rt_rounds" \
  "$(echo "$win/wintests/mirovela_noloader.exe" | tr / '\\')" \
  "$(echo "$win/wintests/WebView2Loader.dll" | tr / '\\')" | tr -d '\r' | tail -n 1) || roundtrip=""
echo "$roundtrip" > build/bench-results/roundtrip.json

# -- the loader's entry point: Microsoft's DLL mapped from memory against
# loaded by name (bench/loader) --
ms_dll=$(ls "$win"/wintests/microsoft/WebView2Loader.dll)
loader=$("${pin[@]}" scripts/with-wine.sh bash -c 'wine "$1" "$2" "$(winepath -w "$3")"' _ "$bench/loader_bench.exe" \
  "$runs" "$ms_dll" | tr -d '\r' | tail -n 1) || loader=""
echo "$loader" > build/bench-results/loader.json

# -- bridge, native side --
bridge=""
if [ -x build/native/bench/bridge/bridge_bench ]; then
  bridge=$(taskset -c "${cpus##*,}" build/native/bench/bridge/bridge_bench --benchmark_color=false \
           2>/dev/null | sed -n '/^records per second/,$p') || true
fi

commit=$(git rev-parse --short HEAD)
# The figures belong to the commit only when nothing that makes them differs from it.
if [ -n "$(git status --porcelain --untracked-files=no -- . ':!docs/figures.md')" ]; then
  commit="$commit with uncommitted changes"
fi
python3 - "$size" "$base_size" "$icon" "$runs" "$out" "$commit" "$cpus" <<PY
import json, sys, subprocess, datetime, platform, os, re
size, base, icon, runs, out, commit, cpus = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7]
s = json.load(open("build/bench-results/startup.json"))
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), platform.machine())
load = open("/proc/loadavg").read().split()[:3]
mib = 1024 * 1024
def ms(k): v = s[k]; return f"{v['median']:.1f} ms (p10 {v['p10']:.1f}, p90 {v['p90']:.1f})"
def mb(k): v = s[k]; return f"{v['median']/mib:.2f} MiB (p10 {v['p10']/mib:.2f}, p90 {v['p90']/mib:.2f})"
def ratio(k): v = s[k]; return f"{v['median']:.3f} (p10 {v['p10']:.3f}, p90 {v['p90']:.3f})"
def met(k, target): return "met (p90)" if s[k]['p90'] <= target else ("median met, p90 missed" if s[k]['median'] <= target else "missed")
def diff(k): v = s[k]; return f"{v['median']/mib:+.2f} MiB (p10 {v['p10']/mib:+.2f}, p90 {v['p90']/mib:+.2f})"
try:
  r = json.load(open("build/bench-results/roundtrip.json"))
except ValueError:
  r = None
def us(v): return f"{v['median']:.1f} µs (p10 {v['p10']:.1f}, p90 {v['p90']:.1f})"
def rt(v): return f"{v['median']:.3f} (p10 {v['p10']:.3f}, p90 {v['p90']:.3f})"
try:
  ld = json.load(open("build/bench-results/loader.json"))
except ValueError:
  ld = None
limit = 600 * 1024
rows = [
  ("size of dist/mirovela.exe (Microsoft's loader and the icons included)", f"{size:,} bytes ({size/1024:.1f} KiB), icon images {icon:,} bytes ({100*icon/size:.1f} %)",
   f"minimal window program {base:,} bytes", f"{size/base:.2f}x; {size - base:,} bytes more", "at most 600 KiB (614,400 bytes)",
   "met" if size <= limit else "missed"),
  ("start-up to window shown, over the same program asking for the browser's environment only once its window shows (the order before)", ms("programShownMs"),
   "the program built to ask once its window shows (bench/startup/window_first.cpp), to its window shown: " + ms("windowFirstShownMs"),
   ratio("ratioShownOverWindowFirst"), "at most 1.02", met("ratioShownOverWindowFirst", 1.02)),
  ("start-up to window shown, over the minimal window program", ms("programShownMs"), "minimal window program, its thread a single-threaded COM apartment (CoInitializeEx), to its window shown: " + ms("baselineShownMs"),
   ratio("ratioShown"), "(for reading)", ""),
  ("start-up to the navigation call, over the same program asking once its window shows", ms("programNavigateMs"),
   "the same, to its navigation call: " + ms("windowFirstNavigateMs"), ratio("ratioNavigateOverWindowFirst"), "(for reading: the overlap's gain)", ""),
  ("start-up to the navigation call, through Microsoft's loader mapped from the program's own image (nothing beside it), handing over to the test runtime in a runtime folder named by the machine policy", ms("programNavigateMs"), "the same baseline",
   ratio("ratioNavigate"), "at most 1.05", met("ratioNavigate", 1.05)),
  ("start-up to the navigation call, over the minimal WebView2 host", ms("programNavigateMs"),
   "the minimal WebView2 host, to its navigation call: " + ms("hostNavigateMs"), ratio("ratioNavigateOverHost"), "(for reading: the same mandatory work)", ""),
  ("start-up to the environment call, Microsoft's loader mapped from the program's own image (nothing beside it; until its \"Result:\" line, so the call's own failing search for a runtime is included)",
   ms("embeddedCallMs"), "the same baseline", ratio("ratioEmbeddedCall"), "at most 1.10", met("ratioEmbeddedCall", 1.10)),
  ("peak working set at rest after start-up, over the fair baseline", mb("programPeakWorkingSetBytes"),
   "the minimal WebView2 host (bench/startup/minimal_host.cpp: Microsoft's WebView2Loader.dll loaded by name, led to the same runtime, the same environment, controller and navigation): " + mb("fairBaselinePeakWorkingSetBytes"),
   diff("workingSetOverFairBaselineBytes"), "at most +1.0 MiB", met("workingSetOverFairBaselineBytes", 1.0 * mib)),
  ("peak working set at rest after start-up, over the bare baseline", mb("programPeakWorkingSetBytes"),
   "the minimal window program: " + mb("baselinePeakWorkingSetBytes"),
   diff("workingSetOverBaselineBytes"), "at most +2 MiB", met("workingSetOverBaselineBytes", 2.0 * mib)),
]
def usl(v): return f"{v['median']:.0f} µs (min {v['min']:.0f}, max {v['max']:.0f})"
if ld:
  rows.append(("obtaining the loader's entry point: Microsoft's WebView2Loader.dll mapped from memory",
    f"{usl(ld['mappedUs'])}, a new process each of {ld['runs']} samples (the entry's own failing call then takes {ld['callUs']:.0f} µs by either route)",
    "the same file loaded by name (LoadLibrary, GetProcAddress): " + usl(ld['byNameUs']),
    f"{ld['ratio']:.3f}", "at most 1.5", "met" if ld['ratio'] <= 1.5 else "missed"))
else:
  rows.append(("obtaining the loader's entry point", "not measured (loader_bench failed)", "", "", "at most 1.5", "missed"))
if r:
  rows.append(("bridge round trip through the program under Wine (1 B)",
    f"{us(r['programP50Us'])} per trip: median of {r['rounds']} rounds, each its {r['trips']:,} trips' median",
    "two threads bouncing a PostThreadMessageW message: " + us(r['baselineP50Us']),
    rt(r['ratio']), "at most 1.20", "met (p90)" if r['ratio']['p90'] <= 1.20 else ("median met, p90 missed" if r['ratio']['median'] <= 1.20 else "missed")))
else:
  rows.append(("bridge round trip through the program under Wine", "not measured (roundtrip_bench failed)",
    "", "", "at most 1.20", "missed"))
bridge = """$bridge"""
scaling = []
if bridge.strip():
  def rate(name):
    m = re.search(r"^\s*" + name + r"\s+median\s+(\d+)\s+min\s+(\d+)\s+max\s+(\d+)", bridge, re.M)
    return tuple(int(x) for x in m.groups()) if m else None
  path, parse = rate("path"), rate("parse")
  times = re.search(r"takes ([0-9.]+) times", bridge)
  if "IMPOSSIBLE" in bridge:
    rows.append(("bridge, native side: record in, reply script out, one core",
      "refused: nlohmann::json::accept (a part of parse's work) measured slower than parse in this run, so the machine was measured, not the code",
      "", "", "at least 1,000,000 a second, at most 2 times the parse alone", "not reported"))
  elif path and parse and times:
    t = float(times.group(1))
    rows.append(("bridge, native side: record in, reply script out, one core",
           f"{path[0]:,} a second (min {path[1]:,}, max {path[2]:,})",
           f"nlohmann/json parse of the same record alone: {parse[0]:,} a second (min {parse[1]:,}, max {parse[2]:,})",
           f"{t:.2f} (time of the path over time of the parse)",
           "at least 1,000,000 a second, at most 2 times the parse alone",
           ("met" if path[0] >= 1000000 else "rate missed") + ", " + ("ratio met" if t <= 2 else "ratio missed")))
  pay = re.findall(r"payload\s+(\d+) B\s+path\s+([0-9.]+) us\s+parse\s+([0-9.]+) us\s+ratio ([0-9.]+)", bridge)
  for n, p, q, per in pay:
    scaling.append((f"bridge, native side, payload {int(n):,} B (one text parameter)", f"{float(p):.3f} µs a call", f"parse alone: {float(q):.3f} µs", f"{float(per):.3f}", "", ""))
  if len(pay) == 4 and "IMPOSSIBLE" not in bridge:
    g = (float(pay[3][1]) / float(pay[2][1])) / (1048576 / 102400)
    gq = (float(pay[3][2]) / float(pay[2][2])) / (1048576 / 102400)
    scaling.append(("bridge, native side, growth from 100 KB to 1 MB over the growth of the payload (1.00: exactly linear), against the parse's own growth", f"{g:.3f}", f"parse alone: {gq:.3f}", f"{g/gq:.3f}", "linear within 10 % of the parse's growth (at most 1.10)", "met" if g / gq <= 1.10 else "missed"))
  for n, p, q, per in re.findall(r"in flight\s+(\d+)\s+path\s+([0-9.]+) us\s+parse\s+([0-9.]+) us\s+ratio ([0-9.]+)", bridge):
    scaling.append((f"bridge, native side, {int(n):,} call{'' if int(n) == 1 else 's'} in flight (received before any reply)", f"{float(p):.3f} µs a call", f"parse alone: {float(q):.3f} µs a call", f"{float(per):.3f}", "", ""))
# The scaling through the program under Wine (bench/roundtrip).
wscale = []
if r:
  for p in r['points']:
    if p['kind'] == "payload":
      name = f"payload {p['bytes']:,} B (one text argument), one call at a time"
    else:
      name = f"{p['inFlight']:,} call{'' if p['inFlight'] == 1 else 's'} in flight (sent before any reply), a call's share"
    if 'refused' in p:
      wscale.append((name, "refused: " + p['refused'], "", "not reported", "", ""))
    else:
      wscale.append((name, us(p['programUs']), us(p['baselineUs']), rt(p['ratio']), "", ""))
  # Linear against the baseline: both sides make the same copies of the
  # payload, so growth that the baseline shares is the platform's, not the
  # program's; each side's own growth is given for reading.
  g = r['growth']
  name = "growth from 100 KB to 1 MB over the growth of the payload, the program's over the baseline's (1.00: the same growth)"
  if 'refused' in g:
    wscale.append((name, "refused: " + g['refused'], "", "not reported", "linear within 10 % (at most 1.10)", "not reported"))
  else:
    v = g['ratio']
    wscale.append((name, "the program: " + rt(g['program']) + " (1.00: exactly linear)", "the baseline: " + rt(g['baseline']), rt(v),
      "linear within 10 % (at most 1.10)",
      "met (p90)" if v['p90'] <= 1.10 else ("median met, p90 missed" if v['median'] <= 1.10 else "missed")))
head = "| figure | measured (median, spread) | baseline in the same run | ratio (median of the rounds' ratios, p10, p90) | target | |"
lines = [f"# Figures", "",
  f"Measured {datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')} at commit {commit} on {cpu} ({os.cpu_count()} cores, load {' '.join(load)} at the end), "
  f"Wine {subprocess.run(['wine','--version'],capture_output=True,text=True).stdout.strip()}. Start-up: {runs} rounds after one warm-up round, each round starting "
  f"the baseline, the program, the fair baseline, the program without a runtime and the program asking for the environment once its window shows {s.get('startsPerRound', 1)} times each, "
  f"in an order that turns from one start to the next, all pinned to CPUs {cpus} (taskset); a round's figure for a program is the median of its starts in the round, a ratio is the median of the "
  "rounds' own ratios against the baseline of the same round, with the 10th and 90th percentiles, and a target is met when the 90th percentile meets it. "
  "Regenerate with \`make bench\`, whenever a figure's code changes.", "", head, "|---|---|---|---|---|---|"]
lines += ["| " + " | ".join(r) + " |" for r in rows]
if scaling:
  lines += ["", "### Scaling (bench/bridge)", "", "| figure | measured (median of the repetitions) | baseline in the same run | ratio | target | |", "|---|---|---|---|---|---|"]
  lines += ["| " + " | ".join(r) + " |" for r in scaling]
if r:
  lines += ["", "### Scaling through the program under Wine (bench/roundtrip)", "",
    f"{r['rounds']} rounds after one warm-up round, each starting the program and the baseline once, in an order that turns around every round; "
    "each program on the first of the pinned CPUs and Wine's server on the last. A figure is a side's median call of the round (in flight, the median batch over its count), "
    "a ratio the median of the rounds' own ratios, with the 10th and 90th percentiles. The baseline does a call's mandatory work and nothing of the program: "
    "the record's UTF-16 copied out, converted to UTF-8, parsed with nlohmann/json, a reply of the program's form built, widened and handed back "
    f"({'on one thread, as the test runtime delivers on the UI thread' if r['baselineThreads'] == 1 else 'across two threads'}).", "",
    "| figure | the program (median, p10, p90) | baseline in the same run | ratio (median of the rounds' ratios, p10, p90) | target | |", "|---|---|---|---|---|---|"]
  lines += ["| " + " | ".join(x) + " |" for x in wscale]
if bridge.strip():
  lines += ["", "## Bridge, native side (bench/bridge)", "", "\`\`\`", bridge.strip(), "\`\`\`"]
open(out, "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY

# -- the Linux program, appended to the same page --
# Fewer rounds there: a round of three WebKitGTK programs on two CPUs takes
# about 25 s.
MIROVELA_BENCH_CPUS=$cpus scripts/bench-linux.sh "${MIROVELA_BENCH_LINUX_ROUNDS:-11}"
