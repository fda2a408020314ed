// Hostile input in the real window: lone surrogates in every command's text
// arguments reach the commands, odd setting values never blank the settings
// window, and a FIFO behind servers.toml costs an error, not a dead window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Window, click as clickOnce, makeHome, waitFor } from './harness.mjs';

// A click that tries again when the page re-rendered the element in between.
const click = (win, value, using) =>
  waitFor(async () => {
    try {
      await clickOnce(win, value, using);
      return true;
    } catch {
      return false;
    }
  }, `a click on ${value}`);

const REFUSED = "call refused: not from the application's own page";
const LONE = '@LONE@'; // made a lone high surrogate inside the page

// Calls a command with every LONE marker of its arguments turned into "\ud800"
// by the page itself, so the text crosses the bridge exactly as the page has it.
async function invokeWithLone(win, cmd, args) {
  const r = await win.request('POST', '/execute/async', {
    script: `const [cmd, args, done] = arguments;
      const fix = (v) => typeof v === 'string' ? v.split('${LONE}').join(String.fromCharCode(0xd800))
        : Array.isArray(v) ? v.map(fix)
        : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fix(x)]))
        : v;
      const timer = setTimeout(() => done({ err: 'no reply within 20 s' }), 20000);
      window.__morvalen.invoke(cmd, fix(args)).then((v) => { clearTimeout(timer); done({ ok: v }); },
        (e) => { clearTimeout(timer); done({ err: String(e) }); });`,
    args: [cmd, args],
  });
  return r.value;
}

const S = `x${LONE}`;
// Each command with arguments of the right types; every text argument gets its
// own call with the lone surrogate in it, and commands without any get an extra key.
const COMMANDS = {
  load_config: {},
  save_server: { server: { name: 'n', host: 'h', user: 'u', keyRef: 'k', startup: 's', tags: ['t'] } },
  delete_server: { id: 'i' },
  save_server_order: { ids: ['a'] },
  save_folders: { folders: ['f'] },
  save_settings: { settings: { theme: 't', font: 'f', keybinds: { togglePalette: 'ctrl+k' }, pinnedServers: ['p'] } },
  config_path: {},
  import_ssh_config: {},
  set_secret: { serverId: 'lone-test', secret: 's' },
  has_secret: { serverId: 'lone-test' },
  forget_host_key: { host: 'h', port: 22 },
  take_initial_cwd: {},
  set_context_menu: { enabled: false },
  context_menu_installed: {},
  ssh_connect: { params: { host: '127.0.0.1', port: 1, user: 'u', cols: 80, rows: 24 } },
  local_connect: { params: { shell: '/nonexistent/shell', cwd: '/nonexistent', cols: 80, rows: 24 } },
  ssh_send: { sessionId: 'none', b64: 'eA==' },
  ssh_resize: { sessionId: 'none', cols: 80, rows: 24 },
  ssh_disconnect: { sessionId: 'none' },
  sftp_connect: { serverId: 'none' },
  sftp_list: { id: 'none', path: '/' },
  sftp_download: { id: 'none', remote: '/r', local: '/nonexistent/l' },
  sftp_upload: { id: 'none', local: '/nonexistent/l', remote: '/r' },
  sftp_mkdir: { id: 'none', path: '/p' },
  sftp_remove: { id: 'none', path: '/p', isDir: false },
  sftp_disconnect: { id: 'none' },
  upload_clipboard_image: { serverId: 'none' },
  upload_image_bytes: { serverId: 'none', b64: 'eA==', ext: 'png' },
  upload_local_image: { serverId: 'none', path: '/nonexistent/p.png' },
  clear_paste_images: { serverId: 'none' },
  usage_today: {},
};

// Every way of putting S into one text of the arguments.
function variants(args) {
  const out = [];
  const walk = (v, set) => {
    if (typeof v === 'string') out.push(set(S));
    else if (Array.isArray(v)) v.forEach((x, i) => walk(x, (n) => set(v.map((y, j) => (j === i ? n : y)))));
    else if (v && typeof v === 'object') {
      for (const k of Object.keys(v)) walk(v[k], (n) => set({ ...v, [k]: n }));
      if (v === args) out.push({ ...v, [S]: S }); // an extra key with a lone surrogate in its name and value
    }
  };
  walk(args, (n) => n);
  return out;
}

