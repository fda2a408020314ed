// The command palette with real key presses: after it closes the keyboard is the
// active pane's again, and it is drawn above the settings window.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openInFolder, paneIds, paneText, pressKeys, waitFor } from './harness.mjs';

// The key presses that type `text` (lower-case letters, digits and blanks) and Return.
const keysOf = (text) => [...text].map((c) => (c === ' ' ? 'space' : c)).concat('Return');

const paletteShown = (win) =>
  win.script('return document.activeElement === document.querySelector(".palette-input") && !!document.activeElement;');
const paletteGone = (win) => win.script('return !document.querySelector(".palette-backdrop");');

describe('command palette', () => {
  let home;
  let win;
  let id;
  const type = async (text) => pressKeys('Morvalen', ...keysOf(text));
  // The output line `word`, alone on its line (the typed command holds it after "echo ").
  const printed = (word) =>
    waitFor(async () => ((await paneText(win, id)) ?? '').split('\n').some((l) => l.trim() === word), `"${word}" in the pane`);

  before(async () => {
    ({ home, win } = await openInFolder('palette'));
    [id] = await waitFor(async () => {
      const ids = await paneIds(win);
      return ids.length === 1 ? ids : null;
    }, 'the pane');
    await waitFor(
      () => win.script('return !document.querySelector(".connecting-overlay") && document.activeElement?.classList.contains("xterm-helper-textarea")'),
      'the focused shell',
    );
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  test('after Escape, what is typed reaches the pane', async () => {
    await pressKeys('Morvalen', 'Control_L+k');
    await waitFor(() => paletteShown(win), 'the palette');
    await pressKeys('Morvalen', 'Escape');
    await waitFor(() => paletteGone(win), 'the palette to close');
    await type('echo escaped 1');
    await printed('escaped 1');
  });

  test('after an entry that opens nothing (broadcast on, then off), what is typed reaches the pane', async () => {
    const broadcast = async (on) => {
      await pressKeys('Morvalen', 'Control_L+k');
      await waitFor(() => paletteShown(win), 'the palette');
      // The sixth fixed entry, whatever the language.
      await pressKeys('Morvalen', 'Down', 'Down', 'Down', 'Down', 'Down', 'Return');
      await waitFor(async () => (await win.script('return document.querySelector(".app").classList.contains("broadcasting")')) === on, `broadcast ${on}`);
      await waitFor(() => paletteGone(win), 'the palette to close');
    };
    await broadcast(true);
    await type('echo to all 2');
    await printed('to all 2');
    await broadcast(false);
    await type('echo to one 3');
    await printed('to one 3');
  });

  test('opened over the settings window, the palette is drawn above it and holds the keyboard', async () => {
    await pressKeys('Morvalen', 'Control_L+comma');
    await waitFor(() => win.script('return !!document.querySelector(".settings-window")'), 'the settings window');
    await pressKeys('Morvalen', 'Control_L+k');
    await waitFor(() => paletteShown(win), 'the palette');
    // Every corner and the middle of the palette's panel show the palette itself.
    const hidden = await win.script(`
      const p = document.querySelector('.palette').getBoundingClientRect();
      const points = [[p.left + 4, p.top + 4], [p.right - 4, p.top + 4], [p.left + 4, p.bottom - 4], [p.right - 4, p.bottom - 4], [(p.left + p.right) / 2, (p.top + p.bottom) / 2]];
      return points.filter(([x, y]) => !document.elementFromPoint(x, y)?.closest('.palette')).map(([x, y]) => [x, y, document.elementFromPoint(x, y)?.className]);`);
    assert.deepEqual(hidden, []);
    await pressKeys('Morvalen', 'Escape');
    await waitFor(() => paletteGone(win), 'the palette to close');
    assert.equal(await win.script('return !!document.querySelector(".settings-window")'), true);
    await type('echo behind settings 4');
    await printed('behind settings 4');
    await win.script('document.querySelector(".settings-drag-close").click(); return null;');
  });
});
