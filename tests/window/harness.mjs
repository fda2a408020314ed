// Starts Morvalen under automation and drives its window through WebKitWebDriver.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const BIN = process.env.MORVALEN_BIN ?? path.resolve(import.meta.dirname, '../../build/morvalen');

export const CLOSE_TOOL =
  process.env.MORVALEN_CLOSE_WINDOW ?? path.join(path.dirname(BIN), 'tests/host/morvalen_close_window');

// Asks the window titled `title` to close, as a window manager would.
export function requestClose(title) {
  return new Promise((resolve, reject) => {
    const p = spawn(CLOSE_TOOL, [title], { stdio: 'ignore' });
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`no window titled ${title}`))));
  });
}

export const DROP_TOOL =
  process.env.MORVALEN_DROP_FILES ?? path.join(path.dirname(BIN), 'tests/host/morvalen_drop_files');

// Drops files on the window titled `title` at screen position (x, y), as a file manager would.
export function dropFiles(title, x, y, paths) {
  return new Promise((resolve, reject) => {
    const p = spawn(DROP_TOOL, [title, String(x), String(y), ...paths], { stdio: 'ignore' });
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`drop failed (${code})`))));
  });
}

export const KEYS_TOOL =
  process.env.MORVALEN_PRESS_KEYS ?? path.join(path.dirname(BIN), 'tests/host/morvalen_press_keys');

// Focuses the shown window whose title holds `title` (is exactly the rest, after a leading "=")
// and presses chords such as "Control_L+Shift_L+Tab" as real key events of the X server.
export function pressKeys(title, ...chords) {
  return new Promise((resolve, reject) => {
    const p = spawn(KEYS_TOOL, [title, ...chords], { stdio: 'ignore' });
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`pressing ${chords} failed (${code})`))));
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Polls fn until it returns a truthy value; throws at the deadline.
export async function waitFor(fn, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}${last ? `: ${last}` : ''}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A private home: runtime, data, cache and config folders of one test.
export function makeHome() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'morvalen-window-'));
  const env = {
    HOME: root,
    XDG_RUNTIME_DIR: path.join(root, 'run'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // WebKit's helper processes may still be writing their caches as the program ends.
  const remove = () => {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // a temporary folder left behind fails no test
    }
  };
  return { root, env, remove };
}

// Writes the private home's servers.toml from its lines.
export function writeConfig(home, lines) {
  const dir = path.join(home.env.XDG_CONFIG_HOME, 'Morvalen');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'servers.toml'), lines.join('\n'));
}

