#!/usr/bin/env python3
"""The Linux program's figures against the minimal GTK and WebKitGTK
program (minimal_webkit), both loading the same page from the HTTPS
stand-in of the end-to-end tests, in the same private namespace.

    bench.py PROGRAM BASELINE RUNS OUT.json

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

program, baseline, runs, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]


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
    results = {'program': [], 'baseline': []}
    failures = 0
    try:
        commands = {'program': [program], 'baseline': [baseline, e2e.START]}
        for warm in commands.values():
            one(warm, env)
        for _ in range(runs):
            for name, command in commands.items():
                try:
                    results[name].append(one(command, env))
                except SystemExit as e:
                    print(f'{name}: {e}', file=sys.stderr)
                    failures += 1
    finally:
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        e2e.shutil.rmtree(work, ignore_errors=True)

    def spread(values):
        return {'median': statistics.median(values), 'min': min(values), 'max': max(values)}
    summary = {'runs': runs, 'failedLoads': failures}
    for name, rows in results.items():
        summary[name] = {'startupMs': spread([r[0] for r in rows]),
                         'tripUs': spread([r[1]['median'] for r in rows]),
                         'rssBytes': spread([r[2] for r in rows])}
    p, b = summary['program'], summary['baseline']
    summary['startupRatio'] = p['startupMs']['median'] / b['startupMs']['median']
    summary['tripRatio'] = p['tripUs']['median'] / b['tripUs']['median']
    summary['rssDifferenceBytes'] = p['rssBytes']['median'] - b['rssBytes']['median']
    json.dump(summary, open(out, 'w'), indent=1)
    print(json.dumps(summary, indent=1))


main()
