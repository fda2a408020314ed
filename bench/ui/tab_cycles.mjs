// Tab open/close cycles in the real window (run under Xvfb: bench/ui/tab_cycles.sh): local tabs
// by Ctrl+T and, every SSH_EVERY-th cycle, an SSH tab of the tests' sshd, each closed by Ctrl+W
// while the first tab stays. Prints, every STEP cycles, the page's web process PSS (all of it,
// and its anonymous and shared memory) with its change since the warm-up's WARMUP cycles, the
// WebGL contexts of the closed tabs (not lost, not yet collected, made), the engine's warnings
// of too many contexts, and the program's descriptors, threads and child processes. When the
// program dies the bench says so and goes on in a new window.
import { Window, makeHome, paneIds, waitFor } from '../../tests/window/harness.mjs';
import { Sshd } from '../../tests/window/sshd.mjs';
import {
  countGlContexts,
  cycleTab,
  glContexts,
  programCounts,
  pssKiB,
  webProcess,
  writeSshServer,
} from '../../tests/window/tabcycles.mjs';

const CYCLES = Number(process.env.CYCLES ?? 1000);
const STEP = Number(process.env.STEP ?? 100);
const WARMUP = Number(process.env.WARMUP ?? 100);
const SSH_EVERY = Number(process.env.SSH_EVERY ?? 5);

const mib = (kib) => (kib / 1024).toFixed(1);
const sign = (kib) => `${kib >= 0 ? '+' : ''}${mib(kib)}`;

const sshd = new Sshd();
await sshd.start();
let done = 0;
try {
  for (let run = 1; done < CYCLES; run++) {
    const home = makeHome();
    home.env.SHELL = '/bin/sh';
    writeSshServer(home, sshd);
    const win = await Window.open(home, ['--cwd', home.root]);
    const warnings = () => (win.app.output().match(/too many active WebGL contexts/gi) ?? []).length;
    try {
      await waitFor(async () => (await paneIds(win)).length === 1, 'the first tab');
      await countGlContexts(win);
      const web = webProcess(win.app);
      const t0 = Date.now();
      let n = 0;
      let base = pssKiB(web);
      const print = async () => {
        const pss = pssKiB(web);
        const gl = await glContexts(win);
        const c = programCounts(win.app);
        console.log(
          [
            `${String(done).padStart(5)} cycles`,
            `web PSS ${mib(pss.all).padStart(6)} MiB (${sign(pss.all - base.all)})`,
            `anon+shmem ${mib(pss.own).padStart(6)} MiB (${sign(pss.own - base.own)})`,
            `GL live ${gl.live} held ${gl.held} made ${gl.made}`,
            `warnings ${warnings()}`,
            `fds ${c.fds} threads ${c.threads} children ${c.children}`,
            `${((Date.now() - t0) / 1000).toFixed(0)} s`,
          ].join(' | '),
        );
      };
      console.log(`run ${run}: a new window; changes are since cycle ${done + Math.min(WARMUP, CYCLES - done)}`);
      const start = programCounts(win.app);
      await print();
      while (done < CYCLES) {
        await cycleTab(win, SSH_EVERY > 0 && (done + 1) % SSH_EVERY === 0 ? 'ssh' : 'local');
        done += 1;
        n += 1;
        if (n === WARMUP) base = pssKiB(web);
        if (done % STEP === 0 || done === CYCLES) {
          // The shells of the last tabs end on their own time.
          await waitFor(() => programCounts(win.app).children <= start.children, "the closed tabs' processes", 10000).catch(() => {});
          await print();
        }
      }
    } catch (e) {
      // The driver's session may be gone before the program's end is seen here.
      const code = await Promise.race([win.app.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
      if (code === null) throw e;
      const panic = /pas panic[^\n]*/.exec(win.app.output());
      console.log(`the program ended (${code}) after cycle ${done}${panic ? `: ${panic[0]}` : ''}`);
    } finally {
      await win.stop();
      home.remove();
    }
  }
} finally {
  await sshd.kill().catch(() => {});
  sshd.remove();
}
