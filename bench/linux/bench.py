#!/usr/bin/env python3
"""The Linux program's figures against the minimal GTK and WebKitGTK
program (minimal_webkit), both loading the same page from the HTTPS
stand-in of the end-to-end tests, in the same private namespace.

    bench.py PROGRAM BASELINE FAIR-BASELINE ROUNDS OUT.json

Each round starts the three once each, in turn; each figure is the median
of the rounds' own ratios (or differences), with the 10th and 90th
percentiles. The fair baseline (minimal_webkit_bridge) does a bridge's
mandatory work: an isolated script world, JSON, a reply through the
message.

Start-up: from the start of the process to the page's report of its load
event reaching the stand-in (a failed load never reports, and counts as a
failure). Round trip: the page's batches of calls. Memory: the resident
set of the program's own process, once the page has loaded and the trips
have run.
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'linux'))
import e2e  # noqa: E402  (the namespace, the stand-in and X helpers)

program, baseline, fair, runs, out = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]


def rss(pid):
    for line in open(f'/proc/{pid}/status'):
        if line.startswith('VmRSS:'):
            return int(line.split()[1]) * 1024
    return 0


def one(command, env):
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        e2e.next_report('loaded', timeout=30)
        loaded = (time.monotonic() - start) * 1000
        trips = e2e.next_report('trips', timeout=120)['data']
        time.sleep(0.3)
        memory = rss(process.pid)
        window = e2e.visible_window('Mirovela' if command[0] == program else 'bench')
        e2e.ask_to_close(window)
        process.wait(20)
        return loaded, trips, memory
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    work = e2e.tempfile.mkdtemp(prefix='mirovela-bench-')
    server = e2e.serve(*e2e.prepare_namespace(work))
    xvfb = e2e.start_display()
    e2e.Site.app_page = os.path.join(HERE, 'bench.html')
    env, _ = e2e.desktop(work)
    rounds = []
    failures = 0
    try:
        commands = {'baseline': [baseline, e2e.START], 'program': [program],
                    'fair': [fair, e2e.START]}
        for warm in commands.values():
            one(warm, env)
        for _ in range(runs):
            got = {}
            for name, command in commands.items():
                try:
                    got[name] = one(command, env)
                except SystemExit as e:
                    print(f'{name}: {e}', file=sys.stderr)
                    failures += 1
            if len(got) == len(commands):
                rounds.append(got)
    finally:
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        e2e.shutil.rmtree(work, ignore_errors=True)

    def spread(values):
        v = sorted(values)

        def q(f):
            at = f * (len(v) - 1)
            lo = int(at)
            hi = min(lo + 1, len(v) - 1)
            return v[lo] + (v[hi] - v[lo]) * (at - lo)
        return {'median': q(0.5), 'p10': q(0.1), 'p90': q(0.9), 'min': v[0], 'max': v[-1]}
    if not rounds:
        raise SystemExit('no round had all three programs reach their figures')
    summary = {'runs': len(rounds), 'failedLoads': failures}
    for name in ('program', 'baseline', 'fair'):
        summary[name] = {'startupMs': spread([r[name][0] for r in rounds]),
                         'tripUs': spread([r[name][1]['median'] for r in rounds]),
                         'rssBytes': spread([r[name][2] for r in rounds])}
    summary['startupRatio'] = spread([r['program'][0] / r['baseline'][0] for r in rounds])
    summary['tripRatio'] = spread([r['program'][1]['median'] / r['baseline'][1]['median']
                                   for r in rounds])
    summary['tripRatioFair'] = spread([r['program'][1]['median'] / r['fair'][1]['median']
                                       for r in rounds])
    summary['rssDifferenceBytes'] = spread([r['program'][2] - r['baseline'][2] for r in rounds])
    json.dump(summary, open(out, 'w'), indent=1)
    print(json.dumps(summary, indent=1))


main()
