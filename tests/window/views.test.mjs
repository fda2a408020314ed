// The page's views in the real window: a local tab, a split that keeps the
// first pane's session, a divider drag, and screenshots in two themes and languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ENTER, openInFolder, paneIds, paneText, typeInto, waitFor } from './harness.mjs';

async function typeIn(win, paneId, text) {
  await typeInto(win, `.terminal-wrap[data-pane-id="${paneId}"] .xterm-helper-textarea`, text);
}

const waitText = (win, id, needle) =>
  waitFor(async () => ((await paneText(win, id)) ?? '').includes(needle), `"${needle}" in ${id}`);

// A screenshot of the window (it sits at the screen's top left without a window manager),
// taken once the page has painted a few frames. Only for looking at; nothing asserts on it.
async function screenshot(win, name) {
  const dir = process.env.MORVALEN_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await win.request('POST', '/execute/async', {
    script: 'const done = arguments[0]; let n = 0; const f = () => (++n < 30 ? requestAnimationFrame(f) : done(null)); f();',
    args: [],
  });
  execFileSync('import', ['-window', 'root', '-crop', '1200x780+0+0', path.join(dir, `${name}.png`)]);
}

describe('views', () => {
  let home;
  let win;
  before(async () => {
    ({ home, win } = await openInFolder('proj'));
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  test('the root shows a tab for --cwd with its title in the window title and status bar', async () => {
    await waitFor(() => win.script('return !!document.querySelector(".app .main .toptabs .ttab.active")'), 'the tab');
    assert.equal(await win.script('return document.querySelector(".ttab.active .ttab-title").textContent'), 'proj');
    assert.deepEqual(await win.invoke('plugin:window|title'), { ok: 'proj — Morvalen' });
    assert.equal(await win.script('return document.querySelector(".status-title").textContent'), 'proj');
  });

  test('splitting keeps the first pane terminal and its running shell', async () => {
    const [first] = await waitFor(async () => {
      const ids = await paneIds(win);
      return ids.length === 1 ? ids : null;
    }, 'one pane');
    await typeIn(win, first, `X=kept-$((40+2)); echo "marker-$X"${ENTER}`);
    await waitText(win, first, 'marker-kept-42');

    // The pane toolbar's split button (shown on hover; clicking it works regardless).
    await win.script('document.querySelector(\'.terminal-wrap .pane-toolbar button\').click(); return null;');
    const ids = await waitFor(async () => {
      const ids = await paneIds(win);
      return ids.length === 2 ? ids : null;
    }, 'two panes');
    assert.ok(ids.includes(first));
    // Same terminal (its scrollback is still there) and same shell (the variable survives).
    assert.ok((await paneText(win, first)).includes('marker-kept-42'));
    await typeIn(win, first, `echo "again-$X"${ENTER}`);
    await waitText(win, first, 'again-kept-42');
    const second = ids.find((id) => id !== first);
    await typeIn(win, second, `echo "second-$((1+1))"${ENTER}`);
    await waitText(win, second, 'second-2');
    await screenshot(win, 'split-midnight-ko');
  });

  test('dragging the divider moves it, clamped to 90 %', async () => {
    const box = await win.script(
      'const r = document.querySelector(".divider").getBoundingClientRect(); const s = document.querySelector(".split").getBoundingClientRect();' +
        'return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), left: s.left, width: s.width };',
    );
    const to = Math.round(box.left + box.width * 0.97);
    const r = await win.request('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: box.x, y: box.y },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerMove', x: Math.round(box.left + box.width * 0.3), y: box.y, duration: 100 },
            { type: 'pointerMove', x: to, y: box.y, duration: 100 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
    assert.equal(r.value, null, JSON.stringify(r.value));
    const basis = await waitFor(
      async () => {
        const b = await win.script('return document.querySelector(".split-a").style.flexBasis');
        return b === '90%' ? b : null;
      },
      'the clamped ratio',
      5000,
    );
    assert.equal(basis, '90%');
  });

  test('another theme and language restyle the page', async () => {
    await win.script(
      'localStorage.setItem("morvalen.theme", "paper"); localStorage.setItem("morvalen.locale", "en"); location.reload(); return null;',
    ).catch(() => {});
    await waitFor(() => win.script('return document.documentElement.dataset.theme === "paper"'), 'the paper theme');
    await waitFor(() => win.script('return !!document.querySelector(".statusbar")'), 'the page');
    assert.equal(await win.script('return document.documentElement.dataset.dark'), 'false');
    await screenshot(win, 'paper-en');
    await win.script('localStorage.setItem("morvalen.theme", "dracula"); localStorage.setItem("morvalen.locale", "ja"); location.reload(); return null;').catch(() => {});
    await waitFor(() => win.script('return document.documentElement.dataset.theme === "dracula"'), 'the dracula theme');
    await waitFor(() => win.script('return !!document.querySelector(".statusbar")'), 'the page');
    await screenshot(win, 'dracula-ja');
  });
});
