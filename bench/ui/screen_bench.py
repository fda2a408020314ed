#!/usr/bin/python3
"""On-screen figures of the real window under Xvfb (run through bench/ui/screen_bench.sh).

Each terminal runs bash without start-up files at a "$ " prompt, its cursor not blinking,
at the same window size, and is measured the same way, side by side in one run:
- key to pixel: a key sent with XTEST into the focused window, and the time until the
  pixels of the cursor's row change on screen, read with XGetImage (an "x" and its
  BackSpace in turn), at rest and while another pane (or window) floods;
- CPU time of all the terminal's processes and of the X server over 30 s at rest with the
  window focused;
- PSS memory of all the terminal's processes with 1, 4 and 16 tabs (Morvalen);
- four payloads (plain, colour-dense, wide CJK, cursor motion), from the Enter of `cat` to
  the screen that shows their end.
Terminals: Morvalen (MORVALEN_BIN), xterm, and the same terminal engine in a plain
Chromium page fed by a WebSocket from a pty (where chromium is installed). Figures only:
the bench never fails on them.
"""
import base64
import hashlib
import http.server
import json
import os
import pty
import random
import select
import shutil
import signal
import socketserver
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEYS = int(os.environ.get('BENCH_KEYS', '50'))
ONLY = os.environ.get('BENCH_ONLY', '')  # comma-separated names of terminals to run
PARTS = os.environ.get('BENCH_PARTS', 'keys,flood,cpu,memory,payloads').split(',')
WIDTH, HEIGHT = 1200, 780


# --- the X side ---------------------------------------------------------------------

def x_open():
    from Xlib import X, XK, display
    from Xlib.ext import xtest
    return display.Display(), X, XK, xtest


