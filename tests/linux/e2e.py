#!/usr/bin/env python3
"""The Linux program as shipped, end to end in the real engine.

Runs inside a private mount and network namespace (see run.sh): the
stand-in for the web application answers as https://www.mirovela.fr/ on
the loopback, a hosts file and a test certificate authority are bound over
the system's for this namespace alone, and the desktop's handler for web
and mail addresses is a recorder. Nothing outside the namespace changes.

    e2e.py PROGRAM
"""
import ctypes
import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
START = 'https://www.mirovela.fr/webe/index.php'
CA_BUNDLE = '/etc/ssl/certs/ca-certificates.crt'  # the file GnuTLS reads
ENGINE_DIR = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1'
# The bound of every wait for something the program or its page does: it
# holds on a loaded two-core machine, where a page's report has been seen
# to take more than 30 s. A wait ends as soon as its event comes; only a
# missing event costs the whole bound. MIROVELA_E2E_BOUND shortens it (for
# instance to see a planted fault turn a check red sooner).
BOUND = float(os.environ.get('MIROVELA_E2E_BOUND', 240))
passed = []
failures = []
reports = queue.Queue()


class Missing(Exception):
    """Something a check waited for did not come within its bound."""


def check(what, got, want):
    ok = got == want
    print(('ok   ' if ok else 'FAIL ') + what + ('' if ok else f': got {got!r}, want {want!r}'),
          flush=True)
    (passed if ok else failures).append(what)


def fail(what, why):
    print(f'FAIL {what}: {why}', flush=True)
    failures.append(what)


def wait_until(what, condition, timeout=None):
    """condition()'s first true value, polled until timeout (default BOUND); Missing
    naming what was waited for when there is none by then."""
    timeout = BOUND if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Missing(f'waited {timeout:.0f} s for {what}')
        time.sleep(0.1)


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


# ---- the namespace: loopback, names, trust ----

def prepare_namespace(work):
    run('ip', 'link', 'set', 'lo', 'up')
    # Name lookups ask for addresses only of families the machine has
    # beyond the loopback's own: give it one more.
    run('ip', 'addr', 'add', '10.213.0.1/32', 'dev', 'lo')
    run('mount', '--make-rprivate', '/')
    hosts = os.path.join(work, 'hosts')
    with open(hosts, 'w') as f:
        f.write('127.0.0.1 localhost www.mirovela.fr app.mirovela.fr foreign.example\n')
    run('mount', '--bind', hosts, '/etc/hosts')

    ca_key, ca_crt = os.path.join(work, 'ca.key'), os.path.join(work, 'ca.crt')
    key, csr, crt = (os.path.join(work, n) for n in ('site.key', 'site.csr', 'site.crt'))
    run('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj',
        '/CN=Mirovela test CA', '-keyout', ca_key, '-out', ca_crt)
    run('openssl', 'req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=www.mirovela.fr',
        '-keyout', key, '-out', csr)
    ext = os.path.join(work, 'ext.cnf')
    with open(ext, 'w') as f:
        f.write('subjectAltName=DNS:www.mirovela.fr,DNS:app.mirovela.fr,DNS:foreign.example\n'
                'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n')
    run('openssl', 'x509', '-req', '-in', csr, '-CA', ca_crt, '-CAkey', ca_key,
        '-CAcreateserial', '-days', '2', '-extfile', ext, '-out', crt)
    bundle = os.path.join(work, 'ca-bundle.crt')
    with open(bundle, 'w') as f:
        f.write(open(CA_BUNDLE).read() if os.path.exists(CA_BUNDLE) else '')
        f.write(open(ca_crt).read())
    run('mount', '--bind', bundle, CA_BUNDLE)
    return key, crt


# ---- the stand-in for the web application ----

class Site(http.server.BaseHTTPRequestHandler):
    redirect_start = None  # an address to send the start page's requests to
    app_page = os.path.join(HERE, 'site', 'app.html')  # what the application's addresses serve

    def log_message(self, *args):
        pass

    def do_GET(self):
        host = (self.headers.get('Host') or '').split(':')[0]
        path = self.path.split('?')[0]
        if (host, path) in Site.redirects:
            self.send_response(302)
            self.send_header('Location', Site.redirects[(host, path)])
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if (host, path) in Site.slow:
            # Answered long after the page has gone elsewhere, if ever.
            time.sleep(Site.slow[(host, path)])
            try:
                self.send_error(404)
            except OSError:
                pass
            return
        if (host, path) in Site.stalled:
            self.send_stalled(Site.stalled[(host, path)])
            return
        if (host, path) in Site.cut:
            self.send_cut(*Site.cut[(host, path)])
            return
        if (host, path) in Site.extra:
            self.send_extra(*Site.extra[(host, path)])
            return
        if Site.redirect_start and host == 'www.mirovela.fr' and path == '/webe/index.php':
            self.send_response(302)
            self.send_header('Location', Site.redirect_start)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if host == 'foreign.example':
            name = os.path.join(HERE, 'site', 'frame.html' if path == '/frame.html' else 'foreign.html')
        elif path == '/webe/framed.php':
            name = os.path.join(HERE, 'site', 'framed.html')
        else:
            name = Site.app_page if path.startswith('/webe/') else None
        if not name:
            self.send_error(404)
            return
        body = open(name, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # (host, path) -> (file under site/, content type, extra headers): the
    # pages and files of the checks that need more than the pages above.
    extra = {}
    redirects = {}  # (host, path) -> the address it sends to
    slow = {}  # (host, path) -> seconds before it answers
    stalled = {}  # (host, path) -> file name: an attachment whose transfer stalls
    cut = {}  # (host, path) -> (file name, text): a chunked attachment whose connection drops

    def send_stalled(self, name):
        """An attachment whose transfer starts, then waits for a minute."""
        self.send_response(200)
        self.send_header('Content-Type', 'text/csv')
        self.send_header('Content-Disposition', f'attachment; filename="{name}"')
        self.send_header('Content-Length', '100000')
        self.end_headers()
        try:
            # More than the engine reads to sniff the type before it decides.
            self.wfile.write(b'the first lines\n' * 256)
            self.wfile.flush()
            time.sleep(60)
        except OSError:
            pass

    def send_cut(self, name, text):
        """An attachment sent in chunks whose connection drops before the last one: a
        transfer that fails, which the engine reports as failed (not as a short one)."""
        self.send_response(200)
        self.send_header('Content-Type', 'text/csv')
        self.send_header('Content-Disposition', f'attachment; filename="{name}"')
        self.send_header('Transfer-Encoding', 'chunked')
        self.end_headers()
        data = text.encode()
        self.wfile.write(b'%x\r\n%s\r\n' % (len(data), data))
        self.wfile.flush()
        time.sleep(0.5)
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def send_extra(self, name, content_type, headers):
        body = open(os.path.join(HERE, 'site', name), 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', content_type)
        # A larger length than the body's makes a transfer that breaks off.
        self.send_header('Content-Length', headers.get('Content-Length', str(len(body))))
        for key, value in headers.items():
            if key == 'Content-Length':
                continue
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        reports.put(json.loads(self.rfile.read(length)))
        self.send_response(204)
        self.end_headers()


def serve(key, crt, port=443):
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), Site)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def next_report(kind, timeout=None):
    timeout = BOUND if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while True:
        try:
            r = reports.get(timeout=max(0.1, deadline - time.monotonic()))
        except queue.Empty:
            raise Missing(f'waited {timeout:.0f} s for the page\'s "{kind}" report') from None
        if r['kind'] == kind:
            return r


