// Tabs opened and closed in the real window, local ones by Ctrl+T and SSH ones of a saved
// server, each closed by Ctrl+W while two tabs stay: a closed tab gives back its renderer's
// WebGL context, the page's memory, and the program's descriptors, threads and child
// processes, and the tabs that stay keep theirs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { Window, makeHome, paneIds, waitFor } from './harness.mjs';
import { Sshd } from './sshd.mjs';
import {
  countGlContexts,
  cycleTab,
  glContexts,
  openTab,
  programCounts,
  pssKiB,
  webProcess,
  writeSshServer,
} from './tabcycles.mjs';

const WARMUP = 30;
const CYCLES = 60;
const SSH_EVERY = 5;
const MiB = 1024;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The web process's own memory (KiB) at rest: the least of a few samples, once the engine
// has had the time to collect and give back what the last tabs left; and the program's
// counts meanwhile, each the median of its samples (a thread pool's workers come and go).
async function atRest(app, pid) {
  let pss = Infinity;
  const samples = [];
  for (let i = 0; i < 15; i++) {
    await sleep(1000);
    pss = Math.min(pss, pssKiB(pid).own);
    samples.push(programCounts(app));
  }
  const median = (key) => samples.map((c) => c[key]).sort((a, b) => a - b)[samples.length >> 1];
  return { pss, counts: { fds: median('fds'), threads: median('threads'), children: median('children') } };
}

const cycles = async (win, n) => {
  for (let i = 1; i <= n; i++) await cycleTab(win, i % SSH_EVERY === 0 ? 'ssh' : 'local');
};

// A program that dies on the way says so, rather than the step that waited for it.
async function explained(win, body) {
  try {
    await body();
  } catch (e) {
    const end = await Promise.race([win.app.exited, sleep(10000).then(() => null)]);
    if (end === null) throw e;
    const out = win.app.output();
    throw new Error(`the program ended (${end}): ${/pas panic[^\n]*/.exec(out)?.[0] ?? out.slice(-1000)}`);
  }
}

describe('tabs opened and closed', () => {
  let sshd;
  let home;
  let win;
  before(async () => {
    sshd = new Sshd();
    await sshd.start();
    home = makeHome();
    home.env.SHELL = '/bin/sh';
    writeSshServer(home, sshd);
    win = await Window.open(home, ['--cwd', home.root]);
    await waitFor(async () => (await paneIds(win)).length === 1, 'the first tab');
  });
  after(async () => {
    await win?.stop();
    await sshd?.kill().catch(() => {});
    sshd?.remove();
    home?.remove();
  });

  test('a closed tab gives back its WebGL context, its memory, and the processes, threads and descriptors it took', (t) =>
    explained(win, async () => {
      await countGlContexts(win);
      const web = webProcess(win.app);
      // A tab that stays open, its context counted: the engine must not drop it for the others.
      await openTab(win, 'local');
      await cycles(win, WARMUP);
      const warm = await atRest(win.app, web);

      await cycles(win, CYCLES);
      const gl = await glContexts(win);
      assert.ok(gl.made > WARMUP + CYCLES, `every tab drew with WebGL: ${JSON.stringify(gl)}`);
      assert.equal(gl.live, 1, `the closed tabs' contexts are lost, the open tab's is not: ${JSON.stringify(gl)}`);
      await waitFor(
        () => Object.entries(programCounts(win.app)).every(([key, value]) => value <= warm.counts[key]),
        () => `the program's counts ${JSON.stringify(programCounts(win.app))} back to ${JSON.stringify(warm.counts)}`,
        60000,
      );
      const grown = (await atRest(win.app, web)).pss - warm.pss;
      t.diagnostic(`web process ${(warm.pss / MiB).toFixed(1)} MiB after ${WARMUP} tabs, ${(grown / MiB).toFixed(1)} MiB more after ${CYCLES} more`);
      assert.ok(grown < 40 * MiB, `the web process grew by ${(grown / MiB).toFixed(1)} MiB over ${CYCLES} tabs`);
    }),
  );
});
