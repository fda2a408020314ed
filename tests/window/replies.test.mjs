// Replies that come late: commands that wait for a silent server are answered many
// seconds later, also after the page that made them was reloaded.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';

import { Window, makeHome, waitFor } from './harness.mjs';

describe('late replies', () => {
  let home;
  let win;
  let silent;
  const sockets = new Set();
  before(async () => {
    home = makeHome();
    // Accepts and never says a word: each connect runs into its deadline.
    silent = net.createServer((s) => {
      sockets.add(s);
      s.on('error', () => {});
      s.on('close', () => sockets.delete(s));
    });
    await new Promise((r) => silent.listen(0, '127.0.0.1', r));
    win = await Window.open(home);
  });
  after(async () => {
    await win?.stop();
    for (const s of sockets) s.destroy();
    silent?.close();
    home?.remove();
  });

  const fire = (id, n, into) =>
    win.script(
      `window.${into} = []; for (let i = 0; i < arguments[1]; i++)
         window.__morvalen.invoke("sftp_connect", { serverId: arguments[0] })
           .then((v) => window.${into}.push({ ok: v }), (e) => window.${into}.push({ err: String(e) }));
       return null;`,
      id,
      n,
    );

  test('50 commands answered after their deadline, with a reload in between, crash nothing', async () => {
    const { ok: saved } = await win.invoke('save_server', {
      server: {
        id: '',
        kind: 'ssh',
        name: 'silent',
        host: '127.0.0.1',
        port: silent.address().port,
        user: 'nobody',
        auth: 'password',
        term: 'xterm-256color',
        applyMorvPreset: false,
        tags: [],
      },
    });
    assert.ok(saved?.id, 'the server record');
    await fire(saved.id, 25, '__early');
    await waitFor(() => sockets.size === 25, '25 connections');
    // The page that waits for these answers goes away.
    // The old page, still complete until the reload commits, must not pass for the new one.
    await win.script('window.__beforeReload = true; location.reload(); return null;').catch(() => {});
    await waitFor(
      () => win.script('return !window.__beforeReload && document.readyState === "complete" && !!window.__morvalen'),
      'the page again',
    );
    await fire(saved.id, 25, '__late');
    const answers = await waitFor(async () => {
      const a = await win.script('return window.__late;');
      return a && a.length === 25 ? a : null;
    }, '25 answers', 120000);
    for (const a of answers) assert.match(a.err ?? '', /timed out|timeout/i, JSON.stringify(a));
    // The answers to the page that is gone came later still (each command runs into
    // its own deadline); the program lives on after them.
    await new Promise((r) => setTimeout(r, 5000));
    assert.deepEqual(await win.invoke('plugin:app|name'), { ok: 'Morvalen' });
    assert.equal(win.app.child.exitCode, null);
    assert.equal(win.app.child.signalCode, null);
  });
});
