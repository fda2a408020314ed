// The reply time of a command that touches no session (load_config) while many tabs stream,
// in the real window (run under Xvfb: bench/ui/command_bench.sh). BENCH_TABS local tabs
// (50) each stream about 100 KB/s; the page calls load_config BENCH_CALLS times (200), one
// after the other with a short pause, and times each from the call to its answer, first
// with every tab quiet, then with all of them streaming.
import { rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';

import { Window, makeHome, pressKeys, waitFor } from '../../tests/window/harness.mjs';
import { openTab } from '../../tests/window/tabcycles.mjs';

const TABS = Number(process.env.BENCH_TABS ?? 50);
const CALLS = Number(process.env.BENCH_CALLS ?? 200);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// 10,000 bytes every 100 ms: about 100 KB/s.
const STREAM = "s=$(printf '%09999d' 0); while :; do echo $s; sleep 0.1; done";

// The stream is a script that the active tab's shell is told to run with real key
// presses (lower-case letters, blank, slash, dot and minus need no shift).
const SCRIPT = '/tmp/morvalen-bench-stream.sh';
const RUN_KEYS = [...`sh ${SCRIPT}`].map((c) => ({ ' ': 'space', '/': 'slash', '.': 'period', '-': 'minus' })[c] ?? c).concat('Return');

// Reply times in ms, timed in the page.
async function replyTimes(win) {
  // 200 calls while 50 tabs stream outlast the driver's default 30 s for a script.
  await win.request('POST', '/timeouts', { script: 600000 });
  const r = await win.request('POST', '/execute/async', {
    script: `const done = arguments[1], n = arguments[0], out = [];
      (async () => {
        for (let i = 0; i < n; i++) {
          const t = performance.now();
          await window.__morvalen.invoke('load_config', {});
          out.push(performance.now() - t);
          await new Promise((r) => setTimeout(r, 20));
        }
        done(out);
      })().catch((e) => done({ error: String(e) }));`,
    args: [CALLS],
  });
  if (!Array.isArray(r.value)) throw new Error(`timing: ${JSON.stringify(r.value)}`);
  return r.value;
}

function figures(ms) {
  const s = [...ms].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
}

const home = makeHome();
home.env.SHELL = '/bin/sh';
const win = await Window.open(home, []);
try {
  writeFileSync(SCRIPT, `${STREAM}\n`);
  // The first tab may be the start-up one.
  for (let i = 0; i < TABS; i++) await openTab(win, 'local', 120000);
  const quiet = await replyTimes(win);
  // Each tab starts its stream as it is opened; the last stays visible.
  const started = Date.now();
  for (let i = 0; i < TABS; i++) {
    await pressKeys('Morvalen', ...RUN_KEYS);
    if (i + 1 < TABS) await pressKeys('Morvalen', 'Control_L+Page_Up');
  }
  console.log(`[ commands ] ${TABS} tabs streaming after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  await sleep(3000);
  const loaded = await replyTimes(win);
  console.log(`\nload_config answered, ${CALLS} calls on ${os.availableParallelism()} cores (load ${os.loadavg()[0].toFixed(1)}):`);
  console.log(`  every tab quiet:           ${figures(quiet)}`);
  console.log(`  ${String(TABS).padStart(2)} tabs at ~100 KB/s each: ${figures(loaded)}`);
} finally {
  await win.stop();
  home.remove();
  rmSync(SCRIPT, { force: true });
}
