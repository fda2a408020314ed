// The window at its minimum size (820 x 520) and at 1920 x 1080, in the four languages:
// the settings window stays whole inside the page, the texts of the sidebar's foot and
// of the status bar fit or give way with an ellipsis (the badge always shows), and the
// search bar and the reconnect notice are not drawn over the pane's toolbar. With
// MORVALEN_SHOTS set, screenshots at 820 x 520 in Japanese and Korean are saved.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Window, click, freePort, makeHome, pressKeys, waitFor, writeConfig } from './harness.mjs';
import { Sshd } from './sshd.mjs';

const SIZES = [
  [820, 520],
  [1920, 1080],
];
const LOCALES = ['ko', 'en', 'zh', 'ja'];

async function screenshot(win, name, [w, h]) {
  const dir = process.env.MORVALEN_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await frames(win);
  execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+0+0`, path.join(dir, `${name}.png`)]);
}

// A few painted frames, so that what was changed is laid out and drawn.
const frames = (win) =>
  win.request('POST', '/execute/async', {
    script: 'const done = arguments[0]; let n = 0; const f = () => (++n < 10 ? requestAnimationFrame(f) : done(null)); f();',
    args: [],
  });

async function resizeTo(win, width, height) {
  const r = await win.request('POST', '/window/rect', { x: 0, y: 0, width, height });
  assert.ok(!r.value?.error, JSON.stringify(r.value));
  await waitFor(
    async () => {
      const v = await win.script('return [innerWidth, innerHeight]');
      return v[0] === width && v[1] === height;
    },
    () => `the page at ${width} x ${height}`,
  );
  await frames(win);
}

// The language choice of the settings window's first section.
async function setLocale(win, locale) {
  await win.script(
    `document.querySelector('.settings-navitem').click();
     const s = document.querySelector('.settings-window select');
     s.value = arguments[0];
     s.dispatchEvent(new Event('change', { bubbles: true }));
     return null;`,
    locale,
  );
  await waitFor(() => win.script('return document.querySelector(".settings-window select").value === arguments[0]', locale), `locale ${locale}`);
  await frames(win);
}

// What of the page lies outside the viewport, or is cut, or overlaps what it must not.
const FAULTS = `
  const vw = innerWidth, vh = innerHeight, out = [];
  const rect = (e) => e.getBoundingClientRect();
  const inside = (r, o) => r.left >= o.left - 0.5 && r.top >= o.top - 0.5 && r.right <= o.right + 0.5 && r.bottom <= o.bottom + 0.5;
  const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const page = { left: 0, top: 0, right: vw, bottom: vh };
  const name = (e) => e.className + ' "' + e.textContent.trim().slice(0, 30) + '"';
  const sw = document.querySelector('.settings-window');
  if (sw) {
    if (!inside(rect(sw), page)) out.push('settings window ' + JSON.stringify(rect(sw)));
    const close = document.querySelector('.settings-drag-close');
    if (!inside(rect(close), rect(sw))) out.push('settings close button');
  }
  // Texts that must fit whole.
  const whole = [
    ...document.querySelectorAll('.connect-foot > button, .tui-status > *, .status-right > *, .status-badge, .status-kind, .settings-navitem, .settings-drag-title'),
  ];
  for (const e of whole) {
    const r = rect(e);
    if (r.width === 0) continue;
    if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== 'visible') out.push('cut ' + name(e));
    if (!inside(r, page)) out.push('outside ' + name(e));
  }
  const foot = [...document.querySelectorAll('.connect-foot > button')];
  for (const b of foot) if (!inside(rect(b), rect(b.parentElement))) out.push('outside the foot ' + name(b));
  if (foot.length === 2 && meets(rect(foot[0]), rect(foot[1]))) out.push('foot buttons overlap');
  // The status bar: the left side gives way with an ellipsis; its badge stays whole.
  const left = document.querySelector('.status-left'), right = document.querySelector('.status-right');
  if (meets(rect(left), rect(right))) out.push('status sides overlap');
  for (const e of left.children) {
    if (!inside(rect(e), rect(left))) out.push('outside the left side ' + name(e));
    if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow !== 'ellipsis') out.push('cut without a mark ' + name(e));
  }
  if (!inside(rect(right), page)) out.push('status right side outside');
  return out;`;

describe('the window at its smallest and at full HD, in four languages', () => {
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
      'autoReconnect = false',
      '',
      sshd.record('srv-1', 'loopback'),
      // Nothing listens there: its pane shows the reconnect notice.
      sshd.record('srv-2', 'nowhere', await freePort()),
    ]);
    win = await Window.open(home);
    await waitFor(() => win.script('return !!document.querySelector(".status-badge.connected")'), 'the connected SSH tab');
  });
  after(async () => {
    await win?.stop();
    await sshd?.kill().catch(() => {});
    sshd?.remove();
    home?.remove();
  });

  for (const size of SIZES) {
    test(`${size.join(' x ')}: the settings window and the texts of the sidebar and status bar, in ${LOCALES.join(', ')}`, async () => {
      await resizeTo(win, ...size);
      await click(win, '.status-settings');
      await waitFor(() => win.script('return !!document.querySelector(".settings-window")'), 'the settings window');
      for (const locale of LOCALES) {
        await setLocale(win, locale);
        const sections = await win.script('return document.querySelectorAll(".settings-navitem").length');
        for (let i = 1; i <= sections; i++) {
          await win.script('document.querySelectorAll(".settings-navitem")[arguments[0] - 1].click(); return null;', i);
          await frames(win);
          assert.deepEqual(await win.script(FAULTS), [], `${locale}, section ${i}`);
        }
        if (size[0] === 820 && (locale === 'ja' || locale === 'ko')) {
          await win.script('document.querySelector(".settings-navitem").click(); return null;');
          await screenshot(win, `small-${locale}-settings`, size);
          await win.script('document.querySelector(".settings-drag-close").click(); return null;');
          await screenshot(win, `small-${locale}-sidebar-status`, size);
          await click(win, '.status-settings');
          await waitFor(() => win.script('return !!document.querySelector(".settings-window")'), 'the settings window');
        }
      }
      if (size[0] === 820) {
        // The sidebar at the narrowest the user can drag it to (its handle is under the settings window).
        await win.script('document.querySelector(".settings-drag-close").click(); return null;');
        const handle = await win.script(
          'const r = document.querySelector(".sidebar-resize").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
        );
        const r = await win.request('POST', '/actions', {
          actions: [
            {
              type: 'pointer',
              id: 'mouse',
              parameters: { pointerType: 'mouse' },
              actions: [
                { type: 'pointerMove', x: handle[0], y: handle[1] },
                { type: 'pointerDown', button: 0 },
                { type: 'pointerMove', x: 120, y: handle[1], duration: 100 },
                { type: 'pointerMove', x: 20, y: handle[1], duration: 100 },
                { type: 'pointerUp', button: 0 },
              ],
            },
          ],
        });
        assert.equal(r.value, null, JSON.stringify(r.value));
        await waitFor(() => win.script('return document.querySelector(".sidebar").getBoundingClientRect().width === 180'), 'the narrowest sidebar');
        await click(win, '.status-settings');
        await waitFor(() => win.script('return !!document.querySelector(".settings-window")'), 'the settings window');
        for (const locale of LOCALES) {
          await setLocale(win, locale);
          assert.deepEqual(await win.script(FAULTS), [], `${locale}, narrowest sidebar`);
        }
        await win.script('document.querySelector(".settings-drag-close").click(); return null;');
        await screenshot(win, 'small-ja-narrow-sidebar', size);
        await click(win, '.status-settings');
        await waitFor(() => win.script('return !!document.querySelector(".settings-window")'), 'the settings window');
      }
      await setLocale(win, 'ko');
      await win.script('document.querySelector(".settings-drag-close").click(); return null;');
    });

    test(`${size.join(' x ')}: the search bar and the reconnect notice keep clear of the pane's toolbar`, async () => {
      await resizeTo(win, ...size);
      // The pointer over the pane, where its toolbar shows.
      const hover = async () => {
        const c = await win.script(
          'const r = document.querySelector(".tab-layout:not([style*=none]) .terminal-wrap").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
        );
        await win.request('POST', '/actions', {
          actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: c[0], y: c[1] }] }],
        });
        await frames(win);
      };
      const clash = (over) =>
        win.script(
          `const w = document.querySelector('.tab-layout:not([style*=none]) .terminal-wrap');
           const bar = w.querySelector('.pane-toolbar'), o = w.querySelector(arguments[0]);
           if (!o) return 'no ' + arguments[0];
           if (!bar) return null;
           const a = bar.getBoundingClientRect(), b = o.getBoundingClientRect();
           const shown = getComputedStyle(bar).display !== 'none' && getComputedStyle(bar).opacity !== '0' && a.width > 0;
           return shown && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom ? 'toolbar ' + JSON.stringify(a) + ' under ' + JSON.stringify(b) : null;`,
          over,
        );
      // The toolbar shows on hover when nothing covers it.
      await hover();
      assert.equal(await win.script('return getComputedStyle(document.querySelector(".pane-toolbar")).opacity'), '0.9');

      await win.script('document.querySelector(".terminal-wrap .xterm-helper-textarea").focus(); return null;');
      await pressKeys('Morvalen', 'Control_L+f');
      await waitFor(() => win.script('return !!document.querySelector(".term-search")'), 'the search bar');
      await hover();
      assert.equal(await clash('.term-search'), null);
      await pressKeys('Morvalen', 'Escape');
      await waitFor(() => win.script('return !document.querySelector(".term-search")'), 'the search bar to close');

      await click(win, "//span[contains(@class, 'srow-name')][contains(., 'nowhere')]", 'xpath');
      await waitFor(() => win.script('return !!document.querySelector(".tab-layout:not([style*=none]) .reconnect-overlay")'), 'the reconnect notice');
      await hover();
      assert.equal(await clash('.reconnect-overlay'), null);
      await pressKeys('Morvalen', 'Control_L+w');
      await waitFor(() => win.script('return document.querySelectorAll(".ttab").length === 1'), 'the failed tab to close');
    });
  }
});
