#!/usr/bin/env bash
# Prints the program's figures, each against a baseline measured in the
# same run, and writes them to docs/figures.md with the date and commit.
#
#   scripts/bench.sh [RUNS]     (default 15 start-ups of each program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-15}
out=docs/figures.md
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
# sets for mirovela-bench.exe alone, and removes) --
rm -rf "$bench/bench-app"
mkdir -p "$bench/bench-app"
cp "$exe" "$bench/bench-app/mirovela-bench.exe"
# The same, without a policy for its name: Microsoft's loader finds no runtime.
mkdir -p "$bench/bench-alone"
cp "$exe" "$bench/bench-alone/mirovela.exe"
startup=$(scripts/with-wine.sh wine "$bench/startup_bench.exe" "$runs" | tr -d '\r' | tail -n 1)
echo "$startup" > build/bench-results/startup.json

# -- bridge round trip through the program under Wine, against a bare
# two-thread PostThreadMessageW ping-pong (bench/roundtrip) --
rt_runs=5 rt_trips=2000 rt_warmup=200
roundtrip=$(scripts/with-wine.sh wine "$bench/roundtrip_bench.exe" $rt_runs $rt_trips $rt_warmup \
  "$(echo "$win/wintests/mirovela_noloader.exe" | tr / '\\')" \
  "$(echo "$win/wintests/WebView2Loader.dll" | tr / '\\')" | tr -d '\r' | tail -n 1) || roundtrip=""
echo "$roundtrip" > build/bench-results/roundtrip.json

# -- the loader's entry point: Microsoft's DLL mapped from memory against
# loaded by name (bench/loader) --
ms_dll=$(ls "$win"/wintests/microsoft/WebView2Loader.dll)
loader=$(scripts/with-wine.sh bash -c 'wine "$1" "$2" "$(winepath -w "$3")"' _ "$bench/loader_bench.exe" \
  "$runs" "$ms_dll" | tr -d '\r' | tail -n 1) || loader=""
echo "$loader" > build/bench-results/loader.json

# -- bridge, native side --
bridge=""
if [ -x build/native/bench/bridge/bridge_bench ]; then
  bridge=$(build/native/bench/bridge/bridge_bench --benchmark_color=false 2>/dev/null |
           sed -n '/^records per second/,$p')
fi

python3 - "$size" "$base_size" "$icon" "$runs" "$out" <<PY
import json, sys, subprocess, datetime, platform, os
size, base, icon, runs, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
s = json.load(open("build/bench-results/startup.json"))
commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), platform.machine())
mib = 1024 * 1024
def ms(k): v = s[k]; return f"{v['median']:.1f} ms (min {v['min']:.1f}, max {v['max']:.1f})"
def mb(k): v = s[k]; return f"{v['median']/mib:.2f} MiB (min {v['min']/mib:.2f}, max {v['max']/mib:.2f})"
try:
  r = json.load(open("build/bench-results/roundtrip.json"))
except ValueError:
  r = None
def us(v): return f"{v['median']:.1f} µs (min {v['min']:.1f}, max {v['max']:.1f})"
try:
  ld = json.load(open("build/bench-results/loader.json"))
except ValueError:
  ld = None
embedded_note = ""
if ld:
  less = (s['embeddedCallMs']['median'] - ld['callUs'] / 1000) / s['baselineShownMs']['median']
  embedded_note = f"; {less:.3f} without the call's own {ld['callUs'] / 1000:.2f} ms (bench/loader)"
