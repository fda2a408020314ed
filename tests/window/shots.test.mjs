// The views a user meets first, in the real window at its default size: the SFTP
// browser, the sidebar with a pinned server, the quit card and the server editor.
// Each is checked for its controls in place and, with MORVALEN_SHOTS set, saved as
// a screenshot to look at.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Window, click, makeHome, requestClose, waitFor, writeConfig } from './harness.mjs';
import { Sshd } from './sshd.mjs';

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

// The element's box, or null when it is not there.
const box = (win, css) =>
  win.script(
    'const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect();' +
      'return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };',
    css,
  );
const viewport = (win) => win.script('return { width: innerWidth, height: innerHeight };');

describe('views at the default size', () => {
  let home;
  let win;
  let sshd;
  before(async () => {
    sshd = new Sshd();
    await sshd.start();
    home = makeHome();
    home.env.SHELL = '/bin/sh';
    writeConfig(home, [
      'version = 1',
      '',
      '[settings]',
      'startupMode = "pinned"',
      'pinnedServers = ["srv-1"]',
      '',
      sshd.record('srv-1', 'loopback'),
    ]);
    win = await Window.open(home);
    await waitFor(() => win.script('return !!document.querySelector(".srow .srow-pin")'), 'the pinned row');
  });
  after(async () => {
    await win?.stop();
    await sshd?.kill().catch(() => {});
    sshd?.remove();
    home?.remove();
  });

  test('the window comes up at 1200 x 780', async () => {
    assert.deepEqual(await viewport(win), { width: 1200, height: 780 });
  });

  test('the sidebar shows the pinned server with its pin mark', async () => {
    // The pinned server's tab connects at start-up.
    await waitFor(() => win.script('return !!document.querySelector(".terminal-host .xterm-screen")'), 'the pinned tab');
    assert.equal(await win.script('return document.querySelector(".srow .srow-pin").textContent.trim()'), '📌');
    await screenshot(win, 'sidebar-pinned');
  });

  test('the SFTP browser lists the remote folder with its marks', async () => {
    await win.script('document.querySelector(".srow .srow-tools button").click(); return null;');
    // The remote home first; its parent folders always hold folders.
    await waitFor(() => win.script('return !!document.querySelector(".sftp-path") && !document.querySelector(".sftp-toolbar .btn:first-child").disabled'), 'the listing', 60000);
    await click(win, '.sftp-toolbar .btn:first-child');
    await waitFor(() => win.script('return document.querySelectorAll(".sftp-row").length > 0'), 'the rows', 60000);
    const icons = await win.script('return [...document.querySelectorAll(".sftp-row .sftp-icon")].map((e) => e.textContent);');
    assert.ok(icons.every((i) => i === '📁' || i === '📄') && icons.includes('📁'), JSON.stringify(icons));
    const sftp = await box(win, '.sftp');
    const vp = await viewport(win);
    assert.ok(sftp.bottom <= vp.height && sftp.right <= vp.width, JSON.stringify(sftp));
    await screenshot(win, 'sftp-browser');
    await click(win, '.sftp-close');
    await waitFor(async () => !(await box(win, '.sftp')), 'the browser to close');
  });

  test('the server editor fits the window: the preset box keeps its size, Save and Cancel are in view', async () => {
    await click(win, '.connect-foot button:nth-child(2)');
    await waitFor(() => box(win, '.modal .grid'), 'the editor');
    const vp = await viewport(win);
    const modal = await box(win, '.modal');
    const checkbox = await box(win, '.modal .checkbox input');
    const text = await box(win, '.modal .checkbox span');
    assert.ok(checkbox.width <= 24, `check box ${checkbox.width}px wide`);
    assert.ok(text.right <= modal.right && text.height < 40, `preset text ${JSON.stringify(text)}`);
    for (const css of ['.modal-actions .primary', '.modal-actions .btn:not(.primary)']) {
      const b = await box(win, css);
      assert.ok(b.bottom <= Math.min(vp.height, modal.bottom) && b.top >= modal.top, `${css} ${JSON.stringify(b)}`);
    }
    // The label's text toggles the box (the form scrolled to its end, as a user would).
    await win.script('document.querySelector(".modal").scrollTop = 1e6; return null;');
    const checked = () => win.script('return document.querySelector(".modal .checkbox input").checked');
    const before = await checked();
    await click(win, '.modal .checkbox span');
    assert.equal(await checked(), !before);
    await click(win, '.modal .checkbox span');
    await screenshot(win, 'server-editor');
    await click(win, '.modal-actions .btn:not(.primary)');
    await waitFor(async () => !(await box(win, '.modal')), 'the editor to close');
  });

  test('closing the window with a connected session shows the quit card', async () => {
    await win.invoke('plugin:window|set_title', { title: 'Quit probe' });
    await requestClose('Quit probe');
    await waitFor(() => box(win, '.confirm-card'), 'the quit card');
    assert.equal(await win.script('return document.querySelector(".confirm-icon").textContent'), '⏻');
    await screenshot(win, 'quit-card');
    await click(win, '.confirm-actions .btn:not(.danger)');
    await waitFor(async () => !(await box(win, '.confirm-card')), 'the card to close');
  });
});
