#!/usr/bin/env python3
"""The Linux program's figures against two minimal GTK and WebKitGTK
programs, all three loading the same page from the HTTPS stand-in of the
end-to-end tests, in the same private namespace.

    bench.py PROGRAM BASELINE FAIR-BASELINE ROUNDS OUT.json [REPS]

The bare baseline (minimal_webkit) answers a bare script message with a
script run; the fair baseline (minimal_webkit_bridge) does a bridge's
mandatory work: an isolated script world, JSON reading, a reply through
the message.

Each round first starts each of the three alone, STARTS times, in turns
whose order flips each time (and turns from one round to the next), each
timed from the start of its process to its page's report of its load
event reaching the stand-in; a failed load never reports, and costs the
round. Then it starts the three once more, and with all three open and
idle but the one at work, the bench drives the pages through the stand-in (bench.html
asks /next for each step): every step is done REPS times by each program
in turn, the order flipped each time (ABBA...), so that the programs meet
the same state of the machine. A round's figure for a program is the
median of its REPS steps; a round's ratio is the ratio of those medians.
Each figure of the page is the median of the rounds' own figures (or
ratios, or differences), with the 10th and 90th percentiles.

Steps, each timed by the page over many calls (the engine's clock is
coarse): round trips (sequential calls with a refused address); the same
with one text argument of 1 B, 1 KB, 100 KB and 1 MB (the refused address
padded to that size); and calls in flight,
1, 100 and 10,000 started before any is awaited, then all awaited. Memory:
the resident set of each program's own process after the round trips,
before the larger payloads.

Results that the code cannot produce are refused, with the reason, under
"refused" in OUT.json, and the page then says so instead of a figure.
"""
import json
import os
import queue
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'linux'))
import e2e  # noqa: E402  (the namespace, the stand-in and X helpers)

program, baseline, fair = sys.argv[1], sys.argv[2], sys.argv[3]
rounds_wanted, out = int(sys.argv[4]), sys.argv[5]
REPS = int(sys.argv[6]) if len(sys.argv) > 6 else 4

NAMES = ('bare', 'program', 'fair')
PAYLOADS = (1, 1024, 100 * 1024, 1024 * 1024)
IN_FLIGHT = (1, 100, 10000)
# Calls a step makes: enough that a step takes some tens of milliseconds
# at least, far above the clock's grain.
# The clock's grain is a millisecond.
TRIP_CALLS = 350
PAYLOAD_CALLS = {1: 300, 1024: 300, 100 * 1024: 40, 1024 * 1024: 5}
IN_FLIGHT_REPS = {1: 300, 100: 10, 10000: 1}
STARTS = 3  # timed starts of each program a round, alone
STEP_BOUND = 120  # seconds: the bound of one step, a generous one


class Stand(e2e.Site):
    """The end-to-end tests' stand-in, with the bench's two requests: /report (a
    page's load) and /next (a step's result in, the next step out). It keeps a page's
    connection open, so that a step costs no new TLS connection."""
    protocol_version = 'HTTP/1.1'
    disable_nagle_algorithm = True  # headers and body go out as written, not 40 ms apart
    loaded = queue.Queue()
    steps = {}  # who -> queue of steps for the page of that program
    results = {}  # who -> queue of its results

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = json.loads(self.rfile.read(length) or b'{}')
        path = self.path.split('?')[0]
        if path == '/report':
            Stand.loaded.put(body)
            self.send_response(204)
            self.end_headers()
            return
        who = body.get('who') if isinstance(body, dict) else None
        steps, results = Stand.steps.get(who), Stand.results.get(who)
        if path != '/next' or steps is None:
            self.send_error(404)
            return
        if body.get('result') is not None:
            results.put(body['result'])
        try:
            step = steps.get(timeout=20)  # well within any time-out of the engine's
        except queue.Empty:
            step = {'op': 'wait'}
        answer = json.dumps(step).encode()
        try:
            self.send_response(200)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
        except OSError:
            pass  # the page is gone (its program was closed)