class Screen:
    def __init__(self):
        self.d, self.X, self.XK, self.xtest = x_open()
        self.root = self.d.screen().root

    def name_of(self, w):
        try:
            n = w.get_full_property(self.d.intern_atom('_NET_WM_NAME'), self.d.intern_atom('UTF8_STRING'))
            if n and n.value:
                return n.value.decode('utf-8', 'replace') if isinstance(n.value, bytes) else str(n.value)
            n = w.get_wm_name()
            return n.decode() if isinstance(n, bytes) else (n or '')
        except Exception:
            return ''

    def find(self, title, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w in self.root.query_tree().children:
                try:
                    if title in self.name_of(w) and w.get_attributes().map_state == self.X.IsViewable:
                        g = w.get_geometry()
                        if g.width > 100:
                            return w
                except Exception:
                    pass
            time.sleep(0.2)
        raise RuntimeError(f'no window titled {title}')

    def rect(self, w):
        g = w.get_geometry()
        t = w.translate_coords(self.root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def focus(self, w):
        w.raise_window()
        w.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.d.sync()

    def grab(self, r):
        x, y, w, h = r
        return self.root.get_image(x, y, w, h, self.X.ZPixmap, 0xffffffff).data

    def keycode(self, ch):
        names = {' ': 'space', '.': 'period', '/': 'slash', '-': 'minus', '_': 'underscore', ';': 'semicolon',
                 ':': 'colon', '$': 'dollar', '\n': 'Return', '>': 'greater', '<': 'less', '&': 'ampersand',
                 '|': 'bar', '=': 'equal', "'": 'apostrophe', '"': 'quotedbl', '*': 'asterisk', '+': 'plus'}
        sym = self.XK.string_to_keysym(names.get(ch, ch))
        code = self.d.keysym_to_keycode(sym)
        shift = self.d.keycode_to_keysym(code, 0) != sym
        return code, shift

    def key(self, name, shift=False, ctrl=False):
        code = self.d.keysym_to_keycode(self.XK.string_to_keysym(name))
        self.press(code, shift, ctrl)

    def press(self, code, shift=False, ctrl=False, flush=True):
        X, t = self.X, self.xtest
        mods = []
        if ctrl:
            mods.append(self.d.keysym_to_keycode(self.XK.string_to_keysym('Control_L')))
        if shift:
            mods.append(self.d.keysym_to_keycode(self.XK.string_to_keysym('Shift_L')))
        for m in mods:
            t.fake_input(self.d, X.KeyPress, m)
        t.fake_input(self.d, X.KeyPress, code)
        t.fake_input(self.d, X.KeyRelease, code)
        for m in reversed(mods):
            t.fake_input(self.d, X.KeyRelease, m)
        if flush:
            self.d.flush()

    def type(self, text, pause=0.01):
        for ch in text:
            code, shift = self.keycode(ch)
            self.press(code, shift)
            self.d.sync()
            time.sleep(pause)

    def click(self, x, y):
        t, X = self.xtest, self.X
        t.fake_input(self.d, X.MotionNotify, x=x, y=y)
        t.fake_input(self.d, X.ButtonPress, 1)
        t.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()


def settle(scr, r, quiet=0.4, timeout=20):
    """Waits until the region's pixels stay the same for `quiet` seconds; returns them."""
    last = scr.grab(r)
    since = time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = scr.grab(r)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def changed_box(a, b, r):
    """The bounding box (in screen coordinates) of the pixels that differ between two grabs of r."""
    x, y, w, h = r
    stride = w * 4
    rows = [i for i in range(h) if a[i * stride:(i + 1) * stride] != b[i * stride:(i + 1) * stride]]
    if not rows:
        return None
    x0, x1 = w, -1
    for i in rows:
        ra, rb = a[i * stride:(i + 1) * stride], b[i * stride:(i + 1) * stride]
        for j in range(w):
            if ra[j * 4:j * 4 + 3] != rb[j * 4:j * 4 + 3]:
                x0 = min(x0, j)
                break
        for j in range(w - 1, -1, -1):
            if ra[j * 4:j * 4 + 3] != rb[j * 4:j * 4 + 3]:
                x1 = max(x1, j)
                break
    return (x + x0, y + rows[0], x1 - x0 + 1, rows[-1] - rows[0] + 1)


def cursor_band(scr, area):
    """Types an "x" at the prompt and finds the cells it changed; rubs it out again."""
    for _ in range(5):
        before = settle(scr, area)
        scr.type('x')
        after = settle(scr, area)
        box = changed_box(before, after, area)
        scr.key('BackSpace')
        settle(scr, area)
        if box:
            break
        time.sleep(5)
    else:
        raise RuntimeError('the key changed nothing on screen')
    x, y, w, h = box
    # The echoed cell, the cursor's next cell and one either side.
    pad = max(4, w)
    x0 = max(area[0], x - pad)
    return (x0, y, min(w + 2 * pad, area[0] + area[2] - x0), h)


def key_to_pixel(scr, area, n=KEYS, pids=None):
    band = cursor_band(scr, area)
    times, misses = [], 0
    xs = xserver_pid()
    cpu0 = sum(cpu_ticks(p) for p in (pids() if pids else []) + [xs])
    x_code, _ = scr.keycode('x')
    bs_code = scr.d.keysym_to_keycode(scr.XK.string_to_keysym('BackSpace'))
    for i in range(2 * n):
        time.sleep(random.uniform(0.12, 0.2))
        before = scr.grab(band)
        code = x_code if i % 2 == 0 else bs_code
        t0 = time.perf_counter()
        scr.press(code)
        deadline = t0 + 3
        while True:
            now = scr.grab(band)
            t = time.perf_counter()
            if now != before:
                times.append((t - t0) * 1000)
                break
            if t > deadline:
                misses += 1
                break
            time.sleep(0.0005)
    # CPU time a key and its echo cost all the processes and the X server, milliseconds:
    # what a busy machine turns into waiting.
    cpu = (sum(cpu_ticks(p) for p in (pids() if pids else []) + [xs]) - cpu0) * 10 / (2 * n)
    return times, misses, cpu


PHASE_HOOK = '''
const id = window.__morvalenPanes.ids()[0];
const now = () => performance.timeOrigin + performance.now();
const p = window.__phases = { kd: [], write: [], frame: [] };
document.addEventListener('keydown', () => p.kd.push(now()), true);
window.__morvalenPanes.tap(id, () => {
  p.write.push(now());
  requestAnimationFrame(() => p.frame.push(now()));
});
return id;
'''


def phases(scr, area, wd, n=KEYS):
    """Where a key's time goes: X to the page's keydown, to the echo's write into the
    terminal (the bridge, the session and the shell), to the next frame of the page, to
    the pixels on screen (the engine's compositor and the window)."""
    band = cursor_band(scr, area)
    wd.script(PHASE_HOOK)
    x_code, _ = scr.keycode('x')
    bs_code = scr.d.keysym_to_keycode(scr.XK.string_to_keysym('BackSpace'))
    rows = []
    for i in range(2 * n):
        time.sleep(random.uniform(0.12, 0.2))
        before = scr.grab(band)
        t0 = time.time()
        scr.press(x_code if i % 2 == 0 else bs_code)
        deadline = t0 + 3
        while time.time() < deadline:
            if scr.grab(band) != before:
                break
            time.sleep(0.0005)
        t1 = time.time()
        time.sleep(0.05)
        p = wd.script('const p = window.__phases; const r = {kd: p.kd[0], write: p.write[0], frame: p.frame[0]};'
                      'p.kd = []; p.write = []; p.frame = []; return r;')
        if p.get('kd') and p.get('write') and p.get('frame'):
            rows.append(((p['kd'] - t0 * 1000), p['write'] - p['kd'], p['frame'] - p['write'], t1 * 1000 - p['frame']))
    return [pct([r[k] for r in rows], 0.5) for k in range(4)], len(rows)


class WebDriver:
    def __init__(self, port):
        self.base = f'http://127.0.0.1:{port}'
        self.session = None

    def request(self, method, url, body=None):
        import urllib.request
        req = urllib.request.Request(self.base + url, method=method, data=None if body is None else json.dumps(body).encode(),
                                     headers={'content-type': 'application/json'})
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read())

    def open(self):
        deadline = time.monotonic() + 180
        while time.monotonic() < deadline:
            try:
                v = self.request('POST', '/session', {'capabilities': {'alwaysMatch': {}}})['value']
                if v.get('sessionId'):
                    self.session = v['sessionId']
                    return
            except Exception:
                pass
            time.sleep(0.5)
        raise RuntimeError('no WebDriver session')

    def script(self, body, *args):
        return self.request('POST', f'/session/{self.session}/execute/sync', {'script': body, 'args': list(args)})['value']


def free_port():
    import socket
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def pct(xs, p):
    if not xs:
        return float('nan')
    s = sorted(xs)
    return s[min(len(s) - 1, int(round(p * (len(s) - 1))))]


# --- processes ------------------------------------------------------------------------

def children_of():
    kids = {}
    for p in os.listdir('/proc'):
        if not p.isdigit():
            continue
        try:
            with open(f'/proc/{p}/stat') as f:
                ppid = int(f.read().rsplit(') ', 1)[1].split()[1])
            kids.setdefault(ppid, []).append(int(p))
        except (OSError, IndexError, ValueError):
            pass
    return kids


def tree(pid):
    kids, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def cpu_ticks(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(') ', 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return 0


def pss_kib(pid):
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def xserver_pid():
    disp = os.environ.get('DISPLAY', ':0').split('.')[0]
    for p in os.listdir('/proc'):
        if p.isdigit():
            try:
                with open(f'/proc/{p}/cmdline', 'rb') as f:
                    args = f.read().split(b'\0')
                if args and os.path.basename(args[0]) == b'Xvfb' and disp.encode() in args:
                    return int(p)
            except OSError:
                pass
    return None


def cpu_over(pids_of, seconds):
    xs = xserver_pid()
    before = {p: cpu_ticks(p) for p in pids_of()}
    xb = cpu_ticks(xs) if xs else 0
    time.sleep(seconds)
    per = {}
    for p in pids_of():
        d = cpu_ticks(p) - before.get(p, 0)
        if d:
            per[comm(p)] = per.get(comm(p), 0) + d / 100
    xcpu = (cpu_ticks(xs) - xb) / 100 if xs else float('nan')
    return sum(per.values()), xcpu, per


def memory(pids):
    per = {}
    for p in pids:
        per[comm(p)] = per.get(comm(p), 0) + pss_kib(p) / 1024
    return sum(per.values()), per


# --- payloads ---------------------------------------------------------------------------

MARK = b'\x1b[0m\x1b[H\x1b[2J\x1b[7m == end of the payload == \x1b[0m\r\n\x1b[7m == end of the payload == \x1b[0m\r\n'


def payloads(folder):
    def write(name, size, line):
        path = os.path.join(folder, name)
        out, n, i = [], 0, 0
        while n < size:
            s = line(i)
            out.append(s)
            n += len(s)
            i += 1
        with open(path, 'wb') as f:
            f.write(b''.join(out) + MARK)
        return name

    words = ['build', 'ok', 'src/main.cpp', 'warning:', 'done', 'error', 'note:', 'test']

    def plain(i):
        return f'{i:08d} plain text of a build log {words[i % 8]} {"abcdefghij" * 6}\r\n'.encode()

    def colour(i):
        # An SGR every few cells: 256 colours, bold, reset, as agents and compilers write.
        parts = []
        for k in range(12):
            c = (i * 7 + k * 13) % 256
            parts.append(f'\x1b[38;5;{c}m{words[(i + k) % 8][:5]}\x1b[{1 if k % 3 == 0 else 22}m ')
        return (''.join(parts) + '\x1b[0m\r\n').encode()

    cjk = '終端機模擬器로그출력テスト文字列漢字한국어日本語中文字符'

    def wide(i):
        return (f'{i:06d} ' + ''.join(cjk[(i + k) % len(cjk)] for k in range(34)) + '\r\n').encode()

    def motion(i):
        # Cursor moves as progress bars and full-screen programs write them.
        r, c = 1 + i % 30, 1 + (i * 11) % 60
        return (f'\x1b[{r};{c}H\x1b[K{i:07d} \x1b[2A\x1b[5C#\x1b[1B\x1b[3D=\x1b[s\x1b[10;10H*\x1b[u\x1b[2K\r{words[i % 8]}'
                f'\x1b[{1 + i % 5}C|\r\n').encode()

    mb = 1024 * 1024
    scale = float(os.environ.get('BENCH_PAYLOAD_SCALE', '1'))
    return [
        ('plain', f'{15 * scale:g} MB', write('p1', int(15 * mb * scale), plain)),
        ('colour-dense', f'{6 * scale:g} MB', write('p2', int(6 * mb * scale), colour)),
        ('wide CJK', f'{6 * scale:g} MB', write('p3', int(6 * mb * scale), wide)),
        ('cursor motion', f'{6 * scale:g} MB', write('p4', int(6 * mb * scale), motion)),
    ]


def time_payload(scr, area, name):
    """Enter of `cat NAME` to the screen that shows the payload's end; warm once first."""
    def run():
        scr.type(f'cat {name}')
        t0 = time.perf_counter()
        scr.key('Return')
        return t0

    # Untimed: fills the scrollback as the timed run finds it, then the end's own screen.
    run()
    settle(scr, area, quiet=1.0, timeout=600)
    scr.type('clear\n')
    a = settle(scr, area, quiet=1.0)
    scr.type('cat m\n')
    b = settle(scr, area, quiet=1.5)
    box = changed_box(a, b, area)
    if not box:
        return float('nan')
    x, y, w, h = box
    # The marker's rows, clear of a scroll bar at the right.
    ref_band = (x, y, min(w, 200), h)
    want = scr.grab(ref_band)
    # The timed run starts from a screen other than its end.
    scr.type('clear\n')
    settle(scr, area, quiet=1.0)
    t0 = run()
    deadline = t0 + 300
    while time.perf_counter() < deadline:
        if scr.grab(ref_band) == want:
            return (time.perf_counter() - t0) * 1000
        time.sleep(0.002)
    return float('nan')


# --- terminals ------------------------------------------------------------------------

def shell_env(folder):
    env = dict(os.environ)
    for k in ('BASH_ENV', 'ENV', 'PROMPT_COMMAND'):
        env.pop(k, None)
    env['PS1'] = '$ '
    env['HOME'] = folder
    return env


def bash_wrapper(folder, flood_file=None):
    """The shell of a new pane: bash at a "$ " prompt, or the flood once FOLDER/flood-next is there."""
    path = os.path.join(folder, 'shell')
    with open(path, 'w') as f:
        f.write('#!/bin/sh\n')
        if flood_file:
            f.write(f'if [ -e {folder}/flood-next ]; then rm -f {folder}/flood-next; exec bash -c "while :; do cat {flood_file}; done"; fi\n')
        f.write('export PS1="$ "\nexec bash --norc --noprofile -i\n')
    os.chmod(path, 0o755)
    return path


class Morvalen:
    name = 'Morvalen'
    title = 'Morvalen'

    def __init__(self, folder, flood_file, automation=False):
        self.folder, self.flood_file = folder, flood_file
        self.automation = automation
        self.driver = None

    def start(self):
        home = tempfile.mkdtemp(prefix='morvalen-screen-')
        self.home = home
        env = shell_env(self.folder)
        env.update({'HOME': home, 'XDG_RUNTIME_DIR': os.path.join(home, 'run'), 'XDG_DATA_HOME': os.path.join(home, 'data'),
                    'XDG_CACHE_HOME': os.path.join(home, 'cache'), 'XDG_CONFIG_HOME': os.path.join(home, 'config'),
                    'SHELL': bash_wrapper(home, self.flood_file)})
        os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
        os.makedirs(os.path.join(env['XDG_CONFIG_HOME'], 'Morvalen'))
        with open(os.path.join(env['XDG_CONFIG_HOME'], 'Morvalen', 'servers.toml'), 'w') as f:
            f.write('version = 1\n\n[settings]\ncursorBlink = false\n')
        args = ['--cwd', self.folder]
        if self.automation:
            inspector, driver = free_port(), free_port()
            env['WEBKIT_INSPECTOR_SERVER'] = f'127.0.0.1:{inspector}'
            args.insert(0, '--automation')
            self.driver = subprocess.Popen(['WebKitWebDriver', f'--port={driver}', f'--target=127.0.0.1:{inspector}'],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.wd = WebDriver(driver)
        self.proc = subprocess.Popen([os.environ.get('MORVALEN_BIN', os.path.join(ROOT, 'build/morvalen'))] + args,
                                     env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "log"), "w"), cwd=self.folder)

    def pids(self):
        return tree(self.proc.pid)

    def new_tab(self, scr):
        scr.key('t', ctrl=True)

    def start_flood(self, scr, win):
        x, y, w, h = scr.rect(win)
        # The new pane's shell is the flood: nothing typed while a pane floods.
        open(os.path.join(self.home, 'flood-next'), 'w').close()
        scr.key('d', ctrl=True, shift=True)
        time.sleep(5)
        scr.click(x + w // 2, y + h // 4)
        time.sleep(1)
        return (x, y, w, h // 2 - 10)

    def stop(self):
        if self.driver:
            self.driver.terminate()
            self.driver.wait()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.home, ignore_errors=True)


class Xterm:
    name = 'xterm'
    title = 'bench-xterm'

    def __init__(self, folder, flood_file):
        self.folder, self.flood_file = folder, flood_file
        self.others = []

    def args(self, title, geometry):
        return ['xterm', '-T', title, '-geometry', geometry, '-fa', 'DejaVu Sans Mono', '-fs', '11', '-bg', '#0d1117',
                '-fg', '#c9d1d9', '+sb', '-sl', '100000']

    def start(self):
        env = shell_env(self.folder)
        self.proc = subprocess.Popen(self.args(self.title, '130x40+0+0') + ['-e', bash_wrapper(self.folder)], env=env,
                                     cwd=self.folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pids(self):
        out = tree(self.proc.pid)
        for o in self.others:
            out += tree(o.pid)
        return out

    def new_tab(self, scr):
        self.others.append(subprocess.Popen(self.args('bench-xterm-more', '80x24+0+0') + ['-e', bash_wrapper(self.folder)],
                                            env=shell_env(self.folder), cwd=self.folder))

    def start_flood(self, scr, win):
        self.others.append(subprocess.Popen(
            self.args('bench-xterm-flood', '130x20+0+800') +
            ['-e', 'bash', '-c', f'while :; do cat {self.flood_file}; done'], cwd=self.folder))
        time.sleep(2)
        scr.focus(win)
        return scr.rect(win)

    def stop(self):
        for p in [self.proc] + self.others:
            p.terminate()
        for p in [self.proc] + self.others:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


PAGE = '''<!doctype html><html><head><meta charset="utf-8"><title>bench-page</title>
<link rel="stylesheet" href="/nm/@xterm/xterm/css/xterm.css">
<style>
@font-face { font-family: 'JetBrains Mono'; src: url('/nm/@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2') format('woff2'); }
html, body { margin: 0; height: 100%; background: #0d1117; overflow: hidden; }
.pane { position: absolute; left: 0; right: 0; }
</style>
<script src="/nm/@xterm/xterm/lib/xterm.js"></script>
<script src="/nm/@xterm/addon-fit/lib/addon-fit.js"></script>
<script src="/nm/@xterm/addon-webgl/lib/addon-webgl.js"></script>
<script src="/nm/@xterm/addon-unicode11/lib/addon-unicode11.js"></script>
</head><body><script>
const q = new URLSearchParams(location.search);
const flood = q.get('flood');
const panes = flood ? 2 : 1;
async function pane(i, cmd) {
  const el = document.createElement('div');
  el.className = 'pane';
  el.style.top = (i * 100 / panes) + '%';
  el.style.height = (100 / panes) + '%';
  document.body.appendChild(el);
  const term = new Terminal({ fontFamily: "'JetBrains Mono', Menlo, Consolas, monospace", fontSize: 14, lineHeight: 1,
    scrollback: 100000, cursorStyle: 'bar', cursorBlink: false, allowProposedApi: true,
    theme: { background: '#0d1117', foreground: '#c9d1d9' } });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new Unicode11Addon.Unicode11Addon());
  term.unicode.activeVersion = '11';
  term.open(el);
  let renderer = 'dom';
  try { term.loadAddon(new WebglAddon.WebglAddon()); renderer = 'webgl'; } catch (e) {}
  fit.fit();
  const ws = new WebSocket(`ws://${location.host}/pty?cols=${term.cols}&rows=${term.rows}` + (cmd ? '&cmd=' + encodeURIComponent(cmd) : ''));
  ws.binaryType = 'arraybuffer';
  ws.onmessage = (ev) => term.write(new Uint8Array(ev.data));
  const enc = new TextEncoder();
  term.onData((d) => ws.send(enc.encode(d)));
  term.onBinary((d) => ws.send(Uint8Array.from(d, (c) => c.charCodeAt(0))));
  if (i === 0) term.focus();
  document.title = 'bench-page ' + renderer;
  return term;
}
document.fonts.load("14px 'JetBrains Mono'").then(async () => {
  await pane(0, null);
  if (flood) await pane(1, flood);
});
</script></body></html>
'''


class PtyHandler(http.server.BaseHTTPRequestHandler):
    """The page, the terminal engine's files, and /pty: a WebSocket to a shell on a pty."""
    folder = None

    def log_message(self, *a):
        pass

    def do_GET(self):
        from urllib.parse import urlparse, parse_qs
        u = urlparse(self.path)
        if u.path == '/':
            body = PAGE.encode()
            self.send_response(200)
            self.send_header('content-type', 'text/html')
            self.send_header('content-length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif u.path.startswith('/nm/'):
            path = os.path.normpath(os.path.join(ROOT, 'ui/node_modules', u.path[4:]))
            if not path.startswith(os.path.join(ROOT, 'ui/node_modules')) or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, 'rb') as f:
                body = f.read()
            types = {'.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2'}
            self.send_response(200)
            self.send_header('content-type', types.get(os.path.splitext(path)[1], 'application/octet-stream'))
            self.send_header('content-length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif u.path == '/pty':
            q = parse_qs(u.query)
            self.pty(int(q['cols'][0]), int(q['rows'][0]), q.get('cmd', [None])[0])
        else:
            self.send_error(404)

    def pty(self, cols, rows, cmd):
        key = self.headers['Sec-WebSocket-Key']
        accept = base64.b64encode(hashlib.sha1((key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').encode()).digest()).decode()
        self.send_response(101)
        self.send_header('Upgrade', 'websocket')
        self.send_header('Connection', 'Upgrade')
        self.send_header('Sec-WebSocket-Accept', accept)
        self.end_headers()
        self.wfile.flush()
        sock = self.connection
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.folder)
            os.environ.update(shell_env(self.folder))
            os.environ['TERM'] = 'xterm-256color'
            if cmd:
                os.execvp('bash', ['bash', '-c', cmd])
            os.execvp('bash', ['bash', '--norc', '--noprofile', '-i'])
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))
        send_lock = threading.Lock()

        def out():
            while True:
                try:
                    b = os.read(fd, 65536)
                except OSError:
                    break
                if not b:
                    break
                n = len(b)
                head = b'\x82' + (bytes([n]) if n < 126 else (b'\x7e' + struct.pack('>H', n) if n < 65536 else b'\x7f' + struct.pack('>Q', n)))
                with send_lock:
                    try:
                        sock.sendall(head + b)
                    except OSError:
                        break

        threading.Thread(target=out, daemon=True).start()
        rf = sock.makefile('rb')
        try:
            while True:
                h = rf.read(2)
                if len(h) < 2:
                    break
                op, n = h[0] & 15, h[1] & 127
                if n == 126:
                    n = struct.unpack('>H', rf.read(2))[0]
                elif n == 127:
                    n = struct.unpack('>Q', rf.read(8))[0]
                mask = rf.read(4) if h[1] & 128 else b'\0\0\0\0'
                data = bytes(c ^ mask[i % 4] for i, c in enumerate(rf.read(n)))
                if op == 8:
                    break
                if op in (1, 2):
                    os.write(fd, data)
        finally:
            os.kill(pid, signal.SIGHUP)
            os.close(fd)


def serve(folder, port):
    PtyHandler.folder = folder

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    Server(('127.0.0.1', port), PtyHandler).serve_forever()


class Page:
    name = 'page'
    title = 'bench-page'

    def __init__(self, folder, flood_file):
        self.folder, self.flood_file = folder, flood_file
        self.server = None
        self.procs = []

    def browser(self, query=''):
        import socket
        if not self.server:
            s = socket.socket()
            s.bind(('127.0.0.1', 0))
            self.port = s.getsockname()[1]
            s.close()
            self.server = subprocess.Popen([sys.executable, os.path.abspath(__file__), 'serve', self.folder, str(self.port)])
            time.sleep(1)
        profile = tempfile.mkdtemp(prefix='bench-chromium-')
        self.profiles = getattr(self, 'profiles', []) + [profile]
        p = subprocess.Popen(['chromium', f'--user-data-dir={profile}', '--no-first-run', '--no-default-browser-check',
                              '--no-sandbox', '--disable-extensions', '--ignore-gpu-blocklist', '--enable-unsafe-swiftshader', '--disable-background-networking', '--password-store=basic',
                              f'--window-size={WIDTH},{HEIGHT}', '--window-position=0,0',
                              f'--app=http://127.0.0.1:{self.port}/{query}'],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def start(self):
        self.proc = self.browser()

    def pids(self):
        out = []
        for p in self.procs:
            out += tree(p.pid)
        # The page's shells are the server's children.
        return out + (tree(self.server.pid) if self.server else [])

    def new_tab(self, scr):
        self.browser()

    def start_flood(self, scr, win):
        self.stop_browsers()
        self.browser('?flood=' + f'while :; do cat {self.flood_file}; done'.replace(' ', '%20'))
        time.sleep(1)
        w = scr.find(self.title)
        self.window = w
        x, y, ww, h = scr.rect(w)
        time.sleep(3)
        scr.focus(w)
        scr.click(x + ww // 2, y + h // 4)
        return (x, y, ww, h // 2 - 10)

    def stop_browsers(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []

    def stop(self):
        self.stop_browsers()
        if self.server:
            self.server.terminate()
            self.server.wait()
        for p in getattr(self, 'profiles', []):
            shutil.rmtree(p, ignore_errors=True)


def measure(term, folder, files):
    scr = Screen()
    term.start()
    out = {'name': term.name}
    try:
        win = scr.find(term.title)
        time.sleep(3)
        scr.focus(win)
        area = scr.rect(win)
        out['window'] = f'{area[2]}x{area[3]}'
        if isinstance(term, Page):
            out['renderer'] = scr.name_of(win).split(' ')[-1]
        # Up when the screen holds still (a spinner turns while a pane connects).
        settle(scr, area, quiet=2.0, timeout=240)
        cursor_band(scr, area)  # the prompt is there
        if 'memory' in PARTS or 'memory1' in PARTS:
            time.sleep(5)
            out['pss1'] = memory(term.pids())
        if getattr(term, 'automation', False):
            term.wd.open()
            key_to_pixel(scr, area, 5)  # warm
            out['phases'] = phases(scr, area, term.wd)
            return out
        if 'keys' in PARTS:
            key_to_pixel(scr, area, 5)  # warm
            t, miss, cpu = key_to_pixel(scr, area, pids=term.pids)
            out['rest'] = (pct(t, 0.5), pct(t, 0.9), miss, cpu)
        if 'cpu' in PARTS:
            time.sleep(12)  # past a blink rest or any settling
            out['cpu'] = cpu_over(term.pids, 30)
        if 'payloads' in PARTS:
            out['payloads'] = []
            for label, size, name in files:
                out['payloads'].append((label, size, time_payload(scr, area, name)))
            scr.type('clear\n')
        if 'memory' in PARTS and not isinstance(term, Page):
            for n in (4, 16):
                while len(out.get('tabs', [])) < n - 1:
                    term.new_tab(scr)
                    out.setdefault('tabs', []).append(1)
                    time.sleep(1.5)
                time.sleep(5)
                out[f'pss{n}'] = memory(term.pids())
            if isinstance(term, Morvalen):
                for _ in range(15):
                    scr.key('w', ctrl=True)
                    time.sleep(0.5)
            else:
                for o in term.others:
                    o.terminate()
                term.others = []
            time.sleep(2)
            scr.focus(win)
        if 'flood' in PARTS:
            farea = term.start_flood(scr, win)
            time.sleep(2)
            t, miss, cpu = key_to_pixel(scr, farea)
            out['flood'] = (pct(t, 0.5), pct(t, 0.9), miss, cpu)
    finally:
        term.stop()
    return out


def report(r, ref=None):
    lines = [f"{r['name']} ({r.get('window', '?')}{', renderer ' + r['renderer'] if 'renderer' in r else ''}):"]

    def ratio(key, i=0):
        if ref and key in ref and key in r and ref[key][i] > 0:
            return f" ({r[key][i] / ref[key][i]:.2f}x {ref['name']})"
        return ''

    if 'rest' in r:
        m, p, miss, cpu = r['rest']
        lines.append(f'  key to pixel at rest: median {m:.1f} ms, p90 {p:.1f} ms{ratio("rest")}; CPU per key {cpu:.1f} ms{ratio("rest", 3)}' +
                     (f', {miss} keys unseen' if miss else ''))
    if 'flood' in r:
        m, p, miss, _ = r['flood']
        lines.append(f'  key to pixel while another pane floods: median {m:.1f} ms, p90 {p:.1f} ms{ratio("flood")}' +
                     (f', {miss} keys unseen' if miss else ''))
    if 'cpu' in r:
        total, xcpu, per = r['cpu']
        detail = ', '.join(f'{k} {v:.2f}' for k, v in sorted(per.items(), key=lambda kv: -kv[1]))
        lines.append(f'  CPU in 30 s at rest with focus: {total:.2f} s for its processes ({detail or "none"}), X server {xcpu:.2f} s')
    for n in (1, 4, 16):
        if f'pss{n}' in r:
            total, per = r[f'pss{n}']
            detail = ', '.join(f'{k} {v:.0f}' for k, v in sorted(per.items(), key=lambda kv: -kv[1])[:4])
            lines.append(f'  memory (PSS) with {n} tab{"s" if n > 1 else ""}: {total:.0f} MiB ({detail})')
    if 'phases' in r:
        (a, b, c, d), n = r['phases']
        lines.append(f'  where a key\'s time goes (medians of {n}): X to the page\'s keydown {a:.1f} ms, to the echo\'s write '
                     f'into the terminal {b:.1f} ms, to the page\'s next frame {c:.1f} ms, to the pixels on screen {d:.1f} ms')
    for i, (label, size, ms) in enumerate(r.get('payloads', [])):
        rt = ''
        if ref and ref.get('payloads') and ref['payloads'][i][2] > 0:
            rt = f" ({ms / ref['payloads'][i][2]:.2f}x {ref['name']})"
        lines.append(f'  {label} {size} to screen: {ms:.0f} ms{rt}')
    return '\n'.join(lines)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == 'serve':
        return serve(sys.argv[2], int(sys.argv[3]))
    folder = tempfile.mkdtemp(prefix='screen-bench-')
    try:
        files = payloads(folder) if 'payloads' in PARTS else []
        with open(os.path.join(folder, 'm'), 'wb') as f:
            f.write(MARK)
        flood = os.path.join(folder, 'flood.txt')
        with open(flood, 'wb') as f:
            f.write(b''.join(f'\x1b[3{i % 8}mflood line {i} \x1b[0m{"-" * 60}\r\n'.encode() for i in range(20000)))
        terms = []
        if shutil.which('xterm'):
            terms.append(Xterm(folder, flood))
        if shutil.which('chromium'):
            terms.append(Page(folder, flood))
        terms.append(Morvalen(folder, flood))
        if 'phases' in PARTS:
            terms.append(Morvalen(folder, flood, automation=True))
            terms[-1].name = 'Morvalen (automation)'
        if ONLY:
            terms = [t for t in terms if t.name.split(' ')[0] in ONLY.split(',')]
        results = {}
        for t in terms:
            results[t.name] = measure(t, folder, files)
            print(report(results[t.name]), flush=True)
        if 'Morvalen' in results and len(results) > 1:
            print('\nside by side:')
            for ref in [results[n] for n in results if n != 'Morvalen']:
                print(report(results['Morvalen'], ref))
        m = results.get('Morvalen')
        if m:
            print('targets: at rest median <= 17 ms, p90 <= 25 ms; flooding median <= 25 ms; < 0.1 s CPU in 30 s (processes and X '
                  'server); one pane < 300 MiB; colour-dense 6 MB <= 2.5 s and each payload no slower than the page')
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
