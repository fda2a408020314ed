// The bridge between the page and the program under large replies, large arguments,
// storms of calls and a server that answers nonsense: every call is answered, and the
// program lives through it.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Window, descendants, makeHome, waitFor, writeConfig } from './harness.mjs';
import { Sshd } from './sshd.mjs';

const alive = async (win) => {
  assert.equal(win.app.child.exitCode, null, `the program exited: ${win.app.output().slice(-2000)}`);
  assert.equal(win.app.child.signalCode, null, `the program died: ${win.app.output().slice(-2000)}`);
  assert.deepEqual(await win.invoke('plugin:app|name'), { ok: 'Morvalen' });
};

// A window of its own for each case: a case that kills the program fails alone.
async function withWindowIn(home, fn) {
  const win = await Window.open(home);
  try {
    await fn(win);
  } finally {
    await win.stop();
  }
}

// Runs an async job in the page, which calls its last argument with the outcome, and
// waits for that outcome however long the job takes.
async function runInPage(win, script, ...args) {
  await win.script(
    `window.__job = undefined; const done = (v) => { window.__job = v; };
     (function () { ${script} }).apply(null, [...arguments, done]); return null;`,
    ...args,
  );
  return waitFor(() => win.script('return window.__job;'), 'the job in the page', 280000);
}

