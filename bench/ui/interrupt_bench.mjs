// Ctrl+C into a flooding tab on a machine whose cores are oversubscribed five times (run
// under Xvfb: bench/ui/interrupt_bench.sh). An SSH tab (to a private sshd on 127.0.0.1) and
// a local tab each run `yes`; with busy loops on five times the cores, bounded in time, a
// real Ctrl+C goes to the window through the X server, and at the same moment Ctrl+C goes
// to OpenSSH's client `ssh` flooding from the same server. Timed from the key: the flooding
// process's end, and its shell's prompt (on the pane's screen; in ssh's output).
// BENCH_ROUNDS rounds of each kind (3); BENCH_LOAD busy loops per core (5).
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';

import { ENTER, Window, makeHome, pressKeys, waitFor } from '../../tests/window/harness.mjs';
import { Sshd } from '../../tests/window/sshd.mjs';
import { openTab, writeSshServer } from '../../tests/window/tabcycles.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const LOAD = Number(process.env.BENCH_LOAD ?? 5);
const PROMPT = 'ZQP> ';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The process whose command line is exactly `argv`, once it runs.
function findProcess(argv) {
  const want = argv.join('\0') + '\0';
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, 'latin1') === want) return Number(name);
    } catch {
      /* gone meanwhile */
    }
  }
  return null;
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
}

// Resolves with the time (Date.now()) the process ends; polls every 5 ms.
async function ended(pid, timeoutMs = 120000) {
  const deadline = Date.now() + timeoutMs;
  while (running(pid)) {
    if (Date.now() > deadline) return NaN;
    await sleep(5);
  }
  return Date.now();
}

