// Terminal pane figures in the real window (run under Xvfb: bench/ui/terminal_bench.sh):
// - 50 MB of mixed output through the whole path (shell, session, bridge, pane), timed in the
//   page from the command's Enter to the frame that shows its end, against the
//   same data written straight into the pane's terminal in the page, in one write and in
//   64 KiB pieces, and the same file read through a bare pseudo-terminal (python3);
// - memory of one pane holding 100,000 lines of scrollback, at once and once the page's
//   allocator has given back what it freed meanwhile;
// - keystroke-to-echo time in one pane while another pane streams output, from the
//   keydown to the first frame that has the echo;
// - memory of all the program's processes with 1, 4 and 16 panes, and their CPU time with
//   four idle local tabs while the cursors still blink and over 30 s at rest after that;
// - a 50 MB random-byte stream, checked against what the pane handed its terminal.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  ENTER,
  Window,
  crc32,
  descendants,
  makeHome,
  paneIds,
  paneText,
  tapPane,
  tappedBetween,
  typeInto,
  waitFor,
} from '../../tests/window/harness.mjs';

const MB = Number(process.env.BENCH_MB ?? 50);

// Deterministic mixed output: colours, plain text, wide characters, cursor moves. The page
// builds the same text from this source.
function mixedOutput(totalBytes) {
  const words = ['build', 'ok', 'src/main.cpp', '모르발렌', '終端', 'ターミナル', 'warning:', '→', 'done'];
  const parts = [];
  let size = 0;
  for (let i = 0; size < totalBytes; i++) {
    let line;
    switch (i % 5) {
      case 0:
        line = `\x1b[32m[${i}]\x1b[0m ${words[i % words.length]} ${'x'.repeat(40 + (i % 30))}\r\n`;
        break;
      case 1:
        line = `\x1b[1;34m${words[(i * 7) % words.length]}\x1b[0m ${words[(i * 3) % words.length]} ${i * 31}\r\n`;
        break;
      case 2:
        line = `${'-'.repeat(60)}\x1b[K\r\n`;
        break;
      case 3:
        line = `\x1b[38;5;${i % 256}mcolour ${i % 256}\x1b[39m \x1b[2C${words[i % words.length]}\r\n`;
        break;
      default:
        line = `plain line ${i} ${'abcdefghij'.repeat(5)}\r\n`;
    }
    parts.push(line);
    size += Buffer.byteLength(line);
  }
  return parts.join('');
}

const tail = (win, id, rows = 5) => paneText(win, id, rows);