describe('the bridge', () => {
  let home;
  let sshd;
  let hostile;
  let listed;
  const withWindow = (fn) => withWindowIn(home, fn);
  before(async () => {
    sshd = new Sshd();
    await sshd.start();
    hostile = new Sshd();
    await hostile.start(undefined, {
      sftp: `${process.execPath} ${path.join(import.meta.dirname, 'wrong_ids_sftp.mjs')}`,
    });
    home = makeHome();
    writeConfig(home, ['version = 1', '', sshd.record('good'), hostile.record('hostile')]);
    listed = path.join(home.root, 'listed');
    mkdirSync(listed);
    for (let i = 0; i < 10000; i++) writeFileSync(path.join(listed, `file-${String(i).padStart(5, '0')}.txt`), '');
  });
  after(async () => {
    await sshd?.kill();
    await hostile?.kill();
    sshd?.remove();
    hostile?.remove();
    home?.remove();
  });

  test('large replies, one after another', async () => withWindow(async (win) => {
    const long = `/tmp/${'p'.repeat(300000)}.png`;
    for (let i = 0; i < 20; i++) {
      const r = await win.invoke('upload_local_image', { path: long });
      assert.equal(r.ok?.length, long.length, `reply ${i}: ${JSON.stringify(r).slice(0, 200)}`);
      assert.equal(r.ok, long);
    }
    // A reply with every kind of character the page may hold, lone surrogates made whole.
    const mixed = `/tmp/${'ä€😀\u0000"\\\n'.repeat(20000)}\ud800.png`;
    const r = await win.invoke('upload_local_image', { path: mixed });
    assert.equal(r.ok, mixed.replace('\ud800', '\ufffd'));
    await alive(win);
  }));

  test('large listings over SFTP', { timeout: 300000 }, async () => withWindow(async (win) => {
    const c = await win.invoke('sftp_connect', { serverId: 'good' });
    assert.ok(c.ok?.id, JSON.stringify(c));
    for (let i = 0; i < 8; i++) {
      const r = await win.invoke('sftp_list', { id: c.ok.id, path: listed });
      assert.equal(r.ok?.length, 10000, `listing ${i}: ${JSON.stringify(r).slice(0, 200)}`);
    }
    assert.deepEqual(await win.invoke('sftp_disconnect', { id: c.ok.id }), { ok: null });
    await alive(win);
  }));

  test('batches of concurrent calls with large arguments', { timeout: 300000 }, async () => withWindow(async (win) => {
    const r = await runInPage(
      win,
      `const done = arguments[arguments.length - 1];
       (async () => {
         let answered = 0, wrong = [];
         for (let batch = 0; batch < 40; batch++) {
           const calls = [];
           for (let i = 0; i < 200; i++) {
             const big = String.fromCharCode(97 + (i % 26)).repeat(1000 + ((i * 7919 + batch * 104729) % 60000));
             const cmd = i % 3 === 0 ? 'upload_local_image' : i % 3 === 1 ? 'ssh_send' : 'save_server_order';
             const args = i % 3 === 0 ? { path: big } : i % 3 === 1 ? { sessionId: big, data: big } : { ids: [big] };
             calls.push(window.__morvalen.invoke(cmd, args).then(
               (v) => { answered++; if (cmd === 'upload_local_image' && v !== big) wrong.push('wrong value'); },
               (e) => { answered++; if (typeof e !== 'string') wrong.push(String(e)); }));
           }
           await Promise.all(calls);
         }
         done({ answered, wrong: wrong.slice(0, 5) });
       })();`,
    );
    assert.deepEqual(r, { answered: 8000, wrong: [] });
    await alive(win);
  }));

  test('a storm of random calls', { timeout: 300000 }, async () => withWindow(async (win) => {
    // Commands that reach no network, open no session and ask the credential store
    // nothing, under their own names and under names that are none of them, with
    // random arguments.
    const names = [
      'load_config', 'save_server', 'delete_server', 'save_server_order', 'save_folders', 'save_settings',
      'config_path', 'import_ssh_config', 'forget_host_key', 'take_initial_cwd',
      'context_menu_installed', 'ssh_send', 'ssh_resize', 'ssh_disconnect', 'sftp_connect', 'sftp_list',
      'sftp_download', 'sftp_upload', 'sftp_mkdir', 'sftp_remove', 'sftp_disconnect', 'upload_image_bytes',
      'upload_local_image', 'clear_paste_images', 'usage_today', 'plugin:app|name', 'no_such_command',
      'plugin:nothing|here', '', '\ud800', 'x'.repeat(5000),
    ];
    const r = await runInPage(
      win,
      `const [names, seconds, done] = arguments;
       let seed = 12345;
       const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
       const text = () => {
         switch (rnd(6)) {
           case 0: return 'x'.repeat(rnd(300000));
           case 1: return '\\ud800' + 'é'.repeat(rnd(100)) + '\\udfff';
           case 2: return String.fromCharCode(...Array.from({ length: rnd(50) }, () => rnd(0x10000)));
           default: return 'k' + rnd(100);
         }
       };
       const value = (depth) => {
         switch (depth > 3 ? rnd(4) : rnd(7)) {
           case 0: return text();
           case 1: return rnd(1 << 30) - (1 << 29);
           case 2: return rnd(2) === 0;
           case 3: return null;
           case 4: return Array.from({ length: rnd(5) }, () => value(depth + 1));
           default: {
             const o = {};
             for (const k of ['path', 'id', 'serverId', 'sessionId', 'data', 'server', 'settings', text()].slice(0, 1 + rnd(8)))
               if (rnd(2)) o[k] = value(depth + 1);
             return o;
           }
         }
       };
       (async () => {
         const end = Date.now() + seconds * 1000;
         let sent = 0, answered = 0, odd = [];
         const one = () => {
           sent++;
           return window.__morvalen.invoke(names[rnd(names.length)], value(0)).then(
             () => answered++,
             (e) => { answered++; if (typeof e !== 'string' && odd.length < 5) odd.push(String(e)); });
         };
         while (Date.now() < end) await Promise.all(Array.from({ length: 1 + rnd(200) }, one));
         done({ all: sent === answered, odd, sent });
       })();`,
      names,
      20,
    );
    assert.equal(r.all, true, JSON.stringify(r));
    assert.deepEqual(r.odd, []);
    assert.ok(r.sent > 100, `only ${r.sent} calls were made`);
    await alive(win);
  }));

  test('a server that answers with request ids nobody asked for', { timeout: 300000 }, async () => withWindow(async (win) => {
    for (let round = 0; round < 3; round++) {
      const c = await win.invoke('sftp_connect', { serverId: 'hostile' });
      assert.ok(c.ok?.id, JSON.stringify(c));
      const lists = await Promise.all(
        Array.from({ length: 4 }, () => win.invoke('sftp_list', { id: c.ok.id, path: '/' })),
      );
      for (const l of lists) assert.equal(typeof l.err, 'string', JSON.stringify(l));
      await win.invoke('sftp_disconnect', { id: c.ok.id });
    }
    const again = await win.invoke('sftp_connect', { serverId: 'hostile' });
    assert.ok(again.ok?.id, JSON.stringify(again));
    await win.invoke('sftp_disconnect', { id: again.ok.id });
    await alive(win);
  }));
});

