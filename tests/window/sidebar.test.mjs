// The sidebar, the server editor and the settings window in the real window: a local
// folder entry made in the editor opens a shell in that folder, and the settings box
// installs the file manager's folder verb.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ENTER, Window, click, element, makeHome, paneIds, paneText, typeInto as type, waitFor } from './harness.mjs';

const rowNames = (win) =>
  win.script('return [...document.querySelectorAll(".srow:not(.adhoc) .srow-name")].map((e) => e.textContent);');

describe('sidebar', () => {
  let home;
  let win;
  let folder;
  before(async () => {
    home = makeHome();
    folder = path.join(home.root, 'proj "one" dir');
    mkdirSync(folder);
    home.env.SHELL = '/bin/sh';
    win = await Window.open(home);
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  test('a local folder added in the editor is listed and opens a shell in that folder', async () => {
    await waitFor(() => win.script('return !!document.querySelector(".sidebar")'), 'the sidebar');
    // "+ add server" in the foot, then the local kind of the new record
    await click(win, '.connect-foot button:nth-child(2)');
    await click(win, '.modal .kind-toggle button:nth-child(2)');
    await type(win, '.modal .path-pick input', folder);
    await click(win, '.modal-actions .primary');
    await waitFor(async () => !(await win.script('return !!document.querySelector(".modal")')), 'the editor to close');

    assert.deepEqual(await rowNames(win), [path.basename(folder)]);
    const toml = readFileSync(path.join(home.env.XDG_CONFIG_HOME, 'Morvalen', 'servers.toml'), 'utf8');
    assert.match(toml, /kind = "local"/);

    await click(win, '.srow[data-reorder-id]');
    const [id] = await waitFor(async () => {
      const ids = await paneIds(win);
      return ids.length === 1 ? ids : null;
    }, 'the local pane');
    await waitFor(() => win.script('return !!document.querySelector(".terminal-host .xterm-helper-textarea")'), 'the terminal');
    await waitFor(async () => {
      await type(win, `.terminal-wrap[data-pane-id="${id}"] .xterm-helper-textarea`, `echo "at:$(pwd):"${ENTER}`);
      return ((await paneText(win, id)) ?? '').includes(`at:${folder}:`);
    }, 'the shell to print its folder');
  });

  test('the settings box installs the folder verb where file managers look, and removes all of it', async () => {
    const data = home.env.XDG_DATA_HOME;
    const entry = path.join(data, 'applications', 'morvalen-open-folder.desktop');
    const files = [
      entry,
      path.join(data, 'kio', 'servicemenus', 'morvalen-open-folder.desktop'),
      path.join(data, 'nemo', 'actions', 'morvalen-open-folder.nemo_action'),
      path.join(data, 'nemo', 'actions', 'morvalen-open-background.nemo_action'),
      ...[32, 128, 256].map((n) => path.join(data, 'icons', 'hicolor', `${n}x${n}`, 'apps', 'morvalen.png')),
    ];
    const env = { ...process.env, ...home.env };
    const gioMime = () => execFileSync('gio', ['mime', 'inode/directory'], { env, encoding: 'utf8' });
    await click(win, '.status-settings');
    await click(win, '.settings-nav button:nth-child(2)');
    // the one check box that names the program: the folder verb's
    const box = "//label[contains(@class, 'setting-check')][contains(., 'Morvalen')]/input";
    await click(win, box, 'xpath');
    await waitFor(() => files.every((f) => existsSync(f)), 'the verb files');
    assert.match(readFileSync(entry, 'utf8'), /^MimeType=inode\/directory;$/m);
    assert.match(readFileSync(entry, 'utf8'), /^Exec=".*morvalen" --cwd %f$/m);
    assert.match(readFileSync(entry, 'utf8'), /^Icon=morvalen$/m);
    assert.match(gioMime(), /^\tmorvalen-open-folder\.desktop$/m);
    // The PNG signature: the icon theme finds a real image.
    assert.deepEqual([...readFileSync(files.at(-1)).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);

    // The file manager's launch of the entry reaches the running instance.
    await win.record('open-cwd');
    execFileSync('gio', ['launch', entry, folder], { env, stdio: 'ignore' });
    assert.deepEqual(
      await waitFor(async () => {
        const s = await win.seen('open-cwd');
        return s.length ? s : null;
      }, 'the folder from the entry'),
      [folder],
    );

    await click(win, box, 'xpath');
    await waitFor(() => files.every((f) => !existsSync(f)), 'the verb files to go');
    assert.doesNotMatch(gioMime(), /morvalen/);
  });
});