// The same file through a terminal into a bare reader: `cat` on a pseudo-terminal whose
// other side a plain loop reads, 64 KiB at a time. What the kernel's terminal passes on is
// the most a local session can hand the program. Milliseconds, or null without python3.
const BARE_READER = `
import os, pty, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp('cat', ['cat', sys.argv[1]])
t = time.monotonic()
while True:
    try:
        b = os.read(fd, 65536)
    except OSError:
        break
    if not b:
        break
os.waitpid(pid, 0)
print(round((time.monotonic() - t) * 1000))
`;
function bareTerminal(file) {
  try {
    return Number(execFileSync('python3', ['-c', BARE_READER, file], { encoding: 'utf8' }).trim());
  } catch {
    return null;
  }
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

// The program and every process it started (the web processes, the shells).
function processes(app) {
  return [app.child.pid, ...descendants(app.child.pid).map((d) => d.pid)];
}

// Proportional set size: shared pages are counted once across the processes.
function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The fields of a /proc stat file after the command name.
const statFields = (file) => readFileSync(file, 'utf8').split(') ')[1].split(' ');

// User and system time in clock ticks (100 per second).
function cpuTicks(pid) {
  try {
    const f = statFields(`/proc/${pid}/stat`);
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

// Page faults and system time (clock ticks) of a process's main thread.
function mainThreadFaults(pid) {
  const f = statFields(`/proc/${pid}/task/${pid}/stat`);
  return { faults: Number(f[7]), system: Number(f[12]) };
}

const allPss = (app) => processes(app).reduce((n, pid) => n + pssKiB(pid), 0);
const mib = (kib) => (kib / 1024).toFixed(1);

function webProcess(app) {
  const p = descendants(app.child.pid).find((d) => /WebKitWebProces|WebProcess/.test(d.name ?? ''));
  if (!p) throw new Error('no web process found');
  return p.pid;
}

async function waitMarker(win, id, marker, timeoutMs = 600000) {
  await waitFor(async () => (await tail(win, id))?.includes(marker), marker, timeoutMs);
}

const home = makeHome();
home.env.SHELL = '/bin/sh';
const win = await Window.open(home, ['--cwd', home.root]);
try {
  const [id] = await waitFor(async () => {
    const ids = await paneIds(win);
    return ids.length === 1 ? ids : null;
  }, 'the pane');
  const textarea = `.terminal-wrap[data-pane-id="${id}"] .xterm-helper-textarea`;
  await waitFor(async () => (await tail(win, id))?.trim(), 'the prompt');

  // Memory: the web process before and after 100,000 lines of scrollback.
  const web = webProcess(win.app);
  const before = rssKiB(web);
  await typeInto(win, textarea, `i=0; yes 'scrollback line with some text in it, seventy characters or so......' | head -n 100000; echo "MEM-$((1+1))"${ENTER}`);
  await waitMarker(win, id, 'MEM-2');
  await new Promise((r) => setTimeout(r, 1000));
  const afterLines = rssKiB(web);
  // The page's allocator gives memory it freed back to the system ten seconds later.
  await new Promise((r) => setTimeout(r, 11000));
  const settled = rssKiB(web);

  // Throughput: the whole path (shell, session, bridge, pane) against the same bytes written
  // straight into the pane's terminal, alternating, after one warm-up round of each so that
  // neither side pays for the page's first compilation of the parser's paths, nor for the
  // growth of the page's heap to what a full scrollback and its replacement take.
  const file = path.join(home.root, 'mixed.txt');
  writeFileSync(file, mixedOutput(MB * 1024 * 1024));
  const source = mixedOutput.toString().replace(/Buffer\.byteLength\(line\)/, 'new TextEncoder().encode(line).length');
  let run = 0;
  // Timed in the page, as the direct write is: from the keydown of the command's Enter to the
  // first frame that shows its end marker. The driver's typing of the command and its polling
  // for the marker are timed apart (`outside`).
  const outside = [];
  const viaSession = async (name) => {
    run += 1;
    const marker = `END-${run + 1000}`;
    await typeInto(win, textarea, `clear${ENTER}`);
    await win.script(
      `const ta = document.querySelector(arguments[0]);
       const w = (window.__whole = { ms: null });
       const onKey = (e) => {
         if (e.key !== 'Enter') return;
         ta.removeEventListener('keydown', onKey, true);
         const t0 = performance.now();
         const check = () => {
           if ((window.__morvalenPanes.text(arguments[1], 5) || '').includes(arguments[2])) w.ms = performance.now() - t0;
           else requestAnimationFrame(check);
         };
         requestAnimationFrame(check);
       };
       ta.addEventListener('keydown', onKey, true);`,
      textarea,
      id,
      marker,
    );
    const t0 = performance.now();
    await typeInto(win, textarea, `cat '${name}'; echo "END-$((${run}+1000))"${ENTER}`);
    await waitMarker(win, id, marker);
    outside.push(performance.now() - t0);
    const ms = await waitFor(() => win.script('return window.__whole.ms;'), 'the whole path timing');
    if (typeof ms !== 'number') throw new Error(`whole path: ${JSON.stringify(ms)}`);
    return ms;
  };
  // Started in the page and polled: a slow machine may take longer than one driver call waits.
  // One write parses without a break, so the terminal draws nothing until it is done;
  // written in pieces, as a stream arrives, it draws between them as it goes.
  const direct = async (mb, piece = 0) => {
    await win.script(
      `window.__direct = null;
        // Built once and kept: building it again for every run would leave the page's heap
        // hundreds of megabytes of garbage that the runs after it, of both kinds, pay for.
        const mixedOutput = ${source};
        if (window.__mixed?.size !== arguments[0]) window.__mixed = { size: arguments[0], data: mixedOutput(arguments[0]) };
        const data = window.__mixed.data;
        const piece = arguments[2];
        const write = (d) => window.__morvalenPanes.write(arguments[1], d);
        // From the state the whole path starts in: screen and scrollback cleared, as by clear(1).
        write('\\x1b[H\\x1b[2J\\x1b[3J').then(() => {
          const t0 = performance.now();
          const finish = () => (window.__direct = performance.now() - t0);
          if (!piece) return void write(data).then(finish);
          // A few pieces ahead of the parser, as a stream would keep it fed (the terminal
          // refuses more than 50 MB waiting at once).
          let next = 0;
          let inflight = 0;
          const pump = () => {
            while (next < data.length && inflight < 8) {
              const at = next;
              next += piece;
              inflight += 1;
              write(data.slice(at, at + piece)).then(() => {
                inflight -= 1;
                if (next >= data.length && inflight === 0) finish();
                else pump();
              });
            }
          };
          pump();
        });`,
      mb * 1024 * 1024,
      id,
      piece,
    );
    const ms = await waitFor(() => win.script('return window.__direct;'), 'the direct write', 600000);
    if (typeof ms !== 'number') throw new Error(`direct write: ${JSON.stringify(ms)}`);
    return ms;
  };
  const warmUp = [await viaSession(file), await direct(MB)];
  const wholeRuns = [];
  const directRuns = [];
  const piecesRuns = [];
  const bareRuns = [];
  // What the page's main thread paid for memory it had not had (or had given back) in each
  // run: the spread of the runs follows it.
  const memoryCost = { whole: [], direct: [] };
  const costed = async (list, run) => {
    const before = mainThreadFaults(web);
    const ms = await run();
    const after = mainThreadFaults(web);
    list.push(`${((after.faults - before.faults) / 1000).toFixed(0)}k faults, ${((after.system - before.system) / 100).toFixed(2)} s system`);
    return ms;
  };
  for (let i = 0; i < 5; i++) {
    wholeRuns.push(await costed(memoryCost.whole, () => viaSession(file)));
    directRuns.push(await costed(memoryCost.direct, () => direct(MB)));
  }
  // The references apart, so that the page's heap each side of the ratio meets is what
  // the other side left.
  for (let i = 0; i < 5; i++) {
    piecesRuns.push(await direct(MB, 64 * 1024));
    bareRuns.push(bareTerminal(file));
  }
  const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
  const viaBridge = median(wholeRuns);
  const directMs = median(directRuns);
  const piecesMs = median(piecesRuns);
  const bareMs = bareRuns.includes(null) ? null : median(bareRuns);

  // Typing in a second pane while the first streams.
  await win.request('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'kb',
        actions: [
          { type: 'keyDown', value: '\uE009' },
          { type: 'keyDown', value: '\uE008' },
          { type: 'keyDown', value: 'd' },
          { type: 'keyUp', value: 'd' },
          { type: 'keyUp', value: '\uE008' },
          { type: 'keyUp', value: '\uE009' },
        ],
      },
    ],
  });
  const [other] = await waitFor(async () => {
    const ids = await paneIds(win);
    return ids.length === 2 ? ids.filter((x) => x !== id) : null;
  }, 'the second pane');
  await waitFor(async () => (await tail(win, other))?.trim(), 'the second prompt');
  const second = `.terminal-wrap[data-pane-id="${other}"] .xterm-helper-textarea`;
  // Measured in the page: from the key's keydown to the first frame whose buffer holds the echo.
  await win.script(
    `const ta = document.querySelector(arguments[0]);
     window.__echo = { want: '', result: null };
     ta.addEventListener('keydown', () => {
       const e = window.__echo;
       const start = performance.now();
       const check = () => {
         if ((window.__morvalenPanes.text(arguments[1], 2) || '').includes(e.want)) e.result = performance.now() - start;
         else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);
     }, true);`,
    second,
    other,
  );
  // 26 keys (a line of a-z, then erased), sorted times.
  const echoes = async () => {
    const lat = [];
    for (let i = 0; i < 26; i++) {
      const want = 'abcdefghijklmnopqrstuvwxyz'.slice(0, i + 1);
      await win.script('window.__echo.want = arguments[0]; window.__echo.result = null;', want);
      await typeInto(win, second, want[i]);
      lat.push(await waitFor(async () => win.script('return window.__echo.result;'), 'the echo', 10000));
    }
    await typeInto(win, second, '\uE003'.repeat(26));
    return lat.sort((x, y) => x - y);
  };
  const quiet = await echoes();
  await typeInto(win, textarea, `yes 'streaming output streaming output streaming output' | head -n 3000000${ENTER}`);
  const lat = [...(await echoes()), ...(await echoes())].sort((x, y) => x - y);

  const mbps = (ms) => (MB / (ms / 1000)).toFixed(1);
  const runs = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
  console.log(`output ${MB} MB via session and bridge, Enter to the frame showing its end: ${viaBridge.toFixed(0)} ms (${mbps(viaBridge)} MB/s; runs ${runs(wholeRuns)})`);
  console.log(`  the same, from the driver (its typing of the command and polling for the end included): ${median(outside.slice(1)).toFixed(0)} ms (runs ${runs(outside.slice(1))})`);
  console.log(`output ${MB} MB written straight into xterm.js: ${directMs.toFixed(0)} ms (${mbps(directMs)} MB/s; runs ${runs(directRuns)})`);
  console.log(`page's main thread per run, via session: ${memoryCost.whole.join('; ')}; straight: ${memoryCost.direct.join('; ')}`);
  console.log(`warm-up rounds (not counted): via session ${warmUp[0].toFixed(0)} ms, straight ${warmUp[1].toFixed(0)} ms`);
  console.log(`ratio whole path / direct: ${(viaBridge / directMs).toFixed(2)} (target <= 1.5)`);
  console.log(`output ${MB} MB written straight into xterm.js in 64 KiB pieces, drawn as it goes: ${piecesMs.toFixed(0)} ms (${mbps(piecesMs)} MB/s; runs ${runs(piecesRuns)}); ratio whole path / that: ${(viaBridge / piecesMs).toFixed(2)}`);
  if (bareMs !== null)
    console.log(`the same file through a terminal into a bare reader (cat on a pseudo-terminal, no program): ${bareMs.toFixed(0)} ms (${mbps(bareMs)} MB/s; runs ${runs(bareRuns)}); ratio whole path / that: ${(viaBridge / bareMs).toFixed(2)}`);
  console.log(`web process memory: ${(before / 1024).toFixed(1)} MiB fresh pane, ${(afterLines / 1024).toFixed(1)} MiB with 100000 lines (+${((afterLines - before) / 1024).toFixed(1)} MiB), ${(settled / 1024).toFixed(1)} MiB 12 s later (+${((settled - before) / 1024).toFixed(1)} MiB)`);
  const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(xs.length * p))].toFixed(1);
  console.log(`keystroke to echo on screen, nothing else running: median ${pct(quiet, 0.5)} ms, 90th percentile ${pct(quiet, 0.9)} ms, max ${pct(quiet, 1)} ms (one frame: 16.7 ms)`);
  console.log(`keystroke to echo on screen while another pane streams: median ${pct(lat, 0.5)} ms, 90th percentile ${pct(lat, 0.9)} ms, max ${pct(lat, 1)} ms`);
} finally {
  await win.stop();
  home.remove();
}

