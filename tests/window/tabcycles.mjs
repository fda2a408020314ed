// Tabs opened and closed in the real window, and what the program's processes hold meanwhile:
// shared by the window test and the bench.
import { readFileSync, readdirSync } from 'node:fs';

import { click, descendants, paneIds, paneText, pressKeys, waitFor, writeConfig } from './harness.mjs';

// servers.toml with one saved SSH server, the tests' sshd with its key.
export function writeSshServer(home, sshd) {
  writeConfig(home, ['version = 1', '', sshd.record('srv-1', 'loopback')]);
}

export function webProcess(app) {
  const p = descendants(app.child.pid).find((d) => /WebKitWebProces|WebProcess/.test(d.name ?? ''));
  if (!p) throw new Error('no web process found');
  return p.pid;
}

// Proportional set size in KiB: all of it, and the anonymous and shared-memory part, the
// memory the process itself holds (the share of a library's pages changes with the other
// processes that map it).
export function pssKiB(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  return { all: field('Pss'), own: field('Pss_Anon') + field('Pss_Shmem') };
}

// The program's descriptors, threads and child processes (its web processes and shells).
export function programCounts(app) {
  const pid = app.child.pid;
  const threads = Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return { fds: readdirSync(`/proc/${pid}/fd`).length, threads, children: descendants(pid).length };
}

// Counts the page's WebGL contexts from now on: `live` those not lost, `held` those the
// page's collector has not yet taken.
export async function countGlContexts(win) {
  await win.script(`
    if (window.__glContexts) return;
    const made = [];
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
      const ctx = getContext.call(this, type, ...rest);
      if (ctx && /webgl/.test(type) && !made.some((r) => r.deref() === ctx)) made.push(new WeakRef(ctx));
      return ctx;
    };
    window.__glContexts = () => {
      let held = 0, live = 0;
      for (const r of made) {
        const c = r.deref();
        if (!c) continue;
        held += 1;
        if (!c.isContextLost()) live += 1;
      }
      return { made: made.length, held, live };
    };`);
}

export const glContexts = (win) => win.script('return window.__glContexts ? window.__glContexts() : null;');

const activePane = (win) =>
  win.script(
    'const w = [...document.querySelectorAll(".terminal-wrap")].find((e) => e.offsetHeight > 0);' +
      'return w ? w.dataset.paneId : null;',
  );

// Opens a tab (Ctrl+T for a local shell, a click on the saved server's row for SSH) and
// waits until its shell has written something; its pane's id.
export async function openTab(win, kind, timeoutMs = 30000) {
  const before = await paneIds(win);
  if (kind === 'ssh') await click(win, '.srow[data-reorder-id]');
  else await pressKeys('Morvalen', 'Control_L+t');
  const id = await waitFor(async () => {
    const ids = await paneIds(win);
    const fresh = ids.find((i) => !before.includes(i));
    return fresh && (await activePane(win)) === fresh ? fresh : null;
  }, `a new ${kind} tab`, timeoutMs);
  await waitFor(async () => (await paneText(win, id))?.trim(), `the ${kind} shell's prompt`, timeoutMs);
  return id;
}

// Opens a tab and closes it with Ctrl+W; the tabs open before it stay.
export async function cycleTab(win, kind, timeoutMs = 30000) {
  const id = await openTab(win, kind, timeoutMs);
  await pressKeys('Morvalen', 'Control_L+w');
  await waitFor(async () => !(await paneIds(win)).includes(id), `the ${kind} tab to close`, timeoutMs);
}
