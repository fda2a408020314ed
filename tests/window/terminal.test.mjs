// Terminal panes in the real window: a local shell and an SSH session that comes back after its
// server was killed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  ENTER,
  Window,
  crc32,
  makeHome,
  openInFolder,
  paneIds,
  paneText,
  tapPane,
  tappedBetween,
  typeInto,
  waitFor,
  writeConfig,
} from './harness.mjs';
import { Sshd } from './sshd.mjs';

const paneStatus = (win) =>
  win.script(
    'const w = document.querySelector(".terminal-wrap"); if (!w) return "none";' +
      'if (w.querySelector(".connecting-overlay")) return "connecting";' +
      'if (w.querySelector(".reconnect-overlay")) return "ended";' +
      'if (w.querySelector(".retry-pill")) return "retrying";' +
      'return "shown";',
  );

// The id of the window's one pane, once it shows its session.
async function onePane(win, timeoutMs) {
  const [id] = await waitFor(async () => {
    const ids = await paneIds(win);
    return ids.length === 1 ? ids : null;
  }, 'one terminal pane');
  await waitFor(async () => (await paneStatus(win)) === 'shown', 'the connected pane', timeoutMs);
  return id;
}

describe('local pane', () => {
  let home;
  let win;
  before(async () => {
    ({ home, win } = await openInFolder('work dir'));
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });


  test('a flood of output arrives whole and in order, and the shell still answers after it', async () => {
    const id = await onePane(win);
    const N = 2000000;
    assert.ok(await tapPane(win, id));
    await typeInto(
      win,
      '.terminal-host .xterm-helper-textarea',
      `printf '\\001SEQ\\002'; seq 1 ${N}; printf '\\001END\\002'; echo "done-$((40*10))"${ENTER}`,
    );
    await waitFor(async () => (await paneText(win, id, 5))?.includes('done-400'), 'the end of the flood', 300000);
    // Every byte the terminal was given, in order: the lines end in CR LF on their way out.
    const want = new TextEncoder().encode(Array.from({ length: N }, (_, i) => `${i + 1}\r\n`).join(''));
    assert.deepEqual(await tappedBetween(win, id, '\x01SEQ\x02', '\x01END\x02'), { length: want.length, crc: crc32(want) });
    const lines = (await paneText(win, id)).split('\n');
    const at = lines.indexOf(String(N));
    assert.ok(at > 1000, 'the last number is in the buffer');
    const tail = lines.slice(at - 1000, at + 1).map(Number);
    assert.deepEqual(tail, Array.from({ length: 1001 }, (_, i) => N - 1000 + i));
    await typeInto(win, '.terminal-host .xterm-helper-textarea', `echo "after-$((2+3))"${ENTER}`);
    await waitFor(async () => (await paneText(win, id, 5))?.includes('after-5'), 'the answer after the flood');
  });

  test('after clear, a flood leaves the scrollbar at its end, and a wheel turn scrolls a few lines', async () => {
    const id = await onePane(win);
    const textarea = '.terminal-host .xterm-helper-textarea';
    await typeInto(win, textarea, `clear; seq 1 30000; echo "wheel-$((3*5))"${ENTER}`);
    await waitFor(async () => (await paneText(win, id, 3))?.includes('wheel-15'), 'the end of the flood', 120000);
    const state = () =>
      win.script(
        `const w = document.querySelector('.terminal-host');
         const bar = w.querySelector('.scrollbar.vertical'), slider = bar?.querySelector('.slider');
         const v = window.__morvalenPanes.view(arguments[0]);
         return { ...v, barEnd: bar ? bar.getBoundingClientRect().bottom : null,
                  sliderEnd: slider ? slider.getBoundingClientRect().bottom : null };`,
        id,
      );
    // The scroll area is brought up to date once the flood's last write is parsed.
    const end = await waitFor(async () => {
      const s = await state();
      return s.viewportY === s.baseY && s.baseY > 29000 && s.sliderEnd !== null && Math.abs(s.barEnd - s.sliderEnd) < 2
        ? s
        : null;
    }, 'the scrollbar at the end of the buffer');
    await win.script(
      `document.querySelector('.terminal-host .xterm-scrollable-element').dispatchEvent(
         new WheelEvent('wheel', { deltaY: -200, deltaMode: 0, bubbles: true, cancelable: true }));
       return null;`,
    );
    const moved = await waitFor(async () => {
      const s = await state();
      return s.viewportY < end.viewportY ? s : null;
    }, 'the wheel turn');
    assert.ok(end.viewportY - moved.viewportY <= 30, `scrolled ${end.viewportY - moved.viewportY} lines`);
    await typeInto(win, textarea, `clear${ENTER}`);
  });

  test('runs echo in the folder of --cwd, and exit closes the pane', async () => {
    const id = await onePane(win);
    await typeInto(win, '.terminal-host .xterm-helper-textarea', `echo "hello-$((6*7))" "$(pwd)"${ENTER}`);
    const text = await waitFor(async () => {
      const t = await paneText(win, id);
      return t && t.includes('hello-42 ') ? t : null;
    }, 'the echo in the buffer');
    assert.match(text, /hello-42 .*work dir/);
    await typeInto(win, '.terminal-host .xterm-helper-textarea', `exit${ENTER}`);
    await waitFor(async () => (await paneIds(win)).length === 0, 'the pane to close');
    assert.equal(await paneStatus(win), 'none');
  });
});