// Second window: memory and rest with several panes, then a random-byte stream.
{
  const home2 = makeHome();
  home2.env.SHELL = '/bin/sh';
  const w = await Window.open(home2, ['--cwd', home2.root]);
  try {
    const prompts = async (n) => {
      const ids = await waitFor(async () => {
        const x = await paneIds(w);
        return x.length === n ? x : null;
      }, `${n} panes`);
      for (const p of ids) await waitFor(async () => (await tail(w, p))?.trim(), 'a prompt');
      return ids;
    };
    const newTab = () =>
      w.request('POST', '/actions', {
        actions: [
          {
            type: 'key',
            id: 'kb',
            actions: [
              { type: 'keyDown', value: '\uE009' },
              { type: 'keyDown', value: 't' },
              { type: 'keyUp', value: 't' },
              { type: 'keyUp', value: '\uE009' },
            ],
          },
        ],
      });
    await prompts(1);
    await new Promise((r) => setTimeout(r, 3000));
    const one = allPss(w.app);
    const webOne = rssKiB(webProcess(w.app));
    for (let i = 0; i < 3; i++) await newTab();
    await prompts(4);
    const lastOutput = performance.now();
    await new Promise((r) => setTimeout(r, 5000));
    const four = allPss(w.app);
    // CPU of all processes (and of the web process) over `ms`.
    const cpuOver = async (ms) => {
      const web = webProcess(w.app);
      const before = new Map(processes(w.app).map((pid) => [pid, cpuTicks(pid)]));
      const t = performance.now();
      await new Promise((r) => setTimeout(r, ms));
      let all = 0;
      let ofWeb = 0;
      for (const pid of processes(w.app)) {
        const d = cpuTicks(pid) - (before.get(pid) ?? 0);
        all += d;
        if (pid === web) ofWeb += d;
      }
      return { s: (performance.now() - t) / 1000, all: all / 100, web: ofWeb / 100 };
    };
    // The cursors blink for 10 s after the last input or output, then hold still.
    const blinking = await cpuOver(Math.max(0, lastOutput + 12000 - performance.now()));
    const rest = await cpuOver(30000);
    for (let i = 0; i < 12; i++) await newTab();
    const ids = await prompts(16);
    await new Promise((r) => setTimeout(r, 5000));
    const sixteen = allPss(w.app);
    console.log(
      `memory of all processes (PSS): ${mib(one)} MiB with 1 pane (web process RSS ${mib(webOne)} MiB), ${mib(four)} MiB with 4, ${mib(sixteen)} MiB with 16 (${(sixteen / one).toFixed(2)}x one pane)`,
    );
    console.log(
      `4 local tabs, 5 to 12 s after their last output (cursors still blinking): ${blinking.all.toFixed(2)} s CPU in ${blinking.s.toFixed(0)} s for all processes (web process ${blinking.web.toFixed(2)} s)`,
    );
    console.log(
      `at rest, 4 local tabs, the 30 s after that: ${rest.all.toFixed(2)} s CPU in ${rest.s.toFixed(0)} s for all processes (web process ${rest.web.toFixed(2)} s; target < 0.3 s)`,
    );

    // Random bytes, passed through the terminal unchanged: no output processing, and no echo
    // of what the terminal answers to queries among them.
    const last = ids[ids.length - 1];
    const input = `.terminal-wrap[data-pane-id="${last}"] .xterm-helper-textarea`;
    const rnd = randomBytes(MB * 1024 * 1024);
    writeFileSync(path.join(home2.root, 'random.bin'), rnd);
    const tapped = await tapPane(w, last);
    const t1 = performance.now();
    await typeInto(
      w,
      input,
      `stty -opost -echo; printf '\\001RND-BEGIN\\002'; cat random.bin; printf '\\001RND-END\\002'; stty opost echo; printf '\\033c'; echo "RND-$((2+2))"${ENTER}`,
    );
    await waitFor(async () => (await tail(w, last, 200))?.includes('RND-4'), 'the end of the random stream', 600000);
    const ms = performance.now() - t1;
    const got = tapped ? await tappedBetween(w, last, '\x01RND-BEGIN\x02', '\x01RND-END\x02') : { error: 'no tap in this build' };
    const want = { length: rnd.length, crc: crc32(rnd) };
    const same = got.length === want.length && got.crc === want.crc;
    console.log(
      `random ${MB} MB through the page: ${same ? 'checksum matches' : `MISMATCH ${JSON.stringify(got)} vs ${JSON.stringify(want)}`} (${ms.toFixed(0)} ms)`,
    );
    if (!same) process.exitCode = 1;
  } finally {
    await w.stop();
    home2.remove();
  }
}
