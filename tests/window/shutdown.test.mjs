// The way out with sessions open: every thread of the program carries a name, and
// closing the window ends the sessions, joins the threads and exits with 0 through the
// orderly path, not the one that leaves threads behind.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import { after, before, describe, test } from 'node:test';

import { Window, descendants, makeHome, waitFor } from './harness.mjs';
import { Sshd } from './sshd.mjs';

// The names of a process's threads, the main thread first.
function threadNames(pid) {
  const names = [];
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      if (Number(tid) === pid) names.unshift(name);
      else names.push(name);
    } catch {
      /* ended meanwhile */
    }
  }
  return names;
}

describe('the way out', () => {
  let sshd;
  let home;
  before(async () => {
    sshd = new Sshd();
    await sshd.start();
    home = makeHome();
    home.env.SHELL = '/bin/sh';
    // The orderly end says so in the debug log.
    home.env.MORVALEN_LOG = 'debug';
  });
  after(async () => {
    await sshd?.kill();
    sshd?.remove();
    home?.remove();
  });

  test('with a shell and an SSH session open, named threads end and the program exits 0', { timeout: 300000 }, async () => {
    const local = `31415.${process.pid}`;
    const remote = `27182.${process.pid}`;
    const running = (arg) =>
      descendants(1).some(({ pid }) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, 'utf8') === `sleep\0${arg}\0`;
        } catch {
          return false;
        }
      });
    const win = await Window.open(home);
    try {
      const ids = await win.script(
        `const [local, remote, port, user, key] = arguments;
         return Promise.all([
           window.__morvalen.invoke('local_connect', { params: { shell: '/bin/sh', startup: 'sleep ' + local } }),
           window.__morvalen.invoke('ssh_connect', { params: { host: '127.0.0.1', port, user, auth: 'key', keyPath: key,
             term: 'xterm', startup: 'sleep ' + remote, applyMorvPreset: false } }),
         ]);`,
        local,
        remote,
        sshd.port,
        os.userInfo().username,
        sshd.key,
      );
      assert.equal(ids.length, 2, JSON.stringify(ids));
      const connected = () => descendants(sshd.proc.pid).length > 0;
      await waitFor(() => running(local) && running(remote) && connected(), 'both sessions to run', 180000);

      const pid = win.app.child.pid;
      const names = threadNames(pid);
      for (const name of ['ssh-session', 'local-session', 'local-reader', 'task-pool', 'instance'])
        assert.ok(names.includes(name), `no thread named ${name}: ${names.join(', ')}`);

      await win.script('window.__morvalen.invoke("plugin:window|destroy"); return null;').catch(() => {});
      assert.equal(await win.app.exited, 0, win.app.output().slice(-2000));
      const output = win.app.output();
      assert.match(output, /morvalen\[app\] debug: every thread ended/, output.slice(-2000));
      assert.doesNotMatch(output, /leaving without them/);
      await waitFor(() => !running(local) && !connected(), 'the sessions to end');
    } finally {
      await win.stop();
    }
  });
});