describe('page reload', () => {
  let home;
  let win;
  before(async () => {
    ({ home, win } = await openInFolder('reload'));
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  // The host sends the page its events one call at a time, joining what waits meanwhile;
  // the calls the old page never finished hold nothing back.
  test('a reload in the middle of a flood leaves the new page its events', async () => {
    const id = await onePane(win);
    await typeInto(win, '.terminal-host .xterm-helper-textarea', `yes 'flood line' | head -n 400000${ENTER}`);
    await waitFor(async () => (await paneText(win, id, 3))?.includes('flood line'), 'the flood');
    // The old page, still complete until the reload commits, must not pass for the new one.
    await win.script('window.__beforeReload = true; location.reload(); return null;').catch(() => {});
    await waitFor(
      () => win.script('return !window.__beforeReload && document.readyState === "complete" && !!window.__morvalen'),
      'the page again',
    );
    await win.record('ssh-data');
    const { ok: sid } = await win.invoke('local_connect', { params: { shell: null, cwd: null, cols: 80, rows: 24, startup: null } });
    assert.ok(sid, 'a new session');
    await win.invoke('ssh_send', { sessionId: sid, b64: Buffer.from(`echo "fresh-$((3*3))"\n`).toString('base64') });
    await waitFor(async () => {
      const seen = await win.seen('ssh-data');
      const text = seen.filter((e) => e.sessionId === sid).map((e) => Buffer.from(e.b64, 'base64').toString()).join('');
      return text.includes('fresh-9');
    }, "the new session's answer", 60000);
  });
});

describe('ssh pane', () => {
  let home;
  let win;
  let sshd;
  before(async () => {
    sshd = new Sshd();
    await sshd.start();
    home = makeHome();
    writeConfig(home, [
      'version = 1',
      '',
      '[settings]',
      'startupMode = "pinned"',
      'pinnedServers = ["srv-1"]',
      'autoReconnect = true',
      '',
      sshd.record('srv-1', 'loopback'),
    ]);
    win = await Window.open(home, []);
  });
  after(async () => {
    await win?.stop();
    await sshd?.kill().catch(() => {});
    sshd?.remove();
    home?.remove();
  });

  test('a flood over SSH stops at Ctrl+C and the shell answers', async () => {
    const id = await onePane(win, 60000);
    const input = '.terminal-host .xterm-helper-textarea';
    await typeInto(win, input, `yes 'flood over ssh'${ENTER}`);
    await waitFor(async () => (await paneText(win, id, 3))?.includes('flood over ssh\nflood over ssh'), 'the flood');
    await new Promise((r) => setTimeout(r, 1500));
    await typeInto(win, input, '\uE009c\uE009');
    await typeInto(win, input, `echo "stopped-$((4+4))"${ENTER}`);
    await waitFor(async () => (await paneText(win, id, 3))?.includes('stopped-8'), 'the answer after Ctrl+C', 60000);
  });

  test('connects, and reconnects when the killed server comes back', async () => {
    const id = await onePane(win, 60000);
    await typeInto(win, '.terminal-host .xterm-helper-textarea', `echo "first-$((2+3))"${ENTER}`);
    await waitFor(async () => (await paneText(win, id))?.includes('first-5'), 'output of the first session');

    await sshd.kill();
    await waitFor(async () => ['retrying', 'connecting'].includes(await paneStatus(win)), 'the retry series');
    await sshd.start(sshd.port);
    await waitFor(async () => (await paneStatus(win)) === 'shown', 'the reconnected pane', 90000);
    await typeInto(win, '.terminal-host .xterm-helper-textarea', `echo "second-$((3+4))"${ENTER}`);
    await waitFor(async () => (await paneText(win, id))?.includes('second-7'), 'output of the new session', 180000);
    assert.deepEqual(await paneIds(win), [id]);
  });
});
