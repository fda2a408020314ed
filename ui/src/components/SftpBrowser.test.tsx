import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { fakeHost } from '../test/fakeBridge';
import { resetAppStore, useAppStore } from '../store';
import type { Server } from '../types';
import { SftpBrowser } from './SftpBrowser';

const S = () => useAppStore.getState();
const server = { id: 's1', name: '', host: 'box.example' } as Server;
const entry = (name: string, isDir: boolean, size = 0) => ({ name, path: `/srv/${name}`, isDir, size, mtime: 0 });
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const button = (label: string) => screen.getByText(label).closest('button') as HTMLButtonElement;

describe('SftpBrowser', () => {
  beforeEach(() => {
    fakeHost.reset();
    resetAppStore();
    S().setLocale('en');
  });
  afterEach(cleanup);

  it('opens a session, lists the home and walks the tree', async () => {
    fakeHost.reply('sftp_connect', { id: 'sid', home: '/srv' });
    fakeHost.reply('sftp_list', ({ path }: Record<string, unknown>) =>
      path === '/srv' ? [entry('docs', true), entry('a.txt', false, 1536)] : [],
    );
    render(<SftpBrowser />);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => S().openSftp(server));
    expect(screen.getByText('📁 box.example')).toBeTruthy();
    await flush();
    expect(fakeHost.callsOf('sftp_connect')).toEqual([{ serverId: 's1' }]);
    expect(fakeHost.callsOf('sftp_list')).toEqual([{ id: 'sid', path: '/srv' }]);
    expect(screen.getByText('1.5 KB')).toBeTruthy();
    expect(screen.getAllByText('2 items').length).toBe(1);
    // A folder opens on a click of its name; an empty one shows the count in the list too.
    fireEvent.click(screen.getByText('docs'));
    await flush();
    expect(fakeHost.callsOf('sftp_list')[1]).toEqual({ id: 'sid', path: '/srv/docs' });
    expect(screen.getAllByText('0 items').length).toBe(2);
    fireEvent.click(button('↑ Up'));
    await flush();
    expect(fakeHost.callsOf('sftp_list')[2]).toEqual({ id: 'sid', path: '/srv' });
    fireEvent.click(button('↑ Up'));
    await flush();
    expect(fakeHost.callsOf('sftp_list')[3]).toEqual({ id: 'sid', path: '/' });
    expect(button('↑ Up').disabled).toBe(true);
    // Closing ends the session once.
    fireEvent.click(screen.getByText('×'));
    await flush();
    expect(S().sftpTarget).toBeNull();
    expect(fakeHost.callsOf('sftp_disconnect')).toEqual([{ id: 'sid' }]);
  });

  it('a connect failure shows the untranslated prefix, keeps buttons off and disconnects nothing', async () => {
    fakeHost.fail('sftp_connect', 'server not found');
    render(<SftpBrowser />);
    act(() => S().openSftp(server));
    await flush();
    expect(screen.getAllByText('error: server not found').length).toBe(2);
    for (const b of ['↑ Up', '⟳', '+ Folder', '⬆ Upload']) expect(button(b).disabled).toBe(true);
    act(() => S().closeSftp());
    await flush();
    expect(fakeHost.callsOf('sftp_disconnect')).toEqual([]);
  });

  it('a session that arrives after closing is disconnected and never listed', async () => {
    let answer: (v: unknown) => void = () => {};
    fakeHost.reply('sftp_connect', () => new Promise((r) => (answer = r)));
    render(<SftpBrowser />);
    act(() => S().openSftp(server));
    act(() => S().closeSftp());
    answer({ id: 'late', home: '/' });
    await flush();
    expect(fakeHost.callsOf('sftp_disconnect')).toEqual([{ id: 'late' }]);
    expect(fakeHost.callsOf('sftp_list')).toEqual([]);
    // Reopening starts without a session until the new reply.
    fakeHost.reply('sftp_connect', { id: 'new', home: '/' });
    fakeHost.reply('sftp_list', []);
    act(() => S().openSftp(server));
    expect(button('⟳').disabled).toBe(true);
    await flush();
    expect(fakeHost.callsOf('sftp_list')).toEqual([{ id: 'new', path: '/' }]);
  });

  it('uploads into the current folder, downloads, creates and deletes with their statuses', async () => {
    fakeHost.reply('sftp_connect', { id: 'sid', home: '/srv' });
    fakeHost.reply('sftp_list', [entry('a.txt', false, 3), entry('old', true)]);
    fakeHost.reply('plugin:dialog|open', 'C:\\data\\up.txt');
    fakeHost.reply('plugin:dialog|save', '/home/me/a.txt');
    render(<SftpBrowser />);
    act(() => S().openSftp(server));
    await flush();

    fireEvent.click(button('⬆ Upload'));
    await flush();
    expect(fakeHost.callsOf('plugin:dialog|open')).toEqual([{ multiple: false }]);
    expect(fakeHost.callsOf('sftp_upload')).toEqual([{ id: 'sid', local: 'C:\\data\\up.txt', remote: '/srv/up.txt' }]);
    expect(screen.getByText('uploaded up.txt')).toBeTruthy();

    fireEvent.click(screen.getByTitle('Download'));
    await flush();
    expect(fakeHost.callsOf('plugin:dialog|save')).toEqual([{ defaultPath: 'a.txt' }]);
    expect(fakeHost.callsOf('sftp_download')).toEqual([{ id: 'sid', remote: '/srv/a.txt', local: '/home/me/a.txt' }]);
    expect(screen.getByText('downloaded a.txt')).toBeTruthy();

    const prompt = vi.spyOn(window, 'prompt').mockReturnValue('a/b');
    fakeHost.fail('sftp_mkdir', 'mkdir failed: No such file: No such file');
    fireEvent.click(button('+ Folder'));
    await flush();
    expect(fakeHost.callsOf('sftp_mkdir')).toEqual([{ id: 'sid', path: '/srv/a/b' }]);
    expect(screen.getByText('error: mkdir failed: No such file: No such file')).toBeTruthy();
    prompt.mockReturnValue(null);
    fireEvent.click(button('+ Folder'));
    await flush();
    expect(fakeHost.callsOf('sftp_mkdir').length).toBe(1);
    prompt.mockRestore();

    // Delete asks first; refused, nothing is sent.
    fireEvent.click(screen.getAllByTitle('Delete')[1]);
    await flush();
    expect(fakeHost.callsOf('sftp_remove')).toEqual([]);
    fakeHost.reply('plugin:dialog|confirm', true);
    fireEvent.click(screen.getAllByTitle('Delete')[1]);
    await flush();
    expect(fakeHost.callsOf('plugin:dialog|confirm')[1].message).toBe('Delete "old"?');
    expect(fakeHost.callsOf('sftp_remove')).toEqual([{ id: 'sid', path: '/srv/old', isDir: true }]);
    expect(fakeHost.callsOf('sftp_list').length).toBe(3);
  });

  it('offers a hostile name only as a harmless default and shows it as sent', async () => {
    const names = ['../x', '/etc/cron.d/evil', 'a/b', 'nul\u0000x', '..'];
    fakeHost.reply('sftp_connect', { id: 'sid', home: '/srv' });
    fakeHost.reply(
      'sftp_list',
      names.map((n, i) => ({ name: n, path: `/srv/e${i}`, isDir: false, size: 1, mtime: 0 })),
    );
    render(<SftpBrowser />);
    act(() => S().openSftp(server));
    await flush();
    for (const n of names) expect(screen.getByText(n)).toBeTruthy();
    for (const b of screen.getAllByTitle('Download')) {
      fireEvent.click(b);
      await flush();
    }
    expect(fakeHost.callsOf('plugin:dialog|save').map((c) => c.defaultPath)).toEqual([
      'x',
      'evil',
      'b',
      'nul_x',
      'download',
    ]);
    // Cancelled dialogs: nothing was downloaded.
    expect(fakeHost.callsOf('sftp_download')).toEqual([]);
  });
});
