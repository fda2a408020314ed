// A private sshd for the window suite.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { descendants, freePort, waitFor } from './harness.mjs';

// On a free loopback port, it logs the current account in with a test key and serves SFTP.
export class Sshd {
  constructor() {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'morvalen-sshd-'));
    chmodSync(this.dir, 0o755);
    this.key = path.join(this.dir, 'id_ed25519');
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'host', '-f', path.join(this.dir, 'host_key')]);
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'client', '-f', this.key]);
    execFileSync('cp', [`${this.key}.pub`, path.join(this.dir, 'authorized_keys')]);
    if (process.getuid() === 0) mkdirSync('/run/sshd', { recursive: true });
  }

  // sftp: the command that serves the sftp subsystem, instead of the server's own.
  async start(port, { sftp } = {}) {
    this.port = port ?? (await freePort());
    const root = process.getuid() === 0;
    writeFileSync(
      path.join(this.dir, 'sshd_config'),
      [
        `Port ${this.port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${path.join(this.dir, 'host_key')}`,
        'PidFile none',
        `AuthorizedKeysFile ${path.join(this.dir, 'authorized_keys')}`,
        'StrictModes no',
        `UsePAM ${root ? 'yes' : 'no'}`,
        'PasswordAuthentication no',
        'KbdInteractiveAuthentication no',
        'PubkeyAuthentication yes',
        'PermitRootLogin yes',
        'PrintMotd no',
        'PrintLastLog no',
        'UseDNS no',
        `Subsystem sftp ${sftp ?? 'internal-sftp'}`,
        '',
      ].join('\n'),
    );
    this.proc = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', path.join(this.dir, 'sshd_config')], { stdio: 'ignore' });
    await waitFor(
      () =>
        new Promise((resolve) => {
          const s = net.connect(this.port, '127.0.0.1', () => {
            s.destroy();
            resolve(true);
          });
          s.on('error', () => resolve(false));
        }),
      'sshd to listen',
    );
  }

  // A servers.toml record that logs in to this server with its key (at another port, if given).
  record(id, name = id, port = this.port) {
    return [
      '[[servers]]',
      `id = "${id}"`,
      'kind = "ssh"',
      `name = "${name}"`,
      'host = "127.0.0.1"',
      `port = ${port}`,
      `user = "${os.userInfo().username}"`,
      'auth = "key"',
      `keyRef = "${this.key}"`,
      'term = "xterm-256color"',
      'applyMorvPreset = false',
      'tags = []',
      '',
    ].join('\n');
  }

  // Ends the server and every session it forked, as a crash or a reboot would.
  async kill() {
    for (const { pid } of descendants(this.proc.pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
    this.proc.kill('SIGKILL');
    await new Promise((r) => (this.proc.exitCode !== null || this.proc.signalCode !== null ? r() : this.proc.on('exit', r)));
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}
