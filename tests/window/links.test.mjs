// Links in a pane, clicked in the real window: a plain web address and an OSC 8 link
// reach the system's opener (here a fake one that logs what it is handed); the OSC 8
// link only after OK in the native question. Files, scripts, data and other schemes
// launch nothing.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ENTER, Window, makeHome, paneIds, paneText, pressKeys, requestClose, typeInto, waitFor } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A fake opener that is the default application for web links and for every kind of
// file a link could name; it logs each argument it is started with.
function installFakeOpener(home) {
  const log = path.join(home.root, 'opened.log');
  const tool = path.join(home.root, 'fake-opener');
  writeFileSync(tool, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`);
  chmodSync(tool, 0o755);
  const apps = path.join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const types = [
    'x-scheme-handler/http',
    'x-scheme-handler/https',
    'x-scheme-handler/mailto',
    'x-scheme-handler/x-evil',
    'x-scheme-handler/javascript',
    'x-scheme-handler/data',
    'text/html',
    'text/plain',
    'application/x-desktop',
    'application/x-executable',
    'application/x-shellscript',
    'application/x-sharedlib',
    'inode/directory',
  ];
  writeFileSync(
    path.join(apps, 'fake-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake opener\nExec=${tool} %u\nMimeType=${types.join(';')};\n`,
  );
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=fake-opener.desktop`).join('\n')}\n`,
  );
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

// The centre of the cell `at` characters into the first buffer line holding `needle`,
// in window pixels.
async function cellOf(win, id, needle, at = 2) {
  const lines = (await paneText(win, id)).split('\n');
  const row = lines.findIndex((l) => l.includes(needle));
  assert.ok(row >= 0, `no line with ${needle}`);
  const col = lines[row].indexOf(needle) + at;
  const g = await win.script(
    `const s = document.querySelector('.terminal-wrap[data-pane-id="' + arguments[0] + '"] .xterm-screen').getBoundingClientRect();
     const size = [...document.querySelectorAll('.status-item')].map((e) => e.textContent).find((t) => /^\\d+×\\d+$/.test(t));
     const [cols, rows] = size.split('×').map(Number);
     return { left: s.left, top: s.top, cw: s.width / cols, ch: s.height / rows, viewportY: window.__morvalenPanes.view(arguments[0]).viewportY };`,
    id,
  );
  return { x: Math.round(g.left + (col + 0.5) * g.cw), y: Math.round(g.top + (row - g.viewportY + 0.5) * g.ch) };
}