// Runs the program; resolves with its exit code.
export function run(home, args, { cwd, env } = {}) {
  // Shells of the program read no start-up files named outside the private home.
  const { BASH_ENV, ENV, ZDOTDIR, ...inherited } = process.env;
  const child = spawn(BIN, args, {
    env: { ...inherited, ...home.env, ...env },
    cwd: cwd ?? home.root,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  return { child, exited, output: () => output };
}

export class Window {
  // Starts the program with --automation and opens a WebDriver session on its window.
  static async open(home, args = []) {
    const inspectorPort = await freePort();
    const driverPort = await freePort();
    const app = run(home, ['--automation', ...args], { env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` } });
    const w = new Window(app, driverPort);
    w.driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      stdio: 'ignore',
    });
    await waitFor(async () => (await fetch(`${w.base}/status`, { signal: AbortSignal.timeout(2000) })).ok, 'the WebDriver service');
    await w.newSession();
    await waitFor(() => w.script('return document.readyState === "complete" && !!window.__morvalen'), 'the page');
    return w;
  }

  // A busy machine takes many seconds over a session: each try waits for its answer.
  async newSession() {
    const session = await waitFor(async () => {
      const r = await this.request('POST', '/session', { capabilities: { alwaysMatch: {} } }, false);
      return r.value && r.value.sessionId ? r.value : null;
    }, 'a WebDriver session', 180000);
    this.session = session.sessionId;
  }

  constructor(app, driverPort) {
    this.app = app;
    this.base = `http://127.0.0.1:${driverPort}`;
  }

  async request(method, url, body, inSession = true) {
    const full = inSession ? `${this.base}/session/${this.session}${url}` : `${this.base}${url}`;
    const r = await fetch(full, {
      method,
      // Only ends a hang: a busy machine may take tens of seconds over one request.
      signal: AbortSignal.timeout(120000),
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.json();
  }

  async script(body, ...args) {
    const r = await this.request('POST', '/execute/sync', { script: body, args });
    if (r.value && r.value.error) throw new Error(`${r.value.error}: ${r.value.message}`);
    return r.value;
  }

  // Calls window.__morvalen.invoke in the page: {ok: value} or {err: text}.
  async invoke(cmd, args = {}) {
    const r = await this.request('POST', '/execute/async', {
      script:
        'const done = arguments[2]; window.__morvalen.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));',
      args: [cmd, args],
    });
    if (r.value && r.value.error) throw new Error(`${r.value.error}: ${r.value.message}`);
    return r.value;
  }

  // Collects an event's payloads into window.__seen[event].
  async record(event) {
    await this.script(
      'window.__seen = window.__seen || {}; const e = arguments[0]; window.__seen[e] = []; window.__morvalen.listen(e, (p) => window.__seen[e].push(p));',
      event,
    );
  }
  seen(event) {
    return this.script('return (window.__seen && window.__seen[arguments[0]]) || [];', event);
  }

  async closeWindow() {
    await this.request('DELETE', '/window').catch(() => {});
  }

  async stop() {
    this.driver?.kill();
    if (this.app.child.exitCode === null && this.app.child.signalCode === null) this.app.child.kill();
    await this.app.exited;
  }
}

// --- driving the page ---------------------------------------------------------

export const ENTER = '\uE007';

// A WebDriver element reference: the value's only member (its key differs between driver versions).
export async function element(win, value, using = 'css selector') {
  const found = await win.request('POST', '/element', { using, value });
  const id = found.value && typeof found.value === 'object' ? Object.values(found.value)[0] : undefined;
  assert.ok(id, `no element ${value}: ${JSON.stringify(found.value)}`);
  return id;
}

// A real click: the driver moves the pointer there and presses the primary button.
export async function click(win, value, using) {
  const r = await win.request('POST', `/element/${await element(win, value, using)}/click`, {});
  assert.equal(r.value, null, `clicking ${value}: ${JSON.stringify(r.value)}`);
}

export async function typeInto(win, css, text) {
  const r = await win.request('POST', `/element/${await element(win, css)}/value`, { text });
  assert.equal(r.value, null, `typing into ${css}: ${JSON.stringify(r.value)}`);
}

// The terminal panes' screens, through the page's diagnostic view of them.
export const paneIds = (win) => win.script('return window.__morvalenPanes ? window.__morvalenPanes.ids() : [];');
// The whole buffer, or its last `rows` lines up to the cursor.
export const paneText = (win, id, rows) =>
  win.script('return window.__morvalenPanes.text(arguments[0], arguments[1]);', id, rows ?? null);

// Every process below root, with its name, through the parent links in /proc.
export function descendants(root) {
  const parent = new Map();
  const names = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      names.set(Number(name), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch {
      /* gone meanwhile */
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  return out.slice(1).map((pid) => ({ pid, name: names.get(pid) }));
}

// The window of a private home, started with --cwd in a new folder of that home and
// /bin/sh as the login shell.
export async function openInFolder(name) {
  const home = makeHome();
  const folder = path.join(home.root, name);
  mkdirSync(folder);
  home.env.SHELL = '/bin/sh';
  const win = await Window.open(home, ['--cwd', folder]);
  return { home, win, folder };
}

// CRC-32 (IEEE); the page runs the same code on what its pane hands the terminal.
export function crc32(bytes, crc = 0, table = null) {
  if (!table) {
    table = new Int32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c;
    }
  }
  crc = ~crc;
  for (let i = 0; i < bytes.length; i++) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return ~crc >>> 0;
}

// Collects what the pane hands its terminal from now on; false when the page has no tap.
export async function tapPane(win, id) {
  return win.script(
    `if (!window.__morvalenPanes.tap) return false;
     window.__tap = [];
     window.__morvalenPanes.tap(arguments[0], (b) => window.__tap.push(b.slice()));
     return true;`,
    id,
  );
}

// Ends the collection: the length and CRC-32 of the bytes between the first `begin` and the
// next `end` after it, or {error}.
export async function tappedBetween(win, id, begin, end) {
  return win.script(
    `window.__morvalenPanes.tap(arguments[0], null);
     const crc32 = ${crc32.toString()};
     const chunks = window.__tap;
     window.__tap = [];
     let size = 0;
     for (const c of chunks) size += c.length;
     const all = new Uint8Array(size);
     let at = 0;
     for (const c of chunks) { all.set(c, at); at += c.length; }
     const enc = new TextEncoder();
     const find = (m, from) => {
       outer: for (let i = from; i + m.length <= all.length; i++) {
         for (let k = 0; k < m.length; k++) if (all[i + k] !== m[k]) continue outer;
         return i;
       }
       return -1;
     };
     const b = enc.encode(arguments[1]);
     const e = enc.encode(arguments[2]);
     const from = find(b, 0);
     const to = from < 0 ? -1 : find(e, from + b.length);
     if (from < 0 || to < 0) return { error: 'markers not found', size };
     const body = all.subarray(from + b.length, to);
     return { length: body.length, crc: crc32(body) };`,
    id,
    begin,
    end,
  );
}