# ---- X: the display, windows, clicks ----

def start_display(screen='1920x1080x24'):
    for n in range(150, 200):
        if os.path.exists(f'/tmp/.X{n}-lock'):
            continue
        xvfb = subprocess.Popen(['Xvfb', f':{n}', '-screen', '0', screen, '-nolisten',
                                 'tcp'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ['DISPLAY'] = f':{n}'
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and xvfb.poll() is None:
            if subprocess.run(['xdpyinfo'], capture_output=True).returncode == 0:
                return xvfb
            time.sleep(0.1)
        xvfb.kill()
        xvfb.wait()
    raise SystemExit('cannot start Xvfb')


def visible_window(name, timeout=None, exclude=()):
    # GTK's hidden leader window has the same name: visible ones only.
    def found():
        out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', f'^{name}$'],
                             capture_output=True, text=True).stdout.split()
        out = [int(w) for w in out if int(w) not in exclude]
        return out[0] if out else None
    return wait_until(f'a visible window "{name}"', found, timeout)


def geometry(window):
    info = run('xwininfo', '-id', str(window))
    field = lambda label: int(re.search(label + r':\s+(-?\d+)', info).group(1))
    return (field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'),
            field('Height'))


def click(window, point, button=1, keys=None):
    x, y, _, _ = geometry(window)
    held = (['keydown', keys] if keys else [])
    run('xdotool', 'mousemove', '--sync', str(x + point[0]), str(y + point[1]), *held,
        'click', str(button), *(['keyup', keys] if keys else []))


def ask_to_close(window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    x11 = ctypes.CDLL('libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                    ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                    ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                    ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 10)]
    display = x11.XOpenDisplay(None)
    event = ClientMessage(type=33, window=window, format=32,
                          message_type=x11.XInternAtom(display, b'WM_PROTOCOLS', 0))
    event.data[0] = x11.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


# ---- the program ----

class Program:
    running = []  # started and not yet ended: a failed check's are ended after it

    def __init__(self, env, log, cwd=None):
        self.log_path = log
        self.log = open(log, 'w')
        self.process = subprocess.Popen([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, cwd=cwd)
        Program.running.append(self)

    def wait(self, timeout=None):
        """The exit status, or 'killed' when it did not end within timeout (default BOUND)."""
        try:
            return self.process.wait(BOUND if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return 'killed'
        finally:
            self.log.close()
            if self in Program.running:
                Program.running.remove(self)

    def end(self, window, timeout=None):
        ask_to_close(window)
        return self.wait(timeout)

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.log.close()
        if self in Program.running:
            Program.running.remove(self)

    def text(self):
        return open(self.log_path).read()

    def web_process(self, name='WebKitWebProcess'):
        for child in open(f'/proc/{self.process.pid}/task/{self.process.pid}/children').read().split():
            if name in open(f'/proc/{child}/cmdline').read():
                return int(child)
        return None


def desktop(work):
    """A private home whose default handler for web and mail addresses is the recorder."""
    home = os.path.join(work, 'home')
    data, config = os.path.join(home, 'data'), os.path.join(home, 'config')
    os.makedirs(os.path.join(data, 'applications'))
    os.makedirs(config)
    with open(os.path.join(data, 'applications', 'recorder.desktop'), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Recorder\n'
                f'Exec={os.path.join(HERE, "recorder.sh")} %u\n'
                'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n')
    with open(os.path.join(config, 'mimeapps.list'), 'w') as f:
        f.write('[Default Applications]\n' + ''.join(
            f'x-scheme-handler/{s}=recorder.desktop\n' for s in ('http', 'https', 'mailto')))
    record = os.path.join(work, 'record.txt')
    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': home, 'DISPLAY': os.environ['DISPLAY'],
           'XDG_DATA_HOME': data, 'XDG_CONFIG_HOME': config, 'XDG_CACHE_HOME': os.path.join(home, 'cache'),
           'XDG_RUNTIME_DIR': work, 'NO_AT_BRIDGE': '1', 'LANG': 'C.UTF-8',
           'MIROVELA_TEST_RECORD': record}
    return env, record


def recorded(record, count, timeout=None):
    """The recorded addresses once there are count of them, or after timeout (default
    BOUND) those there are; a short timeout checks that no more come."""
    timeout = BOUND if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = open(record).read().splitlines() if os.path.exists(record) else []
        if len(lines) >= count:
            return lines
        time.sleep(0.05)
    return open(record).read().splitlines() if os.path.exists(record) else []


# ---- downloads ----

def files_in(folder, count, timeout=None):
    """The names in folder, hidden ones included, once there are count of them (and a
    moment more, for one too many), or after timeout (default BOUND)."""
    timeout = BOUND if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(os.listdir(folder)) < count:
        time.sleep(0.1)
    time.sleep(1)
    return sorted(os.listdir(folder))


DOWNLOAD_PAGES = {
    ('www.mirovela.fr', '/webe/downloads.php'): ('downloads.html', 'text/html; charset=utf-8', {}),
    ('foreign.example', '/downloads-frame.html'): ('downloads-frame.html', 'text/html; charset=utf-8', {}),
    ('www.mirovela.fr', '/webe/export.php'): (
        'export.csv', 'text/csv', {'Content-Disposition': 'attachment; filename="export.csv"'}),
    ('foreign.example', '/attachment'): (
        'frame-attachment.exe', 'application/octet-stream',
        {'Content-Disposition': 'attachment; filename="frame-attachment.exe"'}),
    # A larger length than the body's: a transfer that breaks off.
    ('www.mirovela.fr', '/webe/broken.php'): (
        'export.csv', 'text/csv',
        {'Content-Disposition': 'attachment; filename="broken.csv"', 'Content-Length': '100000'}),
}


def no_hard_links(work):
    """The preload that makes the program's file system one without hard links."""
    library = os.path.join(work, 'no_hard_links.so')
    if not os.path.exists(library):
        run('cc', '-shared', '-fPIC', '-O2', '-o', library, os.path.join(HERE, 'no_hard_links.c'))
    return library


def both_transfers_failed(program):
    """Waits until the log tells that the short transfer and the failed one are over."""
    wait_until('the log to tell that broken.csv and failed.csv failed', lambda: all(
        f'download of {n} failed' in program.text() for n in ('broken.csv', 'failed.csv')))


def check_downloads(env, work):
    """Beside a foreign frame, the top document's own downloads are saved to the download
    folder under free names, on a file system without hard links too, and nothing of the
    frame's; a transfer that breaks off or fails leaves nothing; the frame cannot fill the log."""
    Site.extra.update(DOWNLOAD_PAGES)
    Site.cut[('www.mirovela.fr', '/webe/failed.php')] = ('failed.csv', 'half of a line')
    home = env['HOME']
    # No download folder configured: ~/Downloads, where the user's own file waits.
    fallback = os.path.join(home, 'Downloads')
    os.makedirs(fallback, exist_ok=True)
    with open(os.path.join(fallback, 'export.csv'), 'w') as f:
        f.write("the user's own\n")
    Site.redirect_start = 'https://www.mirovela.fr/webe/downloads.php?frame'
    program = Program(dict(env, LD_PRELOAD=no_hard_links(work)), os.path.join(work, 'downloads.log'))
    report = next_report('downloads')['data']
    Site.redirect_start = None
    check('the foreign frame tried every way', report['frame'], 'tried')
    window = visible_window('Mirovela')
    click(window, report['link'])  # the user clicks the page's export link
    both_transfers_failed(program)
    # The two exports started before the transfers that ended: by now they
    # are saved or refused, and a short wait covers a loaded machine.
    names = files_in(fallback, 3, timeout=30)
    notice = visible_window('Mirovela \u2014 T\u00e9l\u00e9chargement', exclude={window})
    check('a notice tells the user where the file went', notice is not None, True)
    check('the downloads run ends cleanly', program.end(window), 0)
    text = program.text()
    check('the test\'s file system had no hard links', 'this file system has no hard links' in text, True)
    check('the export link and the export made in its handler get free names; nothing of the '
          'frame\'s, and nothing, not even a hidden file, of the transfers that broke off or failed',
          names, ['export (2).csv', 'export (3).csv', 'export.csv'])
    check("the user's file of that name is untouched",
          open(os.path.join(fallback, 'export.csv')).read(), "the user's own\n")
    check('the exports are complete', sorted(open(os.path.join(fallback, n)).read() for n in names[:2]),
          ['made by the page\n', 'sent by the server\n'])
    check('nothing lands in the home folder',
          [n for n in os.listdir(home) if not os.path.isdir(os.path.join(home, n))], [])
    check('the log names where they went',
          sorted(line.split('download saved to ')[1] for line in text.splitlines()
                 if 'download saved to ' in line),
          [os.path.join(fallback, n) for n in ('export (2).csv', 'export (3).csv')])
    refusals = [line for line in text.splitlines() if 'refused' in line]
    check("the frame's first refusal is logged with its address, once",
          [line.split('refused ')[1].split(':')[0] for line in refusals if 'refused a download' in line],
          ['a download of blob'])
    counts = [int(m.group(1)) for line in refusals
              if (m := re.search(r'refused (\d+) downloads in this document', line))]
    # Its blob, data: and application links, its frame's attachment and
    # its own document's, and 40 data: links more.
    check('the others are counted, in one line when the document ends',
          [len(refusals), len(counts), bool(counts) and counts[0] >= 40], [2, 1, True])


def check_transfer_failing_midway(env, work):
    """A transfer lost half-way with the engine's network process (which the engine
    reports neither as failed nor as finished) leaves nothing in the download folder once
    the program ends, not even its hidden file."""
    Site.extra[('www.mirovela.fr', '/webe/stalled-page.php')] = (
        'stalled.html', 'text/html; charset=utf-8', {})
    Site.stalled[('www.mirovela.fr', '/webe/stalled.php')] = 'stalled.csv'
    folder = os.path.join(env['HOME'], 'Downloads')
    os.makedirs(folder, exist_ok=True)
    Site.redirect_start = 'https://www.mirovela.fr/webe/stalled-page.php'
    program = Program(env, os.path.join(work, 'stalled.log'))
    next_report('stalled')
    Site.redirect_start = None
    wait_until('the stalled transfer\'s hidden file in the download folder', lambda: [
        n for n in os.listdir(folder) if n.startswith('.stalled.csv.')])
    os.kill(wait_until('the engine\'s network process',
                       lambda: program.web_process('WebKitNetworkProcess')), signal.SIGKILL)
    check('the run with a lost transfer ends cleanly', program.end(visible_window('Mirovela')), 0)
    check('a transfer lost half-way leaves nothing behind',
          [n for n in os.listdir(folder) if 'stalled' in n], [])


def downloads_alone(env, work, log, cwd=None):
    """A run of the downloads page without a frame, until all of its transfers are over;
    returns the program's log."""
    Site.extra.update(DOWNLOAD_PAGES)
    Site.cut[('www.mirovela.fr', '/webe/failed.php')] = ('failed.csv', 'half of a line')
    Site.redirect_start = 'https://www.mirovela.fr/webe/downloads.php'
    program = Program(env, os.path.join(work, log), cwd=cwd)
    next_report('downloads')
    Site.redirect_start = None
    both_transfers_failed(program)
    wait_until('the log to tell where the four downloads went',
               lambda: program.text().count('download saved to ') >= 4)
    program.end(visible_window('Mirovela'))
    return program.text()


def check_download_folders(env, work):
    """The download folder configured the XDG way; ~/Downloads in place of one that is
    the home folder itself or relative, and relative data and cache folders ignored, as the
    base-directory rule says."""
    home, config = env['HOME'], env['XDG_CONFIG_HOME']
    fallback = os.path.join(home, 'Downloads')
    os.makedirs(fallback, exist_ok=True)
    dirs = os.path.join(config, 'user-dirs.dirs')
    try:
        with open(dirs, 'w') as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/T\u00e9l\u00e9chargements"\n')
        before = sorted(os.listdir(fallback))
        downloads_alone(env, work, 'downloads-xdg.log')
        folder = os.path.join(home, 'T\u00e9l\u00e9chargements')
        names = files_in(folder, 4, timeout=0) if os.path.isdir(folder) else []
        check('the configured download folder is used; a hostile name stays in it, not hidden',
              names, ['bashrc', 'export (2).csv', 'export.csv', 'notes.txt'])
        check('the other folder is left alone', sorted(os.listdir(fallback)), before)

        for value, what in (('$HOME', 'the home folder itself'), ('$HOME/', 'the home folder, with a slash'),
                            ('Downloads-here', 'a relative folder')):
            for name in os.listdir(fallback):
                os.remove(os.path.join(fallback, name))
            with open(dirs, 'w') as f:
                f.write(f'XDG_DOWNLOAD_DIR="{value}"\n')
            cwd = os.path.join(work, 'cwd-' + str(len(os.listdir(work))))
            os.makedirs(cwd)
            relative = dict(env, XDG_DATA_HOME='data-here', XDG_CACHE_HOME='cache-here')
            downloads_alone(relative, work, 'downloads-home.log', cwd=cwd)
            check(f'a download folder set to {what} means ~/Downloads',
                  sorted(os.listdir(fallback)), ['bashrc', 'export (2).csv', 'export.csv', 'notes.txt'])
            check(f'with it, nothing lands in the home folder',
                  [n for n in os.listdir(home) if not os.path.isdir(os.path.join(home, n))], [])
            check('relative data and cache folders are ignored: nothing in the working folder',
                  os.listdir(cwd), [])
            check('the profile and the cache go to their defaults under the home folder',
                  [os.path.isdir(os.path.join(home, '.local', 'share', 'Mirovela')),
                   os.path.isdir(os.path.join(home, '.cache', 'Mirovela'))], [True, True])
    finally:
        os.remove(dirs)


def check_frame_mark_ends_with_its_document(env, work):
    """A foreign frame marks its document only: in the next one, the application's own
    frame saves a data: link again."""
    html = 'text/html; charset=utf-8'
    Site.extra.update({
        ('www.mirovela.fr', '/webe/mark.php'): ('mark.html', html, {}),
        ('www.mirovela.fr', '/webe/mark-frame.html'): ('mark-frame.html', html, {}),
        ('foreign.example', '/clipboard-frame.html'): ('clipboard-frame.html', html, {}),
    })
    folder = os.path.join(env['HOME'], 'Downloads')
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    Site.redirect_start = 'https://www.mirovela.fr/webe/mark.php'
    program = Program(env, os.path.join(work, 'mark.log'))
    next_report('mark-foreign')
    Site.redirect_start = None
    check('the next document holds the application\'s own frame, which saved its link',
          next_report('mark-own')['data'], 'saved')
    wait_until('the log to tell that the frame\'s download was saved or refused', lambda: re.search(
        r'download saved to .*after\.txt|refused a download of data:text/plain,after', program.text()))
    check('the data: link of the application\'s frame is saved once the foreign frame is gone',
          files_in(folder, 1, timeout=0), ['after.txt'])
    check('the mark run ends cleanly', program.end(visible_window('Mirovela')), 0)


# ---- links that are not plain anchors, clicks that are not plain clicks ----

def check_links(env, work, record):
    """SVG anchors, image-map areas, middle and control clicks are routed like plain links."""
    Site.extra[('www.mirovela.fr', '/webe/links.php')] = ('links.html', 'text/html; charset=utf-8', {})
    handled = len(recorded(record, 0))
    Site.redirect_start = 'https://www.mirovela.fr/webe/links.php'
    program = Program(env, os.path.join(work, 'links.log'))
    links = next_report('links')['data']['links']
    Site.redirect_start = None
    window = visible_window('Mirovela')
    click(window, links['svg'])
    click(window, links['area'])
    click(window, links['middle'], button=2)
    check('SVG, image-map and middle-click links to other sites reach the handler',
          recorded(record, handled + 3)[handled:],
          ['https://mirovela.fr.evil.example/svg', 'https://example.org/area', 'https://example.org/middle'])
    click(window, links['middleInternal'], button=2)
    check('a middle click on an internal link opens it in the window',
          next_report('links')['href'], 'https://www.mirovela.fr/webe/links.php?middle')
    click(window, links['ctrlInternal'], keys='ctrl')
    check('a control-click on an internal link opens it in the window',
          next_report('links')['href'], 'https://www.mirovela.fr/webe/links.php?ctrl')
    check('internal clicks reach no handler', len(recorded(record, handled + 4, timeout=1)), handled + 3)
    check('the links run ends cleanly', program.end(window), 0)


# ---- the clipboard ----

def check_clipboard(env, work):
    """The application may read the clipboard, a foreign frame in its page may not; and
    beside that frame, the application's own read after the user's click in it still does."""
    html = 'text/html; charset=utf-8'
    Site.extra.update({
        ('app.mirovela.fr', '/clipboard-writer.html'): ('clipboard-writer.html', html, {}),
        ('www.mirovela.fr', '/webe/clipboard.php'): ('clipboard.html', html, {}),
        ('foreign.example', '/clipboard-frame.html'): ('clipboard-frame.html', html, {}),
    })
    Site.redirect_start = 'https://app.mirovela.fr/clipboard-writer.html'
    program = Program(env, os.path.join(work, 'clipboard.log'))
    copy = next_report('clipboard-writer')['data']
    Site.redirect_start = None
    window = visible_window('Mirovela')
    click(window, copy)
    click(window, next_report('clipboard-page')['data'])
    check('the application reads what another program copied', next_report('clipboard')['data'],
          {'resolved': 'copied elsewhere'})
    places = next_report('clipboard-places')['data']
    click(window, places['frame'])
    check('a foreign frame in its page is refused', next_report('clipboard-frame')['data'],
          {'rejected': 'NotAllowedError'})
    click(window, places['read'])
    check('beside the foreign frame, the application reads it after a click of its own',
          next_report('clipboard')['data'], {'resolved': 'copied elsewhere'})
    click(window, places['frame'])
    check('and the frame, clicked after that, is still refused', next_report('clipboard-frame')['data'],
          {'rejected': 'NotAllowedError'})
    check('the clipboard run ends cleanly', program.end(window), 0)


def gone_within(pid, timeout):
    """Whether process pid ends and is reaped within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not os.path.exists(f'/proc/{pid}'):
            return True
        time.sleep(0.05)
    return False


def check_handler_start(env, record, work):
    """The handler the start page's own call opens: started with nothing of ours but
    the three standard streams on /dev/null, and reaped once it ends."""
    handlers = os.path.join(work, 'handlers')
    os.makedirs(handlers)
    handled = len(recorded(record, 0))
    program = Program(dict(env, MIROVELA_TEST_HANDLERS=handlers), os.path.join(work, 'handler.log'))
    next_report('loaded')
    recorded(record, handled + 1)
    started = [n for n in os.listdir(handlers) if n.isdigit()]
    check('the handler was started once', len(started), 1)
    for pid in started:
        listing = open(os.path.join(handlers, pid)).read()
        fds = dict(re.findall(r' (\d+) -> (.*)', listing))
        fds = {fd: target for fd, target in fds.items() if not target.endswith('/recorder.sh')}
        check('the handler has only its standard streams, on /dev/null', fds,
              {'0': '/dev/null', '1': '/dev/null', '2': '/dev/null'})
        check('the handler, once ended, is reaped (no zombie)', gone_within(int(pid), 60), True)
    window = visible_window('Mirovela')
    check('handler run ends cleanly', program.end(window), 0)


def check_profile_and_cache_folders(env, work):
    """A first run on a fresh home: the profile (cookies) for the user alone, and the
    engine's cache in the user's cache folder, not in the profile."""
    fresh = os.path.join(work, 'fresh')
    data, cache = os.path.join(fresh, 'data'), os.path.join(fresh, 'cache')
    os.makedirs(fresh)
    old = os.umask(0o022)  # as on most desktops: what the program asks for shows
    try:
        program = Program(dict(env, XDG_DATA_HOME=data, XDG_CACHE_HOME=cache),
                          os.path.join(work, 'folders.log'))
    finally:
        os.umask(old)
    next_report('loaded')
    window = visible_window('Mirovela')
    check('folders run ends cleanly', program.end(window), 0)
    profile, cached = os.path.join(data, 'Mirovela'), os.path.join(cache, 'Mirovela')
    mode = lambda path: oct(os.stat(path).st_mode & 0o777) if os.path.isdir(path) else 'missing'
    check('the profile folder is for the user alone', mode(profile), '0o700')
    check('the cache folder is for the user alone', mode(cached), '0o700')
    check('the engine caches into the cache folder',
          os.path.isdir(cached) and any(os.scandir(cached)), True)
    inside = [os.path.relpath(os.path.join(d, n), profile) for d, dirs, _ in os.walk(profile)
              for n in dirs if 'cache' in n.lower()]
    check('nothing of the cache is in the profile folder', inside, [])


def check_other_permissions_denied(env, work):
    """The application's own top document gets the clipboard only: every other kind of
    permission it asks for is refused."""
    Site.app_page = os.path.join(HERE, 'site', 'permissions.html')
    try:
        program = Program(env, os.path.join(work, 'permissions.log'))
        answers = next_report('permissions')['data']
    finally:
        Site.app_page = os.path.join(HERE, 'site', 'app.html')
    check('the application gets no other permission than the clipboard', answers,
          {'notifications': 'denied', 'geolocation': 'denied'})
    window = visible_window('Mirovela')
    check('permissions run ends cleanly', program.end(window), 0)


# ---- a window that stays alive ----

def dismiss_box(window):
    box = visible_window('Mirovela', exclude={window})
    time.sleep(0.5)
    run('xdotool', 'windowfocus', '--sync', str(box), 'key', '--window', str(box), 'Return')


def kill_web_process(program):
    os.kill(wait_until('the program\'s web process', program.web_process), signal.SIGKILL)


def check_web_process_comes_back(env, work):
    """A web process that dies brings the start page back in the same window."""
    program = Program(env, os.path.join(work, 'crash.log'))
    next_report('loaded')
    window = visible_window('Mirovela')
    kill_web_process(program)
    page = next_report('loaded')
    check('after the web process dies the start page comes back', page['href'], START)
    check('with the transport and the stub', page['data']['types'],
          {'external': 'function', 'openExternal': 'function'})
    check('in the same window', visible_window('Mirovela'), window)
    check('the reload is logged', 'loading ' + START + ' again' in program.text(), True)
    check('the recovered run ends cleanly', program.end(window), 0)
    check('no reinstall notice after a crash', 'Installez ou réinstallez' in program.text(), False)


def check_crash_loop_gives_up(env, work):
    """Three ends of the web process within a minute: the notice, and status 1."""
    program = Program(env, os.path.join(work, 'crash-loop.log'))
    next_report('loaded')
    window = visible_window('Mirovela')
    for _ in range(2):
        kill_web_process(program)
        next_report('loaded')
    kill_web_process(program)
    dismiss_box(window)
    status = program.wait()
    check('the third crash within a minute ends the program with status 1', status, 1)
    check('the notice says the browser stopped',
          'Le navigateur intégré s\'est arrêté plusieurs fois de suite.' in program.text(), True)


def wait_for_log(program, text, count=1, timeout=None):
    """Whether the log holds text count times, waiting up to timeout (default BOUND)."""
    timeout = BOUND if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while program.text().count(text) < count and time.monotonic() < deadline:
        time.sleep(0.1)
    return program.text().count(text) >= count


def check_offline_then_back(env, work, server, keys):
    """The stand-in down at start: our French page, whose "Réessayer" loads
    the page again; and after another failure, the page loads by itself
    once the network is back (a default route in the test's namespace,
    which GNetworkMonitor's netlink monitor reports)."""
    server.shutdown()
    server.server_close()
    program = Program(env, os.path.join(work, 'offline.log'))
    failed = 'cannot load ' + START + ': '
    check('a start with the application unreachable logs the failure', wait_for_log(program, failed), True)
    check('our own page takes the place of the engine\'s, waiting for the network',
          '(waiting for the network)' in program.text(), True)
    window = visible_window('Mirovela')
    time.sleep(2)  # offline meanwhile: nothing is retried (an absence: no event to wait for)
    check('nothing is retried while the network is away', program.text().count(failed), 1)

    # "Réessayer" has the focus: Return presses it.
    server = serve(*keys)
    run('xdotool', 'windowfocus', '--sync', str(window), 'key', '--window', str(window), 'Return')
    check('"Réessayer" loads the page again', next_report('loaded')['href'], START)

    # Lost again (the stand-in down, the page gone with its process), then
    # the network comes back.
    server.shutdown()
    server.server_close()
    kill_web_process(program)
    check('the page fails again', wait_for_log(program, failed, count=2), True)
    server = serve(*keys)
    run('ip', 'route', 'add', 'default', 'dev', 'lo')
    try:
        check('once the network is back the page loads by itself', next_report('loaded')['href'], START)
        check('the reload is logged', 'the network is back: loading ' + START + ' again' in program.text(),
              True)
    finally:
        run('ip', 'route', 'del', 'default')
    check('the offline run ends cleanly', program.end(window), 0)
    return server


def check_first_run(env, work, record):
    """First run: the start page, the bridge, the window, routed clicks."""
    first = Program(env, os.path.join(work, 'first.log'))
    page = next_report('loaded')
    check('the start page loads', page['href'], START)
    check('the page has the transport and the stub', page['data']['types'],
          {'external': 'function', 'openExternal': 'function'})
    check('bridge calls settle with the exact texts', page['data']['calls'], {
        'noArguments': {'rejected': 'function arguments mismatch'},
        'badScheme': {'rejected': 'refusing to open an address with the scheme ms-msdt:'},
        'fileScheme': {'rejected': 'refusing to open an address with the scheme file:'},
        'blank': {'rejected': 'refusing to open an address that holds a blank, a double quote, '
                              'a control character or a character outside ASCII'},
        'direct': {'resolved': None},
    })
    check('the handler got the address the page opened', recorded(record, 1),
          ['https://example.org/direct?x=1'])

    window = visible_window('Mirovela')
    check('window position and size', geometry(window), (320, 140, 1280, 800))
    props = run('xprop', '-id', str(window), 'WM_NAME', '_NET_WM_NAME', 'WM_CLASS')
    check('window title', re.findall(r'WM_NAME\([^)]*\) = "(.*)"', props), ['Mirovela', 'Mirovela'])
    check('window class', 'WM_CLASS(STRING) = "mirovela", "Mirovela"' in props, True)
    icon = run('xprop', '-id', str(window), '_NET_WM_ICON')
    # GDK hands X the images up to 128 pixels; the 256 one is for the desktop's own use.
    check('window icon sizes', sorted(set(int(s) for s in re.findall(r'Icon \((\d+) x \1\)', icon))),
          [16, 24, 32, 48, 64, 128])

    links = page['data']['links']
    click(window, links['external'])
    click(window, links['mailto'])
    check('external clicks reach the handler with the exact addresses', recorded(record, 3)[1:], [
        'https://example.org/path?q=1&r=%C3%A9#frag', 'mailto:someone@example.org?subject=Bonjour'])
    click(window, links['internal'])
    check('an internal link opens in the window',
          next_report('loaded')['href'], 'https://www.mirovela.fr/webe/page2.php')
    click(window, links['blank'])
    check('an internal link for a new window opens in place',
          next_report('loaded')['href'], 'https://app.mirovela.fr/webe/blank.php')
    check('internal clicks reach no handler', len(recorded(record, 4, timeout=1)), 3)

    check('first run ends cleanly', first.end(window), 0)


def check_second_run(env, work):
    """Second run: what the page stored is still there."""
    second = Program(env, os.path.join(work, 'second.log'))
    page = next_report('loaded')
    check('local storage and cookie survive a restart', page['data']['stored'],
          {'local': 'local value', 'cookie': 'kept=cookie value'})
    window = visible_window('Mirovela')
    check('second run ends cleanly', second.end(window), 0)


def check_foreign_document(env, work, record):
    """A foreign document: the start address is a stand-in elsewhere."""
    handled = len(recorded(record, 0))
    # The program only ever loads its start address; redirect it there.
    Site.redirect_start = 'https://foreign.example/'
    third = Program(env, os.path.join(work, 'third.log'))
    outcome = next_report('foreign')
    check('a foreign document is refused', outcome['data'],
          {'rejected': 'this page may not call native functions'})
    check('its address reached no handler', len(recorded(record, handled + 1, timeout=1)), handled)
    Site.redirect_start = None
    window = visible_window('Mirovela')
    third.end(window)
    check('the refusal is logged', 'refused RPC call from https://foreign.example/' in third.text(), True)


def check_foreign_frame(env, work, record):
    """A foreign frame inside an application page: none of its records is served."""
    handled = len(recorded(record, 0))
    Site.redirect_start = 'https://www.mirovela.fr/webe/framed.php'
    framed = Program(env, os.path.join(work, 'framed.log'))
    outcome = next_report('framed')['data']
    Site.redirect_start = None
    check('the frame finds no handler, no stub and no transport, and cannot reach the top document',
          outcome['frame'], {
              'handler': 'threw TypeError', 'malformed': 'threw TypeError',
              'parentDocument': 'threw SecurityError', 'parentWindow': 'threw SecurityError',
              'ownDocument': 'done', 'stub': 'threw TypeError', 'transport': 'threw TypeError'})
    check('no reply reaches the call numbers the frame used', outcome['landed'], [])
    check('the top document still calls', outcome['control'], {'resolved': None})
    check("the message handler is out of reach of the page's own scripts",
          outcome['handlerInPageWorld'], 'undefined')
    check('only the top document\'s address reached the handler',
          recorded(record, handled + 2, timeout=1)[handled:], ['https://example.org/from-top'])
    window = visible_window('Mirovela')
    check('framed run ends cleanly', framed.end(window), 0)
    check('no message of the frame reached the bridge',
          [line for line in framed.text().splitlines() if 'RPC' in line], [])


def check_offline_page_only_for_the_application(env, work):
    """Our page stands in for a failed load of the application only: not for a load that
    the page cut short by going elsewhere, nor for another site's."""
    Site.extra[('www.mirovela.fr', '/webe/away.php')] = ('away.html', 'text/html; charset=utf-8', {})
    Site.slow[('www.mirovela.fr', '/webe/slow.php')] = 15
    Site.redirect_start = 'https://www.mirovela.fr/webe/away.php'
    program = Program(env, os.path.join(work, 'away.log'))
    next_report('away')
    Site.redirect_start = None
    check('a load that the page cut short by going elsewhere is no failure: the page went on',
          next_report('away')['href'], 'https://www.mirovela.fr/webe/away.php?again')
    check('and our page did not stand in for it',
          'cannot load https://www.mirovela.fr/webe/slow.php' in program.text(), False)
    check('the cut-short run ends cleanly', program.end(visible_window('Mirovela')), 0)

    Site.redirect_start = 'https://unreachable.example/'
    program = Program(env, os.path.join(work, 'unreachable.log'))
    wait_until('the log to tell that the load of https://unreachable.example/ failed',
               lambda: 'unreachable.example' in program.text())
    Site.redirect_start = None
    text = program.text()
    check("another site's failed load keeps the engine's page, not ours",
          ["another site's page failed to load" in text, 'cannot load https://unreachable.example' in text],
          [True, False])
    check('the unreachable run ends cleanly', program.end(visible_window('Mirovela')), 0)


def check_engine_missing(env, work):
    """The engine's web process cannot start: the notice, then a clean end."""
    run('mount', '--bind', '/dev/null', os.path.join(ENGINE_DIR, 'WebKitWebProcess'))
    try:
        fifth = Program(env, os.path.join(work, 'fifth.log'))
        box = visible_window('Mirovela')
        time.sleep(0.5)
        run('xdotool', 'windowfocus', '--sync', str(box), 'key', '--window', str(box), 'Return')
        check('without the web process the program ends cleanly', fifth.wait(), 0)
        check('the notice names the missing program',
              f'Le composant WebKitGTK est introuvable : {ENGINE_DIR}/WebKitWebProcess' in fifth.text(), True)
    finally:
        run('umount', os.path.join(ENGINE_DIR, 'WebKitWebProcess'))


# ---- pages that ask for a new window ----

def top_level_windows():
    """The program's visible top-level windows (GTK's hidden leader is not one): their
    class is the program's file name."""
    name = re.escape(os.path.basename(PROGRAM))
    out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--class', f'^{name}$'],
                         capture_output=True, text=True).stdout.split()
    return sorted(int(w) for w in out)


def check_new_windows(env, work, record):
    """window.open, a form with a target and a link opened by script: the application's
    address opens in the window, another site's reaches the handler, another scheme is
    refused and logged; never a second window."""
    Site.extra[('www.mirovela.fr', '/webe/newwindow.php')] = (
        'newwindow.html', 'text/html; charset=utf-8', {})
    handled = len(recorded(record, 0))
    Site.redirect_start = 'https://www.mirovela.fr/webe/newwindow.php'
    program = Program(env, os.path.join(work, 'newwindow.log'))
    places = next_report('newwindow')['data']
    Site.redirect_start = None
    window = visible_window('Mirovela')
    check('a request without the user\'s gesture for another site is refused, and logged',
          wait_for_log(program, 'refusing a new window for "https://example.org/no-gesture" '
                                '(no gesture of the user\'s)'), True)
    outside = []
    for button, address in (('openOutside', 'https://example.org/opened-outside?x=1'),
                            ('formOutside', 'https://example.org/form-outside?q=1'),
                            ('scriptOutside', 'https://example.org/script-outside')):
        click(window, places[button])
        outside.append(address)
        check(f'{button}: another site\'s address reaches the handler',
              recorded(record, handled + len(outside))[handled:], outside)
    for button, address in (('openInside', 'https://www.mirovela.fr/webe/newwindow.php?opened-inside'),
                            ('formInside', 'https://www.mirovela.fr/webe/newwindow.php?form=inside'),
                            ('scriptInside', 'https://www.mirovela.fr/webe/newwindow.php?script-inside')):
        click(window, places[button])
        check(f'{button}: the application\'s address opens in the window',
              next_report('newwindow')['href'], address)
    click(window, places['refused'])
    check('another scheme is refused, logged without its query',
          wait_for_log(program, 'refusing a new window for "ftp://example.org/refused?\u2026"'), True)
    check('never a second window', top_level_windows(), [window])
    check('nothing more reached the handler',
          recorded(record, handled + len(outside) + 1, timeout=1)[handled:], outside)
    check('the new-window run ends cleanly', program.end(window), 0)
    check('no token of a refused address reaches the log', 'SECRET' in program.text(), False)


# ---- a page that is only busy ----

def log_time(text, needle):
    """The time of the first log line holding needle, in seconds since the epoch."""
    for line in text.splitlines():
        if needle in line:
            return time.mktime(time.strptime(line[:19], '%Y/%m/%d %H:%M:%S'))
    return None


def busy_spell(env, work, ms, log):
    """Starts the program on the busy page, types a word, and starts the page's script
    for ms milliseconds; returns the program, its window and the time of the click."""
    Site.extra[('www.mirovela.fr', '/webe/busy.php')] = ('busy.html', 'text/html; charset=utf-8', {})
    Site.redirect_start = f'https://www.mirovela.fr/webe/busy.php?ms={ms}'
    program = Program(env, os.path.join(work, log))
    places = next_report('busy')['data']
    Site.redirect_start = None
    window = visible_window('Mirovela')
    click(window, places['typed'])
    run('xdotool', 'type', '--delay', '50', 'bonjour')
    click(window, places['busy'])
    started = time.monotonic()
    # The engine asks a page whether it answers when it has input for it.
    time.sleep(1)
    run('xdotool', 'key', '--window', str(window), 'shift')
    return program, window, started


def question_box(window, timeout=None):
    return visible_window('Mirovela', exclude={window}, timeout=timeout)


def check_busy_page(env, work):
    """A page busy for 14 s is no end: it is not reloaded, the program stays, what was
    typed is kept; the question comes 10 s into the spell and goes when the page answers."""
    program, window, started = busy_spell(env, work, 14000, 'busy.log')
    done = next_report('busy-done')
    check('the busy page was not reloaded: what was typed is kept', done['data'], {'typed': 'bonjour'})
    check('the program stays, with its window', program.process.poll() is None and
          visible_window('Mirovela') == window, True)
    text = program.text()
    unanswered = log_time(text, 'the page does not answer')
    asked = log_time(text, 'asking whether to wait or reload')
    check('the engine reported the page busy', unanswered is not None, True)
    check('the question came 10 s into the spell',
          asked is not None and unanswered is not None and 9 <= asked - unanswered <= 13, True)
    check('the page answering again closed the question',
          wait_until('the question to go', lambda: top_level_windows() == [window], 30) == True, True)
    check('nothing was reloaded and nothing ended', [l for l in text.splitlines()
          if 'web process' in l or 'reload' in l.replace('wait or reload', '')], [])
    check('the busy run ends cleanly', program.end(window), 0)


def check_busy_page_wait(env, work):
    """"Attendre" leaves the page to its script, which then goes on with what was typed."""
    program, window, _ = busy_spell(env, work, 60000, 'busy-wait.log')
    box = question_box(window)
    time.sleep(0.5)
    run('xdotool', 'windowfocus', '--sync', str(box), 'key', '--window', str(box), 'Return')
    wait_until('the question to go', lambda: top_level_windows() == [window])
    check('"Attendre" waits: the page goes on, what was typed kept',
          next_report('busy-done')['data'], {'typed': 'bonjour'})
    check('"Attendre" is logged', 'the user waits for the page' in program.text(), True)
    check('asked once in the spell', program.text().count('asking whether to wait or reload'), 1)
    check('the waiting run ends cleanly', program.end(window), 0)


def check_busy_page_reload(env, work):
    """"Recharger" reloads the page at once, busy as it is, without counting it as an end."""
    program, window, started = busy_spell(env, work, 60000, 'busy-reload.log')
    box = question_box(window)
    time.sleep(0.5)
    run('xdotool', 'windowfocus', '--sync', str(box), 'key', '--window', str(box), 'Tab', 'Return')
    page = next_report('busy')
    check('"Recharger" reloads the page before its script is done',
          [page['href'].endswith('/webe/busy.php?ms=60000'), time.monotonic() - started < 55], [True, True])
    check('in the same window', visible_window('Mirovela'), window)
    check('the reload is logged', 'the user asked to reload the page' in program.text(), True)
    check('the reloading run ends cleanly', program.end(window), 0)


# ---- a screen smaller than the window ----

def check_small_screens(env, work):
    """On a 1280x720 and a 1366x768 screen the window lies inside the screen, shrunk only
    as far as it must be."""
    display = os.environ['DISPLAY']
    for width, height, want in ((1280, 720, (0, 0, 1280, 720)), (1366, 768, (43, 0, 1280, 768))):
        xvfb = start_display(f'{width}x{height}x24')
        try:
            program = Program(dict(env, DISPLAY=os.environ['DISPLAY']),
                              os.path.join(work, f'screen-{width}.log'))
            window = visible_window('Mirovela')
            # Just mapped, the window may not have its last size yet: a moment for it.
            try:
                wait_until(f'the window at {want}', lambda: geometry(window) == want, 10)
            except Missing:
                pass
            x, y, w, h = geometry(window)
            check(f'on {width}x{height} the window lies inside the screen',
                  [x >= 0, y >= 0, x + w <= width, y + h <= height], [True] * 4)
            check(f'on {width}x{height} it is moved and shrunk only as needed', (x, y, w, h), want)
            check(f'the {width}x{height} run ends cleanly', program.end(window), 0)
        finally:
            for p in list(Program.running):
                p.kill()
            xvfb.terminate()
            xvfb.wait()
            os.environ['DISPLAY'] = display


# ---- a network that comes back in steps ----

def check_unreachable_with_network_up(env, work, keys):
    """The network is up but the application cannot be reached: tried again after a delay
    that doubles (the tests divide the delays by 10), and loaded once it answers, with no
    report of the network."""
    Site.redirect_start = 'https://app.mirovela.fr:8443/webe/index.php'
    run('ip', 'route', 'add', 'default', 'dev', 'lo')
    late = None
    try:
        program = Program(dict(env, MIROVELA_TEST_RETRY_DIVISOR='10'),
                          os.path.join(work, 'retry.log'))
        check('the first retry waits 3 s (30 s divided by 10)',
              wait_for_log(program, 'trying again in 3000 ms'), True)
        check('the second waits twice as long', wait_for_log(program, 'trying again in 6000 ms'), True)
        late = serve(*keys, port=8443)
        check('once the application answers, the next retry loads it',
              next_report('loaded')['href'], 'https://app.mirovela.fr:8443/webe/index.php')
        text = program.text()
        check('nothing was reported of the network', 'the network is back' in text, False)
        check('the retries were logged', text.count('trying https://app.mirovela.fr:8443/webe/index.php again'),
              2)
        check('the retry run ends cleanly', program.end(visible_window('Mirovela')), 0)
    finally:
        if late:
            late.shutdown()
            late.server_close()
        run('ip', 'route', 'del', 'default')


def test_monitor(work):
    """The folder of the stand-in network monitor's module, built once."""
    folder = os.path.join(work, 'gio-modules')
    if not os.path.isdir(folder):
        os.makedirs(folder)
        flags = run('pkg-config', '--cflags', '--libs', 'gio-2.0').split()
        run('cc', '-shared', '-fPIC', '-O2', '-o', os.path.join(folder, 'libmirovela-test-monitor.so'),
            os.path.join(HERE, 'network_monitor.c'), *flags)
    return folder


def check_network_in_steps(env, work, keys):
    """The network comes back in steps (a stand-in monitor, as NetworkManager reports
    it): neither the local network nor one said to be available without the Internet
    reloads the page; the Internet does, once."""
    state = os.path.join(work, 'connectivity')
    step = lambda word: open(state, 'w').write(word + '\n')
    step('none')
    Site.redirect_start = 'https://app.mirovela.fr:8445/webe/index.php'
    late = None
    try:
        program = Program(dict(env, GIO_EXTRA_MODULES=test_monitor(work),
                               GIO_USE_NETWORK_MONITOR='mirovela-test',
                               MIROVELA_TEST_CONNECTIVITY=state, MIROVELA_TEST_RETRY_DIVISOR='10'),
                          os.path.join(work, 'steps.log'))
        check('the start without a network fails, waiting for it',
              wait_for_log(program, '(waiting for the network)'), True)
        late = serve(*keys, port=8445)
        for word in ('local', 'limited', 'portal'):
            step(word)
            time.sleep(2)  # the monitor reads its file ten times a second; an absence to see
        text = program.text()
        check('neither the local network nor one without the Internet reloads the page',
              ['the network is back' in text, 'trying ' in text], [False, False])
        step('full')
        check('the Internet does', next_report('loaded')['href'], 'https://app.mirovela.fr:8445/webe/index.php')
        check('once', program.text().count('the network is back: loading'), 1)
        check('the steps run ends cleanly', program.end(visible_window('Mirovela')), 0)
    finally:
        if late:
            late.shutdown()
            late.server_close()


# ---- what a page cannot do to the log ----

def check_long_download_addresses(env, work):
    """A foreign frame starting long-address downloads leaves short lines and the previous
    file intact: with the log near its cap, it is moved aside whole, and no line passes
    4 KiB."""
    Site.extra.update({
        ('www.mirovela.fr', '/webe/long-downloads.php'): ('long-downloads.html', 'text/html; charset=utf-8', {}),
        ('foreign.example', '/long-downloads-frame.html'): (
            'long-downloads-frame.html', 'text/html; charset=utf-8', {}),
    })
    data = os.path.join(work, 'long-data')
    profile = os.path.join(data, 'Mirovela')
    os.makedirs(profile)
    log = os.path.join(profile, 'mirovela.log')
    earlier = b''.join(b'2026/12/31 00:00:00 an earlier line %06d\n' % i for i in range(26000))
    earlier = earlier[:1024 * 1024 - 300]
    earlier = earlier[:earlier.rindex(b'\n') + 1]
    with open(log, 'wb') as f:
        f.write(earlier)
    Site.redirect_start = 'https://www.mirovela.fr/webe/long-downloads.php'
    program = Program(dict(env, XDG_DATA_HOME=data), os.path.join(work, 'long-downloads.log'))
    check('the frame tried', next_report('long-downloads')['data'], 'tried')
    Site.redirect_start = None
    check('the long-downloads run ends cleanly', program.end(visible_window('Mirovela')), 0)
    previous = open(log + '.1', 'rb').read() if os.path.exists(log + '.1') else b''
    current = open(log, 'rb').read()
    check('the previous file holds the earlier lines, whole', previous.startswith(earlier), True)
    longest = max(len(line) for line in (previous + current).split(b'\n')) + 1
    check('no line passes 4 KiB', longest <= 4096, True)
    both = previous + current
    check("the frame's downloads were refused and counted",
          [b'refused a download of data:application/octet-stream' in both,
           bool(re.search(rb'refused \d+ downloads in this document', both))], [True, True])


def check_failed_start_keeps_tokens_out(env, work):
    """A failed start address with a token in its query leaves no token in the log."""
    data = os.path.join(work, 'token-data')
    Site.redirect_start = ('https://user:SECRET@app.mirovela.fr:8444/webe/index.php'
                           '?token=SECRET&session=SECRET#SECRET')
    program = Program(dict(env, XDG_DATA_HOME=data), os.path.join(work, 'token.log'))
    check('the failed start is logged',
          wait_for_log(program, 'cannot load https://app.mirovela.fr:8444/webe/index.php?\u2026'), True)
    check('the token run ends cleanly', program.end(visible_window('Mirovela')), 0)
    text = open(os.path.join(data, 'Mirovela', 'mirovela.log'), encoding='utf-8',
                errors='replace').read()
    check('no token, session or user info in mirovela.log', 'SECRET' in text, False)
    check('nor on standard error', 'SECRET' in program.text(), False)
    check('the start line names the version, the engine and the profile folder',
          bool(re.search(r'starting Mirovela \d+\.\d+\.\d+ on WebKitGTK \d+\.\d+\.\d+, profile folder '
                         + re.escape(os.path.join(data, 'Mirovela')) + '$', text, re.M)), True)


class Context:
    """What the checks share: the desktop's environment, the work folder, the
    recorder's file, the stand-in server and its keys."""

    def __init__(self, env, work, record, server, keys):
        self.env, self.work, self.record, self.server, self.keys = env, work, record, server, keys


def check_offline(c):
    c.server = check_offline_then_back(c.env, c.work, c.server, c.keys)


# Every check, in order: each one is run whatever became of those before it.
def check_failed_start_is_logged(env, work):
    """Without a display the program cannot start: its failure line is in the
    log file all the same, since the log is opened before anything can fail."""
    data = os.path.join(work, 'no-display-data')
    bare = {k: v for k, v in env.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    bare['XDG_DATA_HOME'] = data
    try:
        status = subprocess.run([PROGRAM], env=bare, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60).returncode
    except subprocess.TimeoutExpired:
        status = 'still running after 60 s without a display'
    check('without a display the program ends with status 1', status, 1)
    log = os.path.join(data, 'Mirovela', 'mirovela.log')
    text = open(log).read() if os.path.exists(log) else 'no ' + log
    check('its failure is in the log file', text.rstrip('\n').endswith(' cannot open the display'), True)


CHECKS = [
    lambda c: check_first_run(c.env, c.work, c.record),
    lambda c: check_second_run(c.env, c.work),
    lambda c: check_foreign_document(c.env, c.work, c.record),
    lambda c: check_foreign_frame(c.env, c.work, c.record),
    lambda c: check_downloads(c.env, c.work),
    lambda c: check_download_folders(c.env, c.work),
    lambda c: check_transfer_failing_midway(c.env, c.work),
    lambda c: check_frame_mark_ends_with_its_document(c.env, c.work),
    lambda c: check_links(c.env, c.work, c.record),
    lambda c: check_clipboard(c.env, c.work),
    lambda c: check_handler_start(c.env, c.record, c.work),
    lambda c: check_profile_and_cache_folders(c.env, c.work),
    lambda c: check_failed_start_is_logged(c.env, c.work),
    lambda c: check_other_permissions_denied(c.env, c.work),
    lambda c: check_offline_page_only_for_the_application(c.env, c.work),
    lambda c: check_web_process_comes_back(c.env, c.work),
    lambda c: check_crash_loop_gives_up(c.env, c.work),
    lambda c: check_new_windows(c.env, c.work, c.record),
    lambda c: check_busy_page(c.env, c.work),
    lambda c: check_busy_page_wait(c.env, c.work),
    lambda c: check_busy_page_reload(c.env, c.work),
    lambda c: check_small_screens(c.env, c.work),
    lambda c: check_unreachable_with_network_up(c.env, c.work, c.keys),
    lambda c: check_network_in_steps(c.env, c.work, c.keys),
    lambda c: check_long_download_addresses(c.env, c.work),
    lambda c: check_failed_start_keeps_tokens_out(c.env, c.work),
    check_offline,
    lambda c: check_engine_missing(c.env, c.work),
]


def check_name(fn):
    """The check's own name, from the one function a CHECKS entry calls."""
    code = fn.__code__
    return next((n for n in code.co_names if n.startswith('check_')), fn.__name__)


def run_check(fn, context):
    """Runs one check: an event that did not come, or any error, is one failed check,
    and whatever the check left running is ended, so that the next one starts afresh."""
    try:
        fn(context)
    except Missing as e:
        fail(check_name(fn), str(e))
    except Exception as e:  # a check that broke is a failure too, never the end of the run
        traceback.print_exc()
        fail(check_name(fn), f'{type(e).__name__}: {e}')
    finally:
        for program in list(Program.running):
            program.kill()
        Site.redirect_start = None
        Site.app_page = os.path.join(HERE, 'site', 'app.html')
        while not reports.empty():
            reports.get_nowait()


def main():
    work = tempfile.mkdtemp(prefix='mirovela-e2e-')
    xvfb = context = None
    try:
        try:
            keys = prepare_namespace(work)
            server = serve(*keys)
            xvfb = start_display()
            env, record = desktop(work)
            context = Context(env, work, record, server, keys)
        except Exception as e:
            traceback.print_exc()
            fail('the test namespace, the stand-in and the display', f'{type(e).__name__}: {e}')
        # MIROVELA_E2E_ONLY=downloads,clipboard runs the checks whose names hold one of
        # these words (while working on them); the final line then counts those only.
        only = [w for w in os.environ.get('MIROVELA_E2E_ONLY', '').split(',') if w]
        if context:
            for fn in CHECKS:
                if not only or any(w in check_name(fn) for w in only):
                    run_check(fn, context)
    finally:
        if context and context.server:
            context.server.shutdown()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if os.environ.get('MIROVELA_E2E_KEEP'):
            print(f'kept {work}', flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f'{len(passed)} passed, {len(failures)} failed', flush=True)
    return 1 if failures or not passed else 0


if __name__ == '__main__':
    sys.exit(main())