def serve(key, crt):
    server = e2e.http.server.ThreadingHTTPServer(('127.0.0.1', 443), Stand)
    server.daemon_threads = True
    context = e2e.ssl.SSLContext(e2e.ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    e2e.threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def rss(pid):
    for line in open(f'/proc/{pid}/status'):
        if line.startswith('VmRSS:'):
            return int(line.split()[1]) * 1024
    return 0


class Failed(Exception):
    pass


class Running:
    """One program, started and showing the page, driven step by step."""
    number = 0

    def __init__(self, name, command, env):
        self.name = name
        # New queues for each start: a request of a page that is gone holds
        # the old ones, and can take nothing meant for this one.
        Stand.steps[name], Stand.results[name] = queue.Queue(), queue.Queue()
        start = time.monotonic()
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            report = Stand.loaded.get(timeout=30)
        except queue.Empty:
            self.close()
            raise Failed(f'{name}: its page did not report its load within 30 s') from None
        self.startup_ms = (time.monotonic() - start) * 1000
        if report.get('data', {}).get('who') != name:
            self.close()
            raise Failed(f'{name}: the load reported was that of {report.get("data")}')

    def step(self, **step):
        """The step's time in milliseconds, as the page measured it."""
        Running.number += 1
        step['step'] = Running.number
        Stand.steps[self.name].put(step)
        try:
            result = Stand.results[self.name].get(timeout=STEP_BOUND)
        except queue.Empty:
            raise Failed(f'{self.name}: no result of {step} within {STEP_BOUND} s') from None
        if result.get('step') != step['step'] or not isinstance(result.get('ms'), (int, float)):
            raise Failed(f'{self.name}: result {result} for {step}')
        return result['ms']

    def close(self):
        if self.process.poll() is None:
            try:
                windows = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid',
                                          str(self.process.pid)], capture_output=True,
                                         text=True).stdout.split()
                if windows:
                    e2e.ask_to_close(int(windows[0]))
                    self.process.wait(20)
            except (subprocess.TimeoutExpired, OSError, ValueError):
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def alternating(programs, per_call, raw, **step):
    """Each program's per-call times in microseconds, REPS steps each, in turns
    whose order flips each time: the median of each, and all of them in raw."""
    times = {p.name: [] for p in programs}
    for rep in range(REPS):
        for p in (programs if rep % 2 == 0 else programs[::-1]):
            times[p.name].append(p.step(**step) * 1000 / per_call)
    raw.append({'step': step, 'us': times})
    return {name: median(v) for name, v in times.items()}


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def one_round(commands, env, turn):
    order = NAMES[turn % 3:] + NAMES[:turn % 3]
    # Start-up: each program started alone, STARTS times, in turns whose
    # order flips each time; the round's figure is the median of its starts.
    starts = {n: [] for n in NAMES}
    for rep in range(STARTS):
        for name in (order if rep % 2 == 0 else order[::-1]):
            p = Running(name, commands[name], env)
            p.close()
            starts[name].append(p.startup_ms)
    got = {'startupMs': {n: median(v) for n, v in starts.items()}}
    running = {}
    try:
        for name in order:
            running[name] = Running(name, commands[name], env)
        # For reading only: these starts find the others open and idle.
        got['startupWithOthersMs'] = {n: running[n].startup_ms for n in NAMES}
        raw = got['steps'] = []
        # Each process's first calls compile and warm its paths.
        for p in running.values():
            p.step(op='sequential', bytes=0, calls=300)
            if p.name != 'bare':
                for bytes in PAYLOADS:
                    p.step(op='sequential', bytes=bytes, calls=min(20, PAYLOAD_CALLS[bytes]))
                p.step(op='inflight', n=100, reps=2)
        three = [running[n] for n in order]
        got['tripUs'] = alternating(three, TRIP_CALLS, raw, op='sequential', bytes=0, calls=TRIP_CALLS)
        got['rssBytes'] = {n: rss(running[n].process.pid) for n in NAMES}
        running.pop('bare').close()
        two = [running[n] for n in order if n != 'bare']
        got['payloadUs'] = {str(b): alternating(two, PAYLOAD_CALLS[b], raw, op='sequential', bytes=b,
                                                calls=PAYLOAD_CALLS[b]) for b in PAYLOADS}
        got['inflightUs'] = {str(n): alternating(two, n * IN_FLIGHT_REPS[n], raw, op='inflight', n=n,
                                                 reps=IN_FLIGHT_REPS[n]) for n in IN_FLIGHT}
        return got
    finally:
        for p in running.values():
            p.close()


def spread(values):
    v = sorted(values)

    def q(f):
        at = f * (len(v) - 1)
        lo = int(at)
        hi = min(lo + 1, len(v) - 1)
        return v[lo] + (v[hi] - v[lo]) * (at - lo)
    return {'median': q(0.5), 'p10': q(0.1), 'p90': q(0.9), 'min': v[0], 'max': v[-1]}