// Busy loops on `perCore` times the cores, each ending by itself after `seconds`.
function busyLoops(perCore, seconds) {
  const n = perCore * os.availableParallelism();
  const loops = [];
  for (let i = 0; i < n; i++)
    loops.push(spawn('timeout', [String(seconds), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return () => loops.forEach((p) => p.kill('SIGKILL'));
}

// OpenSSH's client in a pseudo-terminal (script), logged in to the same server.
class OpenSsh {
  constructor(sshd) {
    this.out = '';
    this.p = spawn(
      'script',
      [
        '-qfec',
        `ssh -tt -i ${sshd.key} -p ${sshd.port} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null ` +
          `-o LogLevel=ERROR ${os.userInfo().username}@127.0.0.1`,
        '/dev/null',
      ],
      { stdio: ['pipe', 'pipe', 'ignore'] },
    );
    this.p.stdout.on('data', (d) => {
      // Only the tail matters: the prompt comes last.
      this.out = (this.out + d.toString('latin1')).slice(-4096);
      if (this.promptWanted && this.out.includes(PROMPT)) {
        this.promptAt = Date.now();
        this.promptWanted = false;
      }
    });
  }
  write(text) {
    this.p.stdin.write(text);
  }
  waitPrompt() {
    this.out = '';
    this.promptAt = undefined;
    this.promptWanted = true;
    return waitFor(() => this.promptAt, "ssh's prompt", 120000);
  }
  stop() {
    this.p.kill('SIGKILL');
  }
}

// The visible pane's input element, as a WebDriver element reference.
async function visibleInput(win) {
  const r = await win.request('POST', '/execute/sync', {
    script:
      'const w = [...document.querySelectorAll(".terminal-wrap")].find((e) => e.offsetHeight > 0);' +
      'return w ? w.querySelector(".xterm-helper-textarea") : null;',
    args: [],
  });
  const id = r.value && typeof r.value === 'object' ? Object.values(r.value)[0] : undefined;
  if (!id) throw new Error('no visible pane');
  return id;
}

async function typeVisible(win, text) {
  const r = await win.request('POST', `/element/${await visibleInput(win)}/value`, { text });
  if (r.value !== null) throw new Error(`typing: ${JSON.stringify(r.value)}`);
}

// In the page: the time its pane's cursor line first shows the prompt, and of the Ctrl+C keydown.
async function watchPane(win, id) {
  await win.script(
    `const id = arguments[0], prompt = arguments[1];
     window.__bench = { key: 0, prompt: 0 };
     document.addEventListener('keydown', (e) => {
       if (e.ctrlKey && e.key === 'c' && !window.__bench.key) window.__bench.key = Date.now();
     }, true);
     const look = () => {
       const t = window.__morvalenPanes.text(id, 1) || '';
       if (window.__bench.key && t.includes(prompt)) window.__bench.prompt = Date.now();
       else setTimeout(look, 5);
     };
     look();`,
    id,
    PROMPT,
  );
}

// A busy page may re-render the server's row between finding it and clicking it: try again.
async function openTabSurely(win, kind) {
  for (let tries = 1; ; tries++) {
    try {
      return await openTab(win, kind, 120000);
    } catch (e) {
      if (tries === 3) throw e;
      await sleep(1000);
    }
  }
}

async function round(win, sshd, kind, n) {
  const id = await openTabSurely(win, kind);
  const argv = ['yes', `${kind}-flood-${n}`];
  const theirsArgv = ['yes', `openssh-flood-${n}`];
  const ssh = new OpenSsh(sshd);
  try {
    ssh.write(`PS1='${PROMPT}'\n`);
    await ssh.waitPrompt();
    ssh.write(`${theirsArgv.join(' ')}\n`);
    await typeVisible(win, `PS1='${PROMPT}'; ${argv.join(' ')}${ENTER}`);
    const ours = await waitFor(() => findProcess(argv), 'our flood', 60000);
    const theirs = await waitFor(() => findProcess(theirsArgv), "ssh's flood", 60000);
    await watchPane(win, id);
    const stopLoad = busyLoops(LOAD, 90);
    try {
      await sleep(4000);  // the load takes hold and the floods fill every window on the way
      await pressKeys('Morvalen', 'Control_L+c');
      const key = Date.now();
      ssh.write('\x03');
      const theirPrompt = ssh.waitPrompt();
      const [oursEnd, theirsEnd, theirsPrompt] = await Promise.all([ended(ours), ended(theirs), theirPrompt]);
      const page = await waitFor(async () => {
        const b = await win.script('return window.__bench;');
        return b && b.prompt ? b : null;
      }, 'the prompt on the pane', 120000);
      return {
        kind,
        keyInPage: (page.key - key) / 1000,
        ours: { end: (oursEnd - key) / 1000, prompt: (page.prompt - key) / 1000 },
        theirs: { end: (theirsEnd - key) / 1000, prompt: (theirsPrompt - key) / 1000 },
      };
    } finally {
      stopLoad();
    }
  } finally {
    ssh.stop();
    await pressKeys('Morvalen', 'Control_L+w').catch(() => {});
    await sleep(2000);  // the machine settles before the next round
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
const f = (s) => (Number.isFinite(s) ? `${s.toFixed(2)} s` : 'never');

const sshd = new Sshd();
await sshd.start();
const home = makeHome();
home.env.SHELL = '/bin/sh';
writeSshServer(home, sshd);
const win = await Window.open(home, []);
const results = [];
try {
  for (let n = 1; n <= ROUNDS; n++)
    for (const kind of ['ssh', 'local']) {
      const r = await round(win, sshd, kind, n);
      results.push(r);
      console.log(
        `[ interrupt ] ${kind.padEnd(5)} round ${n}: flood ended ${f(r.ours.end)}, prompt on screen ${f(r.ours.prompt)}` +
          ` (key in the page ${f(r.keyInPage)}); OpenSSH ssh: flood ended ${f(r.theirs.end)}, prompt ${f(r.theirs.prompt)}`,
      );
    }
} finally {
  await win.stop();
  await sshd.kill().catch(() => {});
  sshd.remove();
  home.remove();
}
console.log(`\nCtrl+C with ${LOAD}x as many busy loops as the ${os.availableParallelism()} cores, medians of ${ROUNDS}:`);
for (const kind of ['ssh', 'local']) {
  const rs = results.filter((r) => r.kind === kind);
  console.log(
    `  ${kind.padEnd(5)} tab: flood ended ${f(median(rs.map((r) => r.ours.end)))}, prompt ${f(median(rs.map((r) => r.ours.prompt)))}` +
      `   | OpenSSH ssh beside it: flood ended ${f(median(rs.map((r) => r.theirs.end)))}, prompt ${f(median(rs.map((r) => r.theirs.prompt)))}`,
  );
}