rows = [
  ("size of dist/mirovela.exe", f"{size:,} bytes ({size/mib:.3f} MiB), icon images {icon:,} bytes ({100*icon/size:.1f} %)",
   f"minimal window program {base:,} bytes", f"{size/base:.2f}x; {size - base:,} bytes more", "at most 1 MiB in all",
   "met" if size <= mib else "missed"),
  ("start-up to window shown", ms("programShownMs"), "minimal window program, its thread a single-threaded COM apartment (CoInitializeEx), to its window shown: " + ms("baselineShownMs"),
   f"{s['ratioShown']:.3f}", "at most 1.10", "met" if s['ratioShown'] <= 1.10 else "missed"),
  ("start-up to the navigation call, through Microsoft's loader mapped from the program's own image (nothing beside it), handing over to the test runtime in a runtime folder named by the machine policy", ms("programNavigateMs"), "the same baseline",
   f"{s['ratioNavigate']:.3f}", "at most 1.10", "met" if s['ratioNavigate'] <= 1.10 else "missed"),
  ("start-up to the environment call, Microsoft's loader mapped from the program's own image (nothing beside it; until its \"Result:\" line, so the call's own failing search for a runtime is included)",
   ms("embeddedCallMs"), "the same baseline",
   f"{s['ratioEmbeddedCall']:.3f}" + embedded_note, "at most 1.10", "met" if s['ratioEmbeddedCall'] <= 1.10 else "missed"),
  ("peak working set at rest after start-up", mb("programPeakWorkingSetBytes"), "minimal window program: " + mb("baselinePeakWorkingSetBytes"),
   f"{(s['programPeakWorkingSetBytes']['median']-s['baselinePeakWorkingSetBytes']['median'])/mib:+.2f} MiB", "at most 2 MiB above", 
   "met" if s['programPeakWorkingSetBytes']['median']-s['baselinePeakWorkingSetBytes']['median'] <= 2*mib else "missed"),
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
  rows.append(("bridge round trip through the program under Wine",
    f"{us(r['programP50Us'])} per trip: median of {r['runs']} runs of {r['trips']:,} trips, each run's trip median",
    "two threads bouncing a PostThreadMessageW message: " + us(r['baselineP50Us']),
    f"{r['ratio']:.3f}", "at most 1.20", "met" if r['ratio'] <= 1.20 else "missed"))
else:
  rows.append(("bridge round trip through the program under Wine", "not measured (roundtrip_bench failed)",
    "", "", "at most 1.20", "missed"))
lines = [f"# Figures", "",
  f"Measured {datetime.date.today().isoformat()} at commit {commit} on {cpu} ({os.cpu_count()} cores), "
  f"Wine {subprocess.run(['wine','--version'],capture_output=True,text=True).stdout.strip()}, {runs} start-ups of each program, "
  "alternating, after one warm-up start of each. Regenerate with \`make bench\`.", "",
  "| figure | measured (median, spread) | baseline in the same run | ratio | target | |", "|---|---|---|---|---|---|"]
lines += ["| " + " | ".join(r) + " |" for r in rows]
bridge = """$bridge"""
if bridge.strip():
  import re
  def rate(name):
    m = re.search(r"^\s*" + name + r"\s+median\s+(\d+)\s+min\s+(\d+)\s+max\s+(\d+)", bridge, re.M)
    return tuple(int(x) for x in m.groups()) if m else None
  path, parse = rate("path"), rate("parse")
  ratio = re.search(r"takes ([0-9.]+) times", bridge)
  if path and parse and ratio:
    times = float(ratio.group(1))
    row = ("bridge, native side: record in, reply script out, one core",
           f"{path[0]:,} a second (min {path[1]:,}, max {path[2]:,})",
           f"nlohmann/json parse of the same record alone: {parse[0]:,} a second (min {parse[1]:,}, max {parse[2]:,})",
           f"{times:.2f} (time of the path over time of the parse)",
           "at least 1,000,000 a second, at most 2 times the parse alone",
           ("met" if path[0] >= 1000000 else "rate missed") + ", " + ("ratio met" if times <= 2 else "ratio missed"))
    header_end = lines.index("|---|---|---|---|---|---|") + 1
    lines.insert(header_end + len(rows), "| " + " | ".join(row) + " |")
  lines += ["", "## Bridge, native side (bench/bridge)", "", "\`\`\`", bridge.strip(), "\`\`\`"]
open(out, "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY

# -- the Linux program, appended to the same page --
scripts/bench-linux.sh "$runs"