// Shells and SSH sessions belong to the page that opened them: when that page is gone
// (its web process killed, or reloaded), they end with it.
describe('a page that goes', () => {
  let home;
  let sshd;
  before(async () => {
    sshd = new Sshd();
    await sshd.start();
    home = makeHome();
    home.env.SHELL = '/bin/sh';
  });
  after(async () => {
    await sshd?.kill();
    sshd?.remove();
    home?.remove();
  });

  const marker = (tag) => `${tag}.${process.pid}`;
  const running = (arg) => descendants(1).some(({ pid }) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8') === `sleep\0${arg}\0`;
    } catch {
      return false;
    }
  });

  for (const how of ['its web process is killed', 'it is reloaded'])
    test(`takes its shells and SSH sessions with it when ${how}`, { timeout: 300000 }, () =>
      withWindowIn(home, async (win) => {
        const local = marker(`3000${how.length}`);
        const remote = marker(`4000${how.length}`);
        const opened = await win.script(
          `const [local, remote, port, user, key] = arguments;
           window.__opened = Promise.all([
             window.__morvalen.invoke('local_connect', { params: { shell: '/bin/sh', startup: 'trap "" INT HUP; sleep ' + local } }),
             window.__morvalen.invoke('ssh_connect', { params: { host: '127.0.0.1', port, user, auth: 'key', keyPath: key,
               term: 'xterm', startup: 'sleep ' + remote, applyMorvPreset: false } }),
           ]).then((ids) => (window.__openedIds = ids), (e) => (window.__openedIds = String(e)));
           return null;`,
          local,
          remote,
          sshd.port,
          os.userInfo().username,
          sshd.key,
        );
        assert.equal(opened, null);
        const ids = await waitFor(() => win.script('return window.__openedIds;'), 'both sessions');
        assert.ok(Array.isArray(ids), JSON.stringify(ids));
        // The remote shell's connection is a child of the server's listener.
        const connected = () => descendants(sshd.proc.pid).length > 0;
        await waitFor(() => running(local) && running(remote) && connected(), 'both sessions to run', 180000);
        if (how === 'it is reloaded') {
          await win.script('window.__beforeReload = true; location.reload(); return null;').catch(() => {});
        } else {
          const web = descendants(win.app.child.pid).filter((d) => /WebKitWebProces/.test(d.name ?? ''));
          assert.ok(web.length > 0, 'no web process');
          for (const { pid } of web) process.kill(pid, 'SIGKILL');
        }
        await waitFor(() => !running(local) && !connected(), 'the sessions to end', 60000);
        if (how === 'it is reloaded') {
          await waitFor(
            () => win.script('return !window.__beforeReload && document.readyState === "complete" && !!window.__morvalen'),
            'the page again',
          );
          await alive(win);
        } else {
          // The driver's session ended with the page's process; the program shows a new page.
          const webProcesses = () => descendants(win.app.child.pid).filter((d) => /WebKitWebProces/.test(d.name ?? ''));
          await waitFor(() => webProcesses().length > 0, 'a new web process');
          assert.equal(win.app.child.exitCode, null);
          assert.equal(win.app.child.signalCode, null);
        }
      }),
    );
});
