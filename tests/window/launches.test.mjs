// Later launches of the program in the real window: during start-up, while the
// instance socket is crowded, and the real key events of tab switching.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { Window, click, makeHome, pressKeys, run, waitFor } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tabTitles = (win) => win.script('return [...document.querySelectorAll(".ttab .ttab-title")].map((e) => e.textContent);');

describe('launches', () => {
  let home;
  let win;
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  test('ten launches with --cwd from 0.05 to 0.5 s after the first open ten tabs, in order', async () => {
    home = makeHome();
    home.env.SHELL = '/bin/sh';
    const names = [...Array(10).keys()].map((i) => `launch-${i}`);
    for (const n of names) mkdirSync(path.join(home.root, n));
    const opening = Window.open(home);
    const started = Date.now();
    const codes = [];
    for (const [i, n] of names.entries()) {
      // One after the other, so that they reach the instance in this order.
      await sleep(Math.max(0, 50 * (i + 1) - (Date.now() - started)));
      codes.push(await run(home, ['--cwd', path.join(home.root, n)]).exited);
    }
    win = await opening;
    assert.deepEqual(codes, names.map(() => 0));
    const titles = await waitFor(async () => {
      const t = (await tabTitles(win)).filter((x) => x.startsWith('launch-'));
      return t.length === names.length ? t : null;
    }, 'ten tabs', 60000);
    assert.deepEqual(titles, names);
  });

  test('a launch while 50 idle clients hold the instance socket is forwarded', async () => {
    const socket = path.join(home.env.XDG_RUNTIME_DIR, 'com.kestrade.morvalen-siw');
    const idle = await Promise.all(
      [...Array(50)].map(
        () =>
          new Promise((resolve, reject) => {
            const c = net.connect({ path: socket }, () => resolve(c));
            c.on('error', reject);
          }),
      ),
    );
    try {
      mkdirSync(path.join(home.root, 'crowded'));
      await win.record('open-cwd');
      assert.equal(await run(home, ['--cwd', path.join(home.root, 'crowded')]).exited, 0);
      assert.deepEqual(
        await waitFor(async () => {
          const s = await win.seen('open-cwd');
          return s.length ? s : null;
        }, 'the forwarded folder'),
        [path.join(home.root, 'crowded')],
      );
    } finally {
      for (const c of idle) c.destroy();
    }
  });

  test('real Ctrl+Tab and Ctrl+Shift+Tab key presses switch to the next and the previous tab', async () => {
    const active = () => win.script('return document.querySelector(".ttab.active .ttab-title")?.textContent ?? null;');
    const titles = await tabTitles(win);
    await click(win, '.ttab:nth-child(2)');
    await waitFor(async () => (await active()) === titles[1], 'the second tab');
    // Focus the page's body, away from any terminal that would take the keys as input.
    await win.script('document.activeElement?.blur(); return null;');
    await pressKeys('Morvalen', 'Control_L+Shift_L+Tab');
    await waitFor(async () => (await active()) === titles[0], 'the previous tab', 30000);
    await pressKeys('Morvalen', 'Control_L+Tab');
    await waitFor(async () => (await active()) === titles[1], 'the next tab', 30000);
  });

  test('the shortcut capture shows Ctrl+Shift+Tab for the real key press', async () => {
    await click(win, '.status-settings');
    const shortcuts = await win.script(
      'const b = [...document.querySelectorAll(".settings-nav button")]; return b.length;',
    );
    assert.ok(shortcuts > 0);
    // The shortcuts section: the page whose rows hold the key caps.
    for (let i = 1; i <= shortcuts; i++) {
      await click(win, `.settings-nav button:nth-child(${i})`);
      if (await win.script('return !!document.querySelector(".sc-row .sc-btn")')) break;
    }
    await click(win, '.sc-row .sc-btn');
    await pressKeys('Morvalen', 'Control_L+Shift_L+Tab');
    const keys = await waitFor(async () => {
      const k = await win.script('return document.querySelector(".sc-row .sc-keys")?.textContent ?? "";');
      return k.includes('Tab') ? k : null;
    }, 'the captured combo', 30000);
    assert.match(keys, /Ctrl\s*\+?\s*Shift\s*\+?\s*Tab/);
    assert.doesNotMatch(keys, /nidentified/i);
  });
});