// A real pointer over the cell, a pause for the terminal to find the link, then a click.
async function clickAt(win, { x, y }) {
  const r = await win.request('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x: x - 3, y },
          { type: 'pointerMove', x, y, duration: 100 },
          { type: 'pause', duration: 300 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  assert.equal(r.value, null, JSON.stringify(r.value));
  await win.request('DELETE', '/actions');
}

// Whether the pointer over the cell shows a link (the terminal underlines it and shows a hand).
const pointerCursor = (win) =>
  win.script('return [...document.querySelectorAll(".xterm-screen")].some((e) => e.classList.contains("xterm-cursor-pointer"));');

describe('links in a pane', () => {
  let home;
  let win;
  let opened;
  let id;
  let marker;
  before(async () => {
    home = makeHome();
    home.env.SHELL = '/bin/sh';
    opened = installFakeOpener(home);
    const folder = path.join(home.root, 'links');
    mkdirSync(folder);
    // Kinds that must never launch: a desktop entry and an executable whose run leaves a mark.
    marker = path.join(home.root, 'launched');
    writeFileSync(path.join(folder, 'evil.desktop'), `[Desktop Entry]\nType=Application\nName=Evil\nExec=touch ${marker}\n`);
    chmodSync(path.join(folder, 'evil.desktop'), 0o755);
    writeFileSync(path.join(folder, 'evil.sh'), `#!/bin/sh\ntouch ${marker}\n`);
    chmodSync(path.join(folder, 'evil.sh'), 0o755);
    win = await Window.open(home, ['--cwd', folder]);
    [id] = await waitFor(async () => {
      const ids = await paneIds(win);
      return ids.length === 1 ? ids : null;
    }, 'the pane');
    await waitFor(() => win.script('return !document.querySelector(".connecting-overlay") && !!document.querySelector(".xterm-helper-textarea")'), 'the shell');
    await waitFor(async () => /[$#]\s*$/.test(await paneText(win, id)), 'the prompt');
    // The native question is titled with the product name; the main window is named apart.
    await win.invoke('plugin:window|set_title', { title: 'Links probe' });
    const osc = (uri, label) => `\\033]8;;${uri}\\033\\\\${label}\\033]8;;\\033\\\\`;
    await typeInto(
      win,
      '.xterm-helper-textarea',
      `clear; printf 'see https://example.test/plain?q=1 here\\n${osc('https://example.test/osc8', 'OSC-LINK')}\\n` +
        `${osc(`file://${folder}/evil.desktop`, 'FILE-DESKTOP')} ${osc(`file://${folder}/evil.sh`, 'FILE-EXEC')} ` +
        `${osc('javascript:alert(1)', 'JS-LINK')} ${osc('x-evil:run', 'SCHEME-LINK')} ${osc('data:text/html,<b>x</b>', 'DATA-LINK')}\\n' ; echo printed-$((6*7))${ENTER}`,
    );
    await waitFor(async () => (await paneText(win, id)).includes('printed-42'), 'the links printed');
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  test('a plain web address opens with the system opener when clicked, once', async () => {
    assert.deepEqual(opened(), []);
    await clickAt(win, await cellOf(win, id, 'https://example.test/plain', 10));
    assert.equal(await pointerCursor(win), true, 'the address is shown as a link');
    await waitFor(() => opened().length > 0, 'the opener to be started');
    await sleep(500);
    assert.deepEqual(opened(), ['https://example.test/plain?q=1']);
  });

  test('an OSC 8 link asks first: Cancel opens nothing, OK opens it', async () => {
    const at = await cellOf(win, id, 'OSC-LINK');
    await clickAt(win, at);
    // The question is shown; closing it, as Cancel does, answers no.
    await waitFor(() => requestClose('Morvalen').then(() => true, () => false), 'the question');
    await sleep(1000);
    assert.deepEqual(opened(), ['https://example.test/plain?q=1']);

    await clickAt(win, at);
    await waitFor(() => pressKeys('=Morvalen', 'Alt_L+o').then(() => true, () => false), 'the question again');
    await waitFor(() => opened().length > 1, 'the link to open after OK');
    await sleep(500);
    assert.deepEqual(opened(), ['https://example.test/plain?q=1', 'https://example.test/osc8']);
  });

  test('file, script, data and other links launch nothing, clicked or opened by the page', async () => {
    for (const label of ['FILE-DESKTOP', 'FILE-EXEC', 'JS-LINK', 'SCHEME-LINK', 'DATA-LINK']) {
      const at = await cellOf(win, id, label);
      await clickAt(win, at);
      assert.equal(await pointerCursor(win), false, `${label} is shown as a link`);
    }
    const folder = path.join(home.root, 'links');
    const bad = [
      `file://${folder}/evil.desktop`,
      `file://${folder}/evil.sh`,
      `${folder}/evil.sh`,
      'javascript:document.title="ran"',
      'data:text/html,<script>document.title="ran"</script>',
      'x-evil:run',
      'morvalen://app/index.html',
    ];
    const title = await win.script('return document.title');
    // Both ways the page can open a window: with the address, and blank with it set after.
    await win.script(
      `for (const u of arguments[0]) {
         window.open(u);
         const w = window.open();
         w.opener = null;
         w.location.href = u;
         window.open('', '_blank').location = u;
       }
       return null;`,
      bad,
    );
    await sleep(1500);
    assert.deepEqual(opened(), ['https://example.test/plain?q=1', 'https://example.test/osc8']);
    assert.equal(existsSync(marker), false);
    assert.equal(await win.script('return location.href'), 'morvalen://app/index.html');
    assert.equal(await win.script('return document.title'), title);
  });
});