def summarise(rounds, failures, elapsed):
    s = {'runs': len(rounds), 'failedRounds': failures, 'reps': REPS, 'seconds': round(elapsed),
         'starts': STARTS, 'tripCalls': TRIP_CALLS, 'payloadCalls': PAYLOAD_CALLS, 'inflightReps': IN_FLIGHT_REPS,
         'refused': {}}
    for name in NAMES:
        s[name] = {k: spread([r[k][name] for r in rounds]) for k in ('startupMs', 'tripUs', 'rssBytes')}
    s['startupRatio'] = spread([r['startupMs']['program'] / r['startupMs']['bare'] for r in rounds])
    s['tripRatio'] = spread([r['tripUs']['program'] / r['tripUs']['bare'] for r in rounds])
    s['tripRatioFair'] = spread([r['tripUs']['program'] / r['tripUs']['fair'] for r in rounds])
    s['fairOverBare'] = spread([r['tripUs']['fair'] / r['tripUs']['bare'] for r in rounds])
    s['rssDifferenceBytes'] = spread([r['rssBytes']['program'] - r['rssBytes']['bare'] for r in rounds])
    for kind, keys in (('payloadUs', PAYLOADS), ('inflightUs', IN_FLIGHT)):
        s[kind] = {}
        for k in map(str, keys):
            s[kind][k] = {n: spread([r[kind][k][n] for r in rounds]) for n in ('program', 'fair')}
            s[kind][k]['ratio'] = spread([r[kind][k]['program'] / r[kind][k]['fair'] for r in rounds])
    big, small = str(PAYLOADS[-1]), str(PAYLOADS[-2])
    growth = {n: [r['payloadUs'][big][n] / r['payloadUs'][small][n] / (PAYLOADS[-1] / PAYLOADS[-2])
                  for r in rounds] for n in ('program', 'fair')}
    s['growth'] = {n: spread(g) for n, g in growth.items()}
    s['growth']['ratio'] = spread([p / f for p, f in zip(growth['program'], growth['fair'])])
    refuse(s, rounds)
    return s


def refuse(s, rounds):
    """Marks the figures that the code cannot produce. "Slower than" means so in nine
    rounds of ten at least (the 90th percentile of the rounds' ratios below 1; for the
    two baselines, whose round trips measure within 2 % of each other, below 0.98),
    which noise alone does not do."""
    refused = s['refused']
    if s['fairOverBare']['p90'] < 0.98:
        why = (f"the bare baseline measured slower than the fair one, which does more "
               f"(fair over bare {s['fairOverBare']['median']:.3f}, p90 {s['fairOverBare']['p90']:.3f})")
        refused['tripRatio'] = refused['tripRatioFair'] = why
    for n in ('program', 'fair'):
        for small, big in zip(PAYLOADS, PAYLOADS[1:]):
            g = spread([r['payloadUs'][str(big)][n] / r['payloadUs'][str(small)][n] for r in rounds])
            if g['p90'] < 1:
                side = 'program' if n == 'program' else 'fair baseline'
                why = (f"the {side}'s call with {big:,} bytes measured faster than with {small:,} "
                       f"({g['median']:.3f} times as long, p90 {g['p90']:.3f})")
                for b in (small, big):
                    refused.setdefault(f'payload {b}', why)
                if big == PAYLOADS[-1]:
                    refused.setdefault('growth', why)
    # The program's calls cross the same worlds and processes as the fair
    # baseline's, with the same texts, and read the same record: that part,
    # the engine's, is well over half of the fair baseline's time, so the
    # program cannot take less than half of it.
    for kind, keys, row in (('payloadUs', PAYLOADS, 'payload'), ('inflightUs', IN_FLIGHT, 'inflight')):
        for k in map(str, keys):
            if s[kind][k]['ratio']['p90'] < 0.5:
                refused.setdefault(f'{row} {k}', f"the program measured at less than half of the fair "
                                   f"baseline's time (p90 {s[kind][k]['ratio']['p90']:.3f})")
    if s['tripRatioFair']['p90'] < 0.5:
        refused.setdefault('tripRatioFair', f"the program measured at less than half of the fair "
                           f"baseline's time (p90 {s['tripRatioFair']['p90']:.3f})")


def main():
    began = time.monotonic()
    work = e2e.tempfile.mkdtemp(prefix='mirovela-bench-')
    server = serve(*e2e.prepare_namespace(work))
    xvfb = e2e.start_display()
    e2e.Site.app_page = os.path.join(HERE, 'bench.html')
    env, _ = e2e.desktop(work)
    commands = {'bare': [baseline, e2e.START], 'program': [program], 'fair': [fair, e2e.START]}
    rounds = []
    failures = 0
    try:
        for name in NAMES:  # one start of each first, to warm what a start reads
            Running(name, commands[name], env).close()
        for turn in range(rounds_wanted):
            try:
                rounds.append(one_round(commands, env, turn))
            except Failed as e:
                print(f'round {turn + 1}: {e}', file=sys.stderr)
                failures += 1
            print(f'round {turn + 1} of {rounds_wanted} at {time.monotonic() - began:.0f} s',
                  file=sys.stderr)
    finally:
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        e2e.shutil.rmtree(work, ignore_errors=True)
    if not rounds:
        raise SystemExit('no round had all three programs reach their figures')
    summary = summarise(rounds, failures, time.monotonic() - began)
    summary['rounds'] = rounds
    json.dump(summary, open(out, 'w'), indent=1)
    print(json.dumps({k: v for k, v in summary.items() if k != 'rounds'}, indent=1))


main()
