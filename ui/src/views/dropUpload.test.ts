import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { fakeHost } from '../test/fakeBridge';
import { base64ToBytes as b64ToBytes } from '../base64';
import type { Pane } from '../layout';
import { uploadDroppedImages } from './dropUpload';

const sshPane: Pane = {
  id: 'pane-1',
  kind: 'ssh',
  serverId: 'srv',
  host: 'h',
  title: 'h',
  status: 'connected',
  sessionId: 's1',
};
const typed = () => fakeHost.callsOf('ssh_send').map((a) => new TextDecoder().decode(b64ToBytes(a.b64 as string)));

describe('dropped images', () => {
  beforeEach(() => fakeHost.reset());

  it('uploads in order, stops at the first failure and keeps earlier paths typed', async () => {
    fakeHost.reply('upload_local_image', ({ path }: Record<string, unknown>) => {
      if (path === '/d/b.png') throw 'write: disk full';
      return `/remote/.morvalen/pastes/x-${String(path).slice(3)}`;
    });
    const toasts: unknown[][] = [];
    await uploadDroppedImages(['/d/a.png', '/d/b.png', '/d/c.png'], sshPane, (...a) => toasts.push(a));
    expect(fakeHost.callsOf('upload_local_image')).toEqual([
      { serverId: 'srv', path: '/d/a.png' },
      { serverId: 'srv', path: '/d/b.png' },
    ]);
    expect(typed()).toEqual(['/remote/.morvalen/pastes/x-a.png ']);
    expect(toasts).toEqual([
      ['paste.uploading', undefined, 0],
      ['paste.failed', { err: 'write: disk full' }, 5000],
    ]);
  });

  it.each([
    { name: 'nothing dropped', paths: [], pane: sshPane, want: 'drop.none' },
    { name: 'no image among them', paths: ['/d/notes.txt', '/d/p.heic'], pane: sshPane, want: 'drop.notImage' },
    { name: 'no session yet', paths: ['/d/a.png'], pane: { ...sshPane, sessionId: undefined }, want: 'drop.noSession' },
    { name: 'no pane', paths: ['/d/a.png'], pane: null, want: 'drop.noSession' },
  ])('$name', async ({ paths, pane, want }) => {
    const toasts: unknown[][] = [];
    await uploadDroppedImages(paths, pane, (...a) => toasts.push(a));
    expect(toasts.map((t) => t[0])).toEqual([want]);
    expect(fakeHost.callsOf('upload_local_image')).toEqual([]);
  });

  it('takes only images, any letter case, local panes without a server, quoting blanks', async () => {
    fakeHost.reply('upload_local_image', ({ path }: Record<string, unknown>) => path);
    const toasts: unknown[][] = [];
    const local: Pane = { id: 'pane-2', kind: 'local', title: 'Shell', status: 'connected', sessionId: 'L' };
    await uploadDroppedImages(['/d/photo.JPEG', '/d/readme.md', '/d/scan.tif', '/d/my icon.ICO'], local, (...a) =>
      toasts.push(a),
    );
    expect(fakeHost.callsOf('upload_local_image').map((a) => a.serverId)).toEqual([undefined, undefined, undefined]);
    expect(typed()).toEqual(['/d/photo.JPEG ', '/d/scan.tif ', '"/d/my icon.ICO" ']);
    expect(toasts.at(-1)).toEqual(['drop.done', { n: 3 }]);
  });
});