describe('hostile input', () => {
  let home;
  let win;
  before(async () => {
    home = makeHome();
    // No Secret Service: set_secret answers with the store's error instead of
    // waiting on a keyring prompt nobody answers here.
    home.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(home.root, 'no-bus')}`;
    win = await Window.open(home);
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  test('all 31 commands read their arguments when a text holds a lone surrogate', { timeout: 600000 }, async () => {
    assert.equal(Object.keys(COMMANDS).length, 31);
    for (const [cmd, args] of Object.entries(COMMANDS)) {
      for (const v of variants(args)) {
        const t0 = Date.now();
        const r = await invokeWithLone(win, cmd, v);
        if (Date.now() - t0 > 3000) console.log(`slow: ${cmd} ${Date.now() - t0} ms ${JSON.stringify(r)}`);
        const text = JSON.stringify(r);
        assert.ok(r && (('ok' in r) || ('err' in r)), `${cmd} ${JSON.stringify(v)}: ${text}`);
        assert.ok(!String(r.err ?? '').includes(REFUSED), `${cmd} ${JSON.stringify(v)} was refused`);
        assert.ok(!String(r.err ?? '').includes('no reply'), `${cmd} ${JSON.stringify(v)}: ${text}`);
      }
    }
    // The surrogate arrives as U+FFFD.
    const saved = await invokeWithLone(win, 'save_server', { server: { name: S } });
    assert.equal(saved.ok.name, 'x\ufffd');
  });

  test('a call from elsewhere is still refused', async () => {
    const forged = { server: { name: 'forged', host: 'h', user: 'u', tags: [] } };
    await win.script(
      `window.webkit.messageHandlers.morvalen.postMessage(JSON.stringify({ t: 'forged', id: 'f.1', cmd: 'save_server', args: arguments[0] }));
       return null;`,
      forged,
    );
    // Calls run in the order they were posted: this one comes after the forged one.
    const config = await win.invoke('load_config');
    assert.ok(Array.isArray(config.ok?.servers), JSON.stringify(config));
    assert.ok(!config.ok.servers.some((s) => s.name === 'forged'), 'the forged call ran');
    assert.ok((await win.invoke('save_server', forged)).ok?.id, 'the same call from the page runs');
  });
});

describe('odd setting values', () => {
  const files = {
    'non-finite and zero': 'lineHeight = nan\nfontSize = 0\nscrollback = 0\ntermPadBottom = 0\n',
    'beyond every range': 'lineHeight = 1e39\nfontSize = 4294967295\ntermPadBottom = 4294967295\nscrollback = 4294967295\nstartupMode = "none"\n',
    'unknown choices': 'lineHeight = -inf\ncursorStyle = "zigzag"\nrightClick = "?"\nstartupMode = "later"\ndefaultShell = "/no/shell"\nfont = ""\n\n[settings.keybinds]\ntogglePalette = "ctrl+"\nsplitDown = ""\nnoSuchAction = "zzz+q"\n',
    'tiny and negative': 'lineHeight = -5.0\nfontSize = 1\npinnedServers = ["", "gone", "local"]\n',
  };
  for (const [name, body] of Object.entries(files)) {
    test(`${name}: every settings section opens and a change is saved`, async () => {
      const home = makeHome();
      const dir = path.join(home.env.XDG_CONFIG_HOME, 'Morvalen');
      mkdirSync(dir, { recursive: true });
      const file = path.join(dir, 'servers.toml');
      writeFileSync(file, `version = 1\n\n[settings]\n${body}`);
      const win = await Window.open(home);
      try {
        await waitFor(() => win.script('return !!document.querySelector(".status-settings")'), 'the status bar');
        await click(win, '.status-settings');
        for (let i = 1; i <= 5; i++) {
          await click(win, `.settings-nav button:nth-child(${i})`);
          const shown = await win.script(
            `return [document.querySelector('.settings-nav button.active')?.textContent ?? '',
                     document.querySelector('.settings-body')?.childElementCount ?? 0,
                     document.querySelector('.sidebar, .server-rail') !== null];`,
          );
          assert.ok(shown[0] && shown[1] > 0 && shown[2], `section ${i}: ${JSON.stringify(shown)}`);
        }
        await click(win, '.settings-nav button:nth-child(2)');
        await click(win, "//label[contains(@class, 'setting-check')][2]/input", 'xpath');
        await waitFor(() => /visualBell|cursorBlink|agentDetect/.test(readFileSync(file, 'utf8')) &&
          readFileSync(file, 'utf8').includes('[settings.keybinds]'), 'the save');
        const toml = readFileSync(file, 'utf8');
        assert.doesNotMatch(toml, /lineHeight = (nan|-?inf)/);
        assert.equal(await win.script('return document.querySelector(".settings-error") === null'), true);
      } finally {
        await win.stop();
        home.remove();
      }
    });
  }
});

describe('a FIFO behind servers.toml', () => {
  test('load_config answers with the read error and the window keeps answering', async () => {
    const home = makeHome();
    const dir = path.join(home.env.XDG_CONFIG_HOME, 'Morvalen');
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'servers.toml');
    execFileSync('mkfifo', [file]);
    const win = await Window.open(home);
    try {
      // Within 5 s on a quiet machine; on a busy one, plus what a call that reads no
      // file takes there now, many times over.
      let start = Date.now();
      assert.equal((await win.invoke('config_path')).ok, file);
      const control = Date.now() - start;
      start = Date.now();
      const r = await win.invoke('load_config');
      assert.equal(r.err, `read ${file}: not a regular file`);
      const took = Date.now() - start;
      assert.ok(took < 5000 + 20 * control, `${took} ms, a call that reads no file ${control} ms`);
      assert.equal((await win.invoke('config_path')).ok, file);
    } finally {
      await win.stop();
      home.remove();
    }
  });
});
